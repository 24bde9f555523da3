// Opening a modem's device and writing to it.
#include "gateway/smsc/modem_port.h"

#include <algorithm>
#include <cerrno>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "gateway/smsc/modem_settings.h"
#include "platform/clock/clock.h"
#include "platform/modem/codec/pdu_fields.h"

namespace {

constexpr char kOpenTag[] = "OpenDevice";
constexpr char kSendTag[] = "SendModemCommand";
constexpr std::string_view kIpModemPrefix = "IPModem - ";
constexpr unsigned kSpeeds[] = {115200, 57600, 38400, 19200, 9600, 2400};
constexpr ModemTimeouts kOpeningTimeouts{200, 0, 1000, 0, 2000};
constexpr int64_t kWriteProgressLimitMs = 10999;
constexpr uint32_t kWriteWaitMs = 11000;
constexpr unsigned kShortReadSeconds = 1;
constexpr unsigned kAnswerReadSeconds = 5;
constexpr unsigned kDefaultReadDelayMs = 50;

// "COM" + digits + ":" and nothing after: the number, else 0.
unsigned ComPortNumber(std::string_view name) {
  if (name.size() < 5 || !StartsWithNoCase(name, "COM") || name.back() != ':') return 0;
  unsigned number = 0;
  for (char c : name.substr(3, name.size() - 4)) {
    if (c < '0' || c > '9' || number > 1000000) return 0;
    number = number * 10 + static_cast<unsigned>(c - '0');
  }
  return number;
}

// Position of word in text at or after from, letter case ignored; npos when absent.
size_t FindNoCaseFrom(std::string_view text, std::string_view word, size_t from) {
  for (size_t i = from; i + word.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), word)) return i;
  }
  return std::string_view::npos;
}

std::string Shown(std::string_view text) { return EscapeLineValue(MaskModemPin(text)); }

// True when a read of that many seconds brings an OK.
bool ReadsOK(ModemPort& port, unsigned seconds, const ModemSession& session) {
  std::string reply;
  ModemRead read;
  read.timeoutSeconds = seconds;
  ReceiveModemCommand(port, &reply, kModemReplySize, read, session);
  return modem::ReplyHasOK(reply);
}

// One pass of the opening procedure: the open port, or an invalid one.
ModemPort OpenSerialModem(const std::string& path, const ModemSession& session) {
  ModemPort port;
  int error = 0;
  switch (OpenSerialDevice(path, &port, &error)) {
    case SerialOpen::kOpened:
      break;
    case SerialOpen::kBusy:
      WriteDebugLogF(kOpenTag, "Unable to open device %s, this device is already open by another application",
                     path.c_str());
      return {};
    case SerialOpen::kFailed:
      WriteDebugLogF(kOpenTag, "Unable to open device %s, error %X", path.c_str(), static_cast<unsigned>(error));
      return {};
  }
  if (!IsTerminal(port)) {
    // Not a terminal (a plain file, a socket file): nothing to set, used as it is.
    WriteDebugLogF(kOpenTag, "GetCommState Failed");
    return port;
  }
  SetModemTimeouts(port, kOpeningTimeouts);
  for (unsigned speed : kSpeeds) {
    if (TestModemSpeed(port, speed, session)) return port;
  }
  return {};
}

}  // namespace

ModemDevice ResolveModemDevice(std::string_view connectionName) {
  if (StartsWithNoCase(connectionName, kIpModemPrefix)) return {ModemDeviceKind::kIpModem, std::string(connectionName)};
  std::string path = ModemDevicePath(connectionName);
  if (!path.empty()) return {ModemDeviceKind::kSerial, path};
  if (connectionName.starts_with("/dev/")) return {ModemDeviceKind::kSerial, std::string(connectionName)};
  if (const unsigned number = ComPortNumber(connectionName); number > 0)
    return {ModemDeviceKind::kSerial, "/dev/ttyS" + std::to_string(number - 1)};
  return {};
}

ModemPort OpenDevice(std::string_view connectionName, const ModemSession& session) {
  bool hammered = false;
  for (;;) {
    const ModemDevice device = ResolveModemDevice(connectionName);
    switch (device.kind) {
      case ModemDeviceKind::kIpModem:
        return OpenDeviceIPModem(connectionName, session);
      case ModemDeviceKind::kNone:
        WriteDebugLogF(kOpenTag, "No DevicePath set for modem %s (TAPI modems are opened through DevicePath on Linux)",
                       EscapeLineValue(connectionName).c_str());
        return {};
      case ModemDeviceKind::kSerial:
        break;
    }
    ModemPort port = OpenSerialModem(device.path, session);
    if (port.valid()) return port;
    WriteDebugLogF(kOpenTag, "Could not negotate modem speed");
    if (hammered || !HammerNonResponsiveModem(device.path, session)) return {};
    hammered = true;
  }
}

void ConfigureModemPort(std::string_view connectionName, ModemPort& port) {
  unsigned readDelay =
      static_cast<unsigned>(ReadSetting(kMinimumReadDelaySetting, ConnectionSettingsSource(connectionName)).number);
  if (readDelay == 0) readDelay = kDefaultReadDelayMs;
  SetModemTimeouts(port, ModemTimeouts{readDelay, 0, 250, 0, 10000});
}

void SetModemTimeouts(ModemPort& port, const ModemTimeouts& timeouts) {
  port.timeouts = ReadGatewaySetting(kOldModemTimeoutsSetting).Yes() ? timeouts : ModemTimeouts{};
}

bool TestModemSpeed(ModemPort& port, unsigned bitsPerSecond, const ModemSession& session) {
  if (!SetSerialSpeed(port, bitsPerSecond)) {
    WriteDebugLogF(kOpenTag, "BuildCommDCB failed error %lu", static_cast<unsigned long>(errno));
    return false;
  }
  SendModemCommand(port, "\r");
  SendModemCommand(port, "\r");
  ReadsOK(port, kShortReadSeconds, session);
  SendModemCommand(port, "ATE0V1\r");
  bool answered = ReadsOK(port, kAnswerReadSeconds, session);
  if (!answered) {
    SendModemCommand(port, "+++ATH0\r");
    SendModemCommand(port, "\x1B");
    SendModemCommand(port, "\r");
    ReadsOK(port, kShortReadSeconds, session);
    SendModemCommand(port, "ATE0V1\r");
    answered = ReadsOK(port, kAnswerReadSeconds, session);
  }
  if (answered) WriteDebugLogF(kOpenTag, "Initialised modem at %u bps", bitsPerSecond);
  return answered;
}

bool SendModemCommand(const ModemPort& port, std::string_view text) {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options && options->modemSendDelay > 0) Sleep(options->modemSendDelay);
  if (port.kind() == ModemPortKind::kSocket) return SendModemCommandIPModem(port, text);
  if (!port.valid()) return false;
  size_t chunk = options ? options->modemMaxBytesPerSend : 1;
  if (chunk == 0) chunk = 1;
  const uint32_t writeWait = port.timeouts.writeConstant > 0 ? port.timeouts.writeConstant : kWriteWaitMs;
  size_t written = 0;
  int64_t lastProgress = MonotonicMs();
  while (written < text.size()) {
    if (MonotonicMs() - lastProgress > kWriteProgressLimitMs) break;
    const long put = WriteAvailable(port, text.data() + written, std::min(chunk, text.size() - written));
    if (put < 0) {
      const unsigned error = static_cast<unsigned>(errno);
      WriteDebugLogF(kSendTag, "WriteFile failed, error %u (%X)", error, error);
      return false;
    }
    if (put == 0) {
      if (!WaitWritable(port, writeWait)) {
        WriteDebugLogF(kSendTag, "Timeout error sending to modem");
        break;
      }
      continue;
    }
    written += static_cast<size_t>(put);
    lastProgress = MonotonicMs();
  }
  if (written < text.size()) {
    WriteDebugLogF(kSendTag, "Wrote %u bytes, expected %u bytes", static_cast<unsigned>(written),
                   static_cast<unsigned>(text.size()));
    WriteDebugLog(kSendTag, Shown(text).c_str());
    return false;
  }
  return true;
}

std::string MaskModemPin(std::string_view text) {
  std::string shown(text);
  size_t at = 0;
  while ((at = FindNoCaseFrom(shown, "AT+CPIN=", at)) != std::string::npos) {
    size_t value = at + 8;
    size_t end = shown.find_first_of("\r\n", value);
    if (end == std::string::npos) end = shown.size();
    if (end > value) shown.replace(value, end - value, "****");
    at = value;
  }
  return shown;
}
