// A modem behind a telnet terminal server ("IPModem - host:port"): connecting, the login and
// the prompt-and-answer script, and the prompt reader that answers telnet option negotiation
// (the writer of socket ports is modem_port.cpp).
//
// Subtle: telnet commands are recognised only at the start of what has arrived; once other
// bytes came first they are data, as a terminal server that sends them mid-stream is not
// negotiating any more.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/hex_dump.h"
#include "foundation/base/line_escaping.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "gateway/smsc/frame/link_settings.h"
#include "gateway/smsc/modem/modem_ip.h"
#include "gateway/smsc/modem/modem_link_settings.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kOpenTag[] = "OpenDevice";
constexpr char kPromptTag[] = "ReceiveModemCommandWaitForPrompt";
constexpr size_t kPrefixLength = 10;  // "IPModem - "
constexpr size_t kPromptBufferSize = 2048;
constexpr unsigned kLoginSeconds = 10;
constexpr unsigned kScriptSeconds = 30;
constexpr unsigned kScriptSteps = 1000;
constexpr uint32_t kCompletionMs = 5000;

constexpr unsigned char kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250, kSe = 240;
constexpr unsigned char kSuppressGoAhead = 3;

bool StopNow() { return g_Gateway.stopFlag.load() != 0 || SleepStopRequested(); }

void SendTelnet(const ModemPort& port, unsigned char verb, unsigned char option, const char* line) {
  const char bytes[3] = {static_cast<char>(kIac), static_cast<char>(verb), static_cast<char>(option)};
  SendModemCommandIPModem(port, std::string_view(bytes, 3));
  DebugLogHexDump(kPromptTag, bytes, 3);
  WriteDebugLogF(kPromptTag, "%s%s", line, GetTelnetOptionName(option).c_str());
}

// Handles the telnet commands at the start of buffer; *firstDo is cleared by the first DO.
void HandleTelnet(const ModemPort& port, std::string* buffer, bool* firstDo) {
  while (buffer->size() >= 2 && static_cast<unsigned char>((*buffer)[0]) == kIac &&
         static_cast<unsigned char>((*buffer)[1]) >= kSe) {
    const auto verb = static_cast<unsigned char>((*buffer)[1]);
    if (verb >= kWill && verb <= kDont && buffer->size() < 3) return;  // the option comes later
    const auto option = buffer->size() >= 3 ? static_cast<unsigned char>((*buffer)[2]) : 0;
    DebugLogHexDump(kPromptTag, buffer->data(), verb >= kSb ? std::min<size_t>(3, buffer->size()) : 2);
    const std::string name = GetTelnetOptionName(option);
    switch (verb) {
      case kDo:
        if (*firstDo) {
          *firstDo = false;
          const char ours[6] = {static_cast<char>(kIac), static_cast<char>(kDo), kSuppressGoAhead,
                                static_cast<char>(kIac), static_cast<char>(kWill), kSuppressGoAhead};
          SendModemCommandIPModem(port, std::string_view(ours, 3));
          WriteDebugLog(kPromptTag, "Telnet OUT:  DO Supress Go Ahead");
          SendModemCommandIPModem(port, std::string_view(ours + 3, 3));
          WriteDebugLog(kPromptTag, "Telnet OUT:  WILL Supress Go Ahead");
        }
        WriteDebugLogF(kPromptTag, "Telnet IN:  DO %s", name.c_str());
        if (option == kSuppressGoAhead) {
          SendTelnet(port, kWill, option, "Telnet OUT:  WILL ");
        } else {
          SendTelnet(port, kWont, option, "Telnet OUT:  WONT ");
        }
        buffer->erase(0, 3);
        break;
      case kDont:
        WriteDebugLogF(kPromptTag, "Telnet IN:  DONT %s", name.c_str());
        SendTelnet(port, kWont, option, "Telnet OUT:  WONT ");
        buffer->erase(0, 3);
        break;
      case kWill:
      case kWont:
        WriteDebugLogF(kPromptTag, "Telnet IN:  %s %s", verb == kWill ? "WILL" : "WONT", name.c_str());
        buffer->erase(0, 3);
        break;
      case kSb: {
        WriteDebugLogF(kPromptTag, "Telnet IN:  Sub-Negotiation %s", name.c_str());
        const size_t end = buffer->find("\xFF\xF0", 2);
        buffer->erase(0, end == std::string::npos ? buffer->size() : end + 2);
        break;
      }
      default: {
        static const char* const kNames[] = {"End-Sup-Negotiation", "NoOp",     "Data-Mark",      "Break",
                                             "Suspend",             "Abort-Output", "Are-You-There",
                                             "Erase-Character",     "Erase-Line",   "Go-Ahead"};
        WriteDebugLogF(kPromptTag, "Telnet IN:  %s", kNames[verb - kSe]);
        buffer->erase(0, 2);
        break;
      }
    }
  }
}

// The alternatives of a prompt list ("a+++b").
std::vector<std::string> Alternatives(std::string_view list) {
  std::vector<std::string> out;
  for (;;) {
    const size_t at = list.find("+++");
    out.emplace_back(list.substr(0, at));
    if (at == std::string_view::npos) break;
    list.remove_prefix(at + 3);
  }
  return out;
}

bool WaitFor(const ModemPort& port, std::string_view prompts, unsigned seconds, const ModemSession& session) {
  std::string buffer;
  return ReceiveModemCommandWaitForPrompt(port, &buffer, kPromptBufferSize, prompts, seconds, session, nullptr) > 0;
}

// Closes the socket and logs the failure line.
ModemPort Fail(ModemPort& port, const std::string& line) {
  WriteDebugLog(kOpenTag, line.c_str());
  port.Close();
  return {};
}

}  // namespace

std::string GetTelnetOptionName(unsigned option) {
  static const char* const kNames[] = {"Binary Transmission",
                                       "Echo",
                                       "Reconnection",
                                       "Suppress Go Ahead",
                                       "Approx Message Size Negotiation",
                                       "Status",
                                       "Timing Mark",
                                       "Remote Controlled Trans and Echo",
                                       "Output Line Width",
                                       "Output Page Size",
                                       "Output Carriage-Return Disposition",
                                       "Output Horizontal Tab Stops",
                                       "Output Horizontal Tab Disposition",
                                       "Output Formfeed Disposition",
                                       "Output Vertical Tabstops",
                                       "Output Vertical Tab Disposition",
                                       "Output Linefeed Disposition",
                                       "Extended ASCII",
                                       "Logout",
                                       "Byte Macro",
                                       "Data Entry Terminal",
                                       "SUPDUP",
                                       "SUPDUP Output",
                                       "Send Location",
                                       "Terminal Type",
                                       "End of Record",
                                       "TACACS User Identification",
                                       "Output Marking",
                                       "Terminal Location Number",
                                       "Telnet 3270 Regime",
                                       "X.3 PAD",
                                       "Negotiate About Window Size",
                                       "Terminal Speed",
                                       "Remote Flow Control",
                                       "Linemode",
                                       "X Display Location",
                                       "Telnet Environment Option",
                                       "Telnet Authentication Option"};
  if (option < std::size(kNames)) return kNames[option];
  if (option == 39) return "Telnet Environment Option";
  char text[48];
  std::snprintf(text, sizeof(text), "Unknown Option %u (0x%02X)", option, option);
  return text;
}

size_t ReceiveModemCommandWaitForPrompt(const ModemPort& port, std::string* buffer, size_t size,
                                        std::string_view prompts, unsigned timeoutSeconds,
                                        const ModemSession& session, int64_t* receiveActivity) {
  buffer->clear();
  const std::vector<std::string> wanted = Alternatives(prompts);
  int64_t timeoutMs = int64_t{timeoutSeconds} * 1000;
  int64_t start = MonotonicMs();
  bool extended = false;
  bool firstDo = true;
  while (!StopNow() && MonotonicMs() - start < timeoutMs) {
    char chunk[1024];
    const long got = buffer->size() < size
                         ? ReadAvailable(port, chunk, std::min(sizeof(chunk), size - buffer->size()))
                         : 0;
    if (got < 0) break;
    if (got > 0) {
      buffer->append(chunk, static_cast<size_t>(got));
      HandleTelnet(port, buffer, &firstDo);
      const bool complete = FilterCMTandCDS(port, buffer, nullptr, session, receiveActivity);
      if (!complete && !extended && timeoutMs - (MonotonicMs() - start) < kCompletionMs) {
        start = MonotonicMs();
        timeoutMs = std::max<int64_t>(timeoutMs, kCompletionMs);
        extended = true;
      }
      if (complete && !buffer->empty()) {
        for (const std::string& prompt : wanted) {
          if (!prompt.empty() && buffer->find(prompt) != std::string::npos) {
            WriteDebugLog(kPromptTag, EscapeLineValue(*buffer).c_str());
            DebugLogHexDump(kPromptTag, buffer->data(), buffer->size());
            return buffer->size();
          }
        }
      }
      continue;
    }
    // Nothing waiting: a short poll rather than a spin.
    WaitForEventsOrSocket(nullptr, 0, port.fd(), 1);
  }
  DebugLogHexDump(kPromptTag, buffer->data(), buffer->size());
  WriteDebugLog(kPromptTag, EscapeLineValue(*buffer).c_str());
  return 0;
}

size_t FlushInput(const ModemPort& port) {
  char chunk[1024];
  if (WaitForEventsOrSocket(nullptr, 0, port.fd(), 100) != 0) return 0;
  const long got = ReadAvailable(port, chunk, sizeof(chunk));
  return got > 0 ? static_cast<size_t>(got) : 0;
}

ModemPort OpenDeviceIPModem(std::string_view deviceName, const ModemSession& session) {
  const std::string target(deviceName.substr(std::min(kPrefixLength, deviceName.size())));
  std::string host;
  uint16_t portNumber = 0;
  ParseHostAndPort(target, &host, &portNumber, false);
  if (portNumber == 0) {
    WriteDebugLogF(kOpenTag, "Cannot parse port number for IP Modem - %s", EscapeLineValue(target).c_str());
    return {};
  }
  const int socket = IPV6OpenSocket(GetBindIPAddress(), 0);
  if (socket < 0) {
    WriteDebugLog(kOpenTag, "IP Modem Failure -- General Socket Error");
    return {};
  }
  ModemPort port(socket, ModemPortKind::kSocket);
  SetTCPNoDelay(socket);
  if (IPV6ConnectToINetServer(socket, host.c_str(), portNumber) != 0) {
    return Fail(port, "Cannot connect to IP Modem at " + EscapeLineValue(host) + ":" + std::to_string(portNumber));
  }
  g_Gateway.ipModemInUse = true;
  fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
  const int noBuffer = 0;  // Linux raises it to its minimum
  setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &noBuffer, sizeof(noBuffer));

  const SettingsSource source = ConnectionSettingsSource(session.connectionName);
  const std::string user = ReadSetting(kConnectionUserNameSetting, source).text;
  if (!user.empty()) {
    if (!WaitFor(port, "Username+++User name+++User+++Login", kLoginSeconds, session))
      return Fail(port, "IP Modem connection failed, waiting for login/username prompt");
    SendModemCommandIPModem(port, user + "\r");
  }
  const std::string password = ReadSetting(kLinkPasswordSetting, source).text;
  if (!password.empty()) {
    if (!WaitFor(port, "Password+++pass", kLoginSeconds, session))
      return Fail(port, "IP Modem connection failed, waiting for password prompt");
    SendModemCommandIPModem(port, password + "\r");
  }
  for (unsigned n = 1; n <= kScriptSteps; ++n) {
    const std::string waitFor = ReadSetting(kIpModemInitWaitForSetting, source, n).text;
    if (waitFor.empty()) break;
    WriteDebugLogF(kOpenTag, "%s=%s", SettingKey(kIpModemInitWaitForSetting, n).c_str(),
                   EscapeLineValue(waitFor).c_str());
    const std::string prompt = UnescapeLineBreaks(waitFor);
    if (!WaitFor(port, prompt, kScriptSeconds, session))
      return Fail(port, "IP Modem connection failed, waiting for prompt:  " + EscapeLineValue(prompt));
    const std::string send = ReadSetting(kIpModemInitSendSetting, source, n).text;
    if (send.empty()) continue;
    // A script step may send a password: its value never reaches the log.
    WriteDebugLogF(kOpenTag, "%s=***", SettingKey(kIpModemInitSendSetting, n).c_str());
    SendModemCommandIPModem(port, UnescapeLineBreaks(send));
    Sleep(1000);
  }
  Sleep(3000);
  FlushInput(port);
  SendModemCommandIPModem(port, "\r");
  Sleep(1000);
  SendModemCommandIPModem(port, "\r");
  Sleep(1000);
  SendModemCommandIPModem(port, "ATE1\r");
  Sleep(100);
  if (WaitFor(port, "OK", kScriptSeconds, session)) {
    WriteDebugLog(kOpenTag, "IP modem, got OK.  Trying another command");
  } else {
    WriteDebugLog(kOpenTag, "IP Modem connection failed, waiting for prompt:  OK");
    SendModemCommandIPModem(port, "AT+CFUN=1\r");
    if (!WaitFor(port, "OK", kScriptSeconds, session))
      WriteDebugLog(kOpenTag, "IP Modem connection failed, waiting for prompt:  OK");
  }
  SendModemCommandIPModem(port, "AT\r");
  if (!WaitFor(port, "OK", kScriptSeconds, session))
    return Fail(port, "IP Modem connection failed, waiting for prompt:  OK");
  return port;
}
