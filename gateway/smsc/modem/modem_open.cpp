// Opening a modem's device: an IP modem, or a serial device at the first speed that answers,
// with the speed hammer and a hard reset when none does.
#include "gateway/smsc/modem/modem_open.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "gateway/smsc/modem/modem_health.h"
#include "gateway/smsc/modem/modem_ip.h"
#include "platform/clock/clock.h"
#include "platform/modem/codec/pdu_fields.h"

namespace {

constexpr char kModemOpenTag[] = "OpenDevice";
constexpr unsigned kSpeeds[] = {115200, 57600, 38400, 19200, 9600, 2400};
constexpr ModemTimeouts kOpeningTimeouts{200, 0, 1000, 0, 2000};
constexpr uint32_t kModemOpenAfterResetPauseMs = 15000;
constexpr unsigned kHammerSpeeds[] = {460800, 230400, 115200, 115200, 57600, 38400, 19200, 9600};
constexpr unsigned kShortReadSeconds = 1;
constexpr unsigned kAnswerReadSeconds = 5;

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
      WriteDebugLogF(kModemOpenTag, "Unable to open device %s, this device is already open by another application",
                     path.c_str());
      return {};
    case SerialOpen::kFailed:
      WriteDebugLogF(kModemOpenTag, "Unable to open device %s, error %X", path.c_str(), static_cast<unsigned>(error));
      return {};
  }
  if (!IsTerminal(port)) {
    // Not a terminal (a plain file, a socket file): nothing to set, used as it is.
    WriteDebugLogF(kModemOpenTag, "GetCommState Failed");
    return port;
  }
  SetModemTimeouts(port, kOpeningTimeouts);
  for (unsigned speed : kSpeeds) {
    if (TestModemSpeed(port, speed, session)) return port;
  }
  return {};
}

}  // namespace

ModemPort OpenDevice(std::string_view connectionName, const ModemSession& session) {
  bool hammered = false;
  for (;;) {
    const ModemDevice device = ResolveModemDevice(connectionName);
    switch (device.kind) {
      case ModemDeviceKind::kIpModem:
        return OpenDeviceIPModem(connectionName, session);
      case ModemDeviceKind::kNone:
        WriteDebugLogF(kModemOpenTag, "No DevicePath set for modem %s (TAPI modems are opened through DevicePath on Linux)",
                       EscapeLineValue(connectionName).c_str());
        return {};
      case ModemDeviceKind::kSerial:
        break;
    }
    ModemPort port = OpenSerialModem(device.path, session);
    if (port.valid()) return port;
    WriteDebugLogF(kModemOpenTag, "Could not negotate modem speed");
    if (hammered || !HammerNonResponsiveModem(device.path, session)) return {};
    hammered = true;
  }
}

bool TestModemSpeed(ModemPort& port, unsigned bitsPerSecond, const ModemSession& session) {
  if (!SetSerialSpeed(port, bitsPerSecond)) {
    WriteDebugLogF(kModemOpenTag, "BuildCommDCB failed error %lu", static_cast<unsigned long>(errno));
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
  if (answered) WriteDebugLogF(kModemOpenTag, "Initialised modem at %u bps", bitsPerSecond);
  return answered;
}

bool HammerNonResponsiveModem(std::string_view portName, const ModemSession& session) {
  constexpr char kTag[] = "HammerNonResponsiveModem";
  WriteDebugLog(kTag, "Begin");
  // A mapped name (a /dev/serial/by-id link) is opened as the tty it points at.
  std::string path(portName);
  if (char* real = realpath(path.c_str(), nullptr)) {
    path = real;
    std::free(real);
  }
  bool answered = false;
  bool resetDone = false;
  for (;;) {
    ModemPort port;
    int error = 0;
    const SerialOpen opened = OpenSerialDevice(path, &port, &error);
    if (opened != SerialOpen::kOpened) {
      if (opened == SerialOpen::kBusy) error = EBUSY;
      std::string line = "Unable to access modem at " + EscapeLineValue(path) + " -- Error ";
      char code[16];
      std::snprintf(code, sizeof(code), "%X", static_cast<unsigned>(error));
      line += code;
      line += " -- ";
      line += std::strerror(error);
      if (opened == SerialOpen::kBusy || error == EACCES) line += " Another application is already using this device.";
      WriteDebugLog(kTag, line.c_str());
      break;
    }
    if (!IsTerminal(port)) {
      WriteDebugLog(kTag, "GetCommState Failed");
      break;
    }
    SetModemTimeouts(port, kOpeningTimeouts);
    for (unsigned speed : kHammerSpeeds) {
      if (TestModemSpeed(port, speed, session)) {
        answered = true;
        break;
      }
    }
    if (resetDone) break;
    resetDone = true;
    if (!ModemHardReset(port, session)) break;
    port.Close();
    if (!Sleep(kModemOpenAfterResetPauseMs)) break;
  }
  WriteDebugLog(kTag, answered ? "OK" : "FAILED");
  return answered;
}
