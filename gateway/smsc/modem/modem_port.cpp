// A modem's device name and time-outs, and writing to it (serial devices and IP modems' sockets).
#include "gateway/smsc/modem/modem_port.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "gateway/smsc/modem/modem_settings.h"
#include "platform/clock/clock.h"

namespace {

constexpr char kSendTag[] = "SendModemCommand";
constexpr std::string_view kIpModemPrefix = "IPModem - ";
constexpr int64_t kWriteProgressLimitMs = 10999;
constexpr uint32_t kWriteWaitMs = 11000;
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

std::string ModemPortShown(std::string_view text) { return EscapeLineValue(MaskModemPin(text)); }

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

void ConfigureModemPort(std::string_view connectionName, ModemPort& port) {
  unsigned readDelay =
      static_cast<unsigned>(ReadSetting(kMinimumReadDelaySetting, ConnectionSettingsSource(connectionName)).number);
  if (readDelay == 0) readDelay = kDefaultReadDelayMs;
  SetModemTimeouts(port, ModemTimeouts{readDelay, 0, 250, 0, 10000});
}

void SetModemTimeouts(ModemPort& port, const ModemTimeouts& timeouts) {
  port.timeouts = ReadGatewaySetting(kOldModemTimeoutsSetting).Yes() ? timeouts : ModemTimeouts{};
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
    WriteDebugLog(kSendTag, ModemPortShown(text).c_str());
    return false;
  }
  return true;
}

bool SendModemCommandIPModem(const ModemPort& port, std::string_view text) {
  if (!port.valid()) return false;
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  size_t chunk = options ? options->ipModemMaxBytes : 1;
  if (chunk == 0) chunk = 1;
  size_t written = 0;
  int64_t lastProgress = MonotonicMs();
  while (written < text.size()) {
    if (MonotonicMs() - lastProgress > kWriteProgressLimitMs) break;
    const ssize_t put = send(port.fd(), text.data() + written, std::min(chunk, text.size() - written), MSG_NOSIGNAL);
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
      const unsigned error = static_cast<unsigned>(errno);
      WriteDebugLogF("SendModemCommandIPModem", "WriteFile failed, error %u (%X)", error, error);
      return false;
    }
    if (put <= 0) {
      if (!WaitWritable(port, kWriteWaitMs)) break;
      continue;
    }
    written += static_cast<size_t>(put);
    lastProgress = MonotonicMs();
  }
  if (written < text.size()) {
    WriteDebugLogF("SendModemCommandIPModem", "Wrote %u bytes, expected %u bytes", static_cast<unsigned>(written),
                   static_cast<unsigned>(text.size()));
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
