// The HTTP SMS centre and companion device kinds of link: connect step, one request per
// message (or per CDMA part), the answer's judgement, receipt ids, keep-alive, and the upkeep
// between passes (keep-alive close, receive poll, re-init check).
//
// Subtle: place-holders are filled in one pass, so a message text that holds "@@Password@@"
// stays text and never reveals a secret; and every request the debug log shows has the
// secrets of the connection and the submitting account masked.
#include "gateway/smsc/http/http_link.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/base/settings_source.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_names.h"
#include "foundation/files/http_smsc_templates.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/scramble/body_scramble.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/log/activity_logs.h"
#include "foundation/mime/mime.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/product_banner.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/xml_json_readers.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/smsc/frame/link_settings.h"
#include "gateway/smsc/frame/sar_merge.h"
#include "gateway/smsc/http/http_poll.h"
#include "gateway/smsc/http/http_request_text.h"
#include "gateway/smsc/http/sdk_role.h"
#include "gateway/smsc/pdu/modem_pdu.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/pondrel/message_flags.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "ThreadProcessModem";
constexpr const char* kHttpTag = "HTTPSMSC";
constexpr const char* kHttpPrefix = "HTTP - ";
constexpr const char* kCompanionPrefix = "SarvoSMSModem - ";
constexpr unsigned kAnswerWaitSeconds = 120;
constexpr unsigned kInitWaitSeconds = 30;
constexpr size_t kLongestMessageId = 149;
constexpr size_t kLongestCompanionHost = 249;
constexpr size_t kLongestDeviceValue = 249;
constexpr size_t kLongestPduData = 499;

// Outcome codes of a submission (the kind's judgement reads them).
constexpr int kLinkFailure = -1;    // socket, connect, proxy, TLS: kept, attempts not used up
constexpr int kFinalRefusal = -2;   // the answer-text checks: rejected at once
constexpr int kOtherFailure = -3;   // the simple retry rule

bool StopRequested() { return GetShutdownFlag() != 0; }

std::string Printf(const char* format, const std::string& host, unsigned port) {
  char text[700];
  std::snprintf(text, sizeof(text), format, host.c_str(), port);
  return text;
}

std::string HexPercent(const std::string& hex) {
  std::string out;
  for (size_t at = 0; at < hex.size(); at += 2) {
    out += '%';
    out += hex[at];
    out += at + 1 < hex.size() ? hex[at + 1] : '0';
  }
  return out;
}

std::string Hex2(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof(text), "%02X", value & 0xFF);
  return text;
}

// The UDH's application-port element (05): destination and source port.
struct UdhFacts {
  bool portAddressed = false;
  bool special = false;   // an element other than the concatenation ones
  bool extended = false;  // an element other than concatenation and port addressing
  unsigned destinationPort = 0;
  unsigned sourcePort = 0;
};
UdhFacts AnalyseUdh(const char* udhHex) {
  UdhFacts facts;
  const size_t hexLength = std::strlen(udhHex);
  if (hexLength < 2) return facts;
  std::vector<unsigned> octets;
  for (size_t at = 0; at + 1 < hexLength; at += 2) {
    unsigned value = 0;
    if (std::sscanf(udhHex + at, "%2x", &value) != 1) break;
    octets.push_back(value);
  }
  if (octets.empty()) return facts;
  const size_t length = std::min<size_t>({octets[0], 99, octets.size() - 1});
  size_t at = 1;
  while (at + 1 <= length) {
    const unsigned id = octets[at];
    const unsigned size = octets[at + 1];
    if (at + 2 + size > length + 1) break;
    if (id != 0x00 && id != 0x08) facts.special = true;
    if (id != 0x00 && id != 0x08 && id != 0x05 && id != 0x04) facts.extended = true;
    if (id == 0x05 && size >= 4) {
      facts.portAddressed = true;
      facts.destinationPort = octets[at + 2] << 8 | octets[at + 3];
      facts.sourcePort = octets[at + 4] << 8 | octets[at + 5];
    }
    at += 2 + size;
  }
  return facts;
}

bool ReceiptRequested(uint32_t flags) {
  return (flags & (kSmsFlagReceiptRequested | kSmsFlagNonDelReceiptRequested)) != 0;
}

// The port the companion device hands its messages to: the device listener's, else the web
// port.
unsigned CompanionReceivePort() {
  const unsigned device = g_Gateway.inbound.port.load();
  return device != 0 ? device : g_Gateway.web.port.load();
}

// Cleans a value the device reported before it goes into the settings file.
std::string CleanDeviceValue(const std::string& value) {
  std::string clean;
  for (const char c : value) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '[' || c == ']' || c == '=' || c == ';') continue;
    clean += c;
  }
  if (clean.size() > kLongestDeviceValue) clean.resize(kLongestDeviceValue);
  return clean;
}

}  // namespace

// ---- Shared pieces ---------------------------------------------------------------------------

void ParseHttpConnectionName(const std::string& name, std::string* host, uint16_t* port) {
  std::string rest = StartsWithNoCase(name, kHttpPrefix) ? name.substr(std::strlen(kHttpPrefix)) : name;
  const size_t hash = rest.rfind('#');
  if (hash != std::string::npos && hash + 1 < rest.size() &&
      rest.find_first_not_of("0123456789", hash + 1) == std::string::npos)
    rest.resize(hash);
  *port = 80;
  ParseHostAndPort(rest, host, port, false);
  if (host->size() >= 2 && host->front() == '[' && host->back() == ']') *host = host->substr(1, host->size() - 2);
}

std::string CompanionHostText(const std::string& name) {
  std::string device = StartsWithNoCase(name, kCompanionPrefix) ? name.substr(std::strlen(kCompanionPrefix)) : name;
  device.erase(0, device.find_first_not_of(' '));
  while (!device.empty() && device.back() == ' ') device.pop_back();
  std::string host = "sarvosmsmodem_" + device;
  if (host.size() > kLongestCompanionHost) host.resize(kLongestCompanionHost);
  return host;
}

std::string MessageIdAfterPrefix(const std::string& answer, const std::string& prefix) {
  if (prefix.empty()) return "";
  const unsigned header = GetHttpHeaderLength(answer.c_str());
  const char* found = header != 0 ? FindNoCase(answer.c_str() + header, prefix.c_str()) : nullptr;
  if (found == nullptr) found = FindNoCase(answer.c_str(), prefix.c_str());
  if (found == nullptr) return "";
  const char* at = found + prefix.size();
  while (*at == ' ' || *at == '\t') ++at;
  std::string id;
  while (static_cast<unsigned char>(*at) > ' ' && *at != '<' && *at != '>' && *at != 0x7F &&
         id.size() < kLongestMessageId)
    id += *at++;
  while (!id.empty() && (id.back() == '.' || id.back() == ',' || id.back() == ';')) id.pop_back();
  return id;
}

// ---- The link --------------------------------------------------------------------------------

namespace {

class HttpLink final : public Link {
 public:
  HttpLink(ConnectionSeat& seat, HttpLinkRole role)
      : Link(seat), companion_(role == HttpLinkRole::kCompanion), sdk_(role == HttpLinkRole::kSdk) {
    if (sdk_) {
      port_ = 0;  // each message names its application
    } else if (companion_) {
      host_ = CompanionHostText(seat.connectionName);
      port_ = 80;
      device_ = host_.substr(std::strlen("sarvosmsmodem_"));
    } else {
      ParseHttpConnectionName(seat.connectionName, &host_, &port_);
    }
  }
  ~HttpLink() override { CloseSocket(); }

  void LoadSettings() override {
    LoadHttpSet(static_cast<int>(seat_.connectionNumber), seat_.connectionName.c_str(), &settings_);
    seat_.routeName = settings_.routeName;
    poll_.lastSeen.clear();
    lastPollMs_ = 0;
  }
  bool SettingsNeedReconnect() override {
    const bool reconnect =
        CheckReloadHttpSet(static_cast<int>(seat_.connectionNumber), seat_.connectionName.c_str(), &settings_);
    seat_.routeName = settings_.routeName;
    return reconnect;
  }
  LinkLimits Limits() override { return LinkLimitsOf(settings_); }
  PassLinkSettings PassSettings() override { return PassLinkSettingsOf(settings_); }

  bool Connect(std::string* failureText) override;
  void Serve() override {
    if (sdk_) ServeSdkLinkPasses(seat_);
    else Link::Serve();
  }
  void Disconnect() override { CloseSocket(); }
  MergeResult MergeSegments(Submission& submission) override;
  SubmitResult Submit(std::unique_ptr<Submission>& submission) override;
  void EndOfPass(unsigned sentInPass) override;

 private:
  struct Connection {
    int socket = -1;
    void* tls = nullptr;
  };
  bool OpenConnection(Connection* out, std::string* failure);
  void CloseSocket();
  bool SendAndWait(const std::string& head, const std::string& body, bool reused, std::string* answer,
                   std::string* failure, int* code);
  std::string HostText() const {
    if (sdk_) return SdkHostText(host_, port_);
    const bool standard = settings_.useSSL ? port_ == 443 : port_ == 80;
    return standard ? host_ : host_ + ":" + std::to_string(port_);
  }
  bool PlainProxy() const { return !settings_.httpProxy.empty() && !settings_.useSSL; }
  int OneRequest(Submission& submission, const std::vector<HttpPlaceholder>& values, const std::string& urlTemplate,
                 std::string* failure, std::string* smscId, bool* untouched);
  std::vector<HttpPlaceholder> Placeholders(const Submission& submission, bool binary, const std::string& text,
                                            const std::string& pdu, std::vector<std::string>* secrets,
                                            bool wantAccount);
  void AfterDeviceAnswer(const std::string& answer);
  void Poll();

  bool SdkConnect(std::string* failureText);

  bool companion_;
  bool sdk_;  // the SDK link: the destination is the recipient's registered application
  std::string host_;
  uint16_t port_ = 80;
  std::string device_;
  HttpSettings settings_;
  Connection kept_;             // the keep-alive connection between messages of a pass
  bool devicePduMode_ = false;  // the companion's "X-SarvoSMS-PDUMode"
  bool submitAsPdu_ = false;    // this message goes as a PDU (companion)
  int64_t lastSuccessMs_ = 0;
  int64_t lastPollMs_ = 0;
  HttpPollState poll_;
};

void HttpLink::CloseSocket() {
  if (kept_.socket < 0) return;
  if (settings_.useKeepAlive) WriteDebugLog(kHttpTag, "Closing HTTP SMSC Keep-Alive socket");
  TlsFreeSession(kept_.tls);
  close(kept_.socket);
  kept_ = Connection{};
}

uint32_t BindAddressOf(const HttpSettings& settings) {
  if (settings.bindIP.empty()) return GetBindIPAddress();
  in_addr address{};
  if (inet_pton(AF_INET, settings.bindIP.c_str(), &address) == 1) return address.s_addr;
  WriteDebugLogF(kTag, "BindIP %s is not an IPv4 address; any address used", settings.bindIP.c_str());
  return 0;
}

// Only a proxy can be tried: the applications are known message by message.
bool HttpLink::SdkConnect(std::string* failureText) {
  const int socket = IPV6OpenSocket(0, 0);
  if (socket < 0) {
    *failureText = "HTTP Failure -- General Socket Error";
    return false;
  }
  bool ok = true;
  if (!settings_.httpProxy.empty()) {
    std::string proxyHost;
    uint16_t proxyPort = 80;
    ParseHostAndPort(settings_.httpProxy, &proxyHost, &proxyPort, false);
    ok = IPV6ConnectToINetServer(socket, proxyHost.c_str(), proxyPort) == 0;
    if (!ok) *failureText = Printf("HTTP Failure -- Unable to connect to HTTP proxy server at %s:%u", proxyHost, proxyPort);
  }
  close(socket);
  return ok;
}

bool HttpLink::Connect(std::string* failureText) {
  if (sdk_) return SdkConnect(failureText);
  const int socket = IPV6OpenSocket(companion_ ? 0 : BindAddressOf(settings_), 0);
  if (socket < 0) {
    *failureText = companion_ ? "Failure -- General Socket Error" : "HTTP Failure -- General Socket Error";
    return false;
  }
  SetTCPNoDelay(socket);
  std::string proxyHost;
  uint16_t proxyPort = 80;
  if (!settings_.httpProxy.empty()) ParseHostAndPort(settings_.httpProxy, &proxyHost, &proxyPort, false);
  bool ok;
  if (!proxyHost.empty()) {
    ok = IPV6ConnectToINetServer(socket, proxyHost.c_str(), proxyPort) == 0;
    if (!ok) *failureText = Printf("HTTP Failure -- Unable to connect to HTTP proxy server at %s:%u", proxyHost, proxyPort);
  } else {
    ok = IPV6ConnectToINetServer(socket, host_.c_str(), port_) == 0;
    if (!ok) {
      *failureText = companion_ ? "Failure -- Unable to connect to SarvoSMS modem " + device_
                                : Printf("HTTP Failure -- Unable to connect to HTTP server at %s:%u", host_, port_);
    }
  }
  if (ok && companion_ && proxyHost.empty()) {
    const bool mms = settings_.receiveSMS && settings_.receiveMMS;
    std::string init = "GET /init HTTP/1.0\r\nAccept: */*\r\nConnection: close\r\nHost: " + host_ + "\r\n";
    init += std::string("X-SarvoSMS-ReceiveSMS: ") + (settings_.receiveSMS ? "Yes" : "No") + "\r\n";
    init += "X-SarvoSMS-ReceiveSMSPort: " + std::to_string(CompanionReceivePort()) + "\r\n";
    init += std::string("X-SarvoSMS-ReceiveMMS: ") + (mms ? "Yes" : "No") + "\r\n\r\n";
    WriteDebugLog(kTag, init.c_str());
    char* answer = nullptr;
    if (!SendData(socket, nullptr, init.data(), static_cast<unsigned>(init.size())) ||
        HttpResponseWait(socket, nullptr, &answer, false, kInitWaitSeconds) == 0 || answer == nullptr) {
      *failureText = "Failure -- No response from SarvoSMS modem " + device_;
      ok = false;
    } else {
      WriteDebugLog(kTag, answer);
      char value[50] = "";
      GetHttpHeaderValue(answer, "X-SarvoSMS-PDUMode:", value, sizeof(value));
      devicePduMode_ = IsTrueSetting(value);
    }
    GWfree(answer);
  }
  close(socket);
  if (!ok) return false;
  lastSuccessMs_ = MonotonicMs();
  return true;
}

bool HttpLink::OpenConnection(Connection* out, std::string* failure) {
  *out = Connection{};
  if (sdk_ && (host_.empty() || port_ == 0)) {
    // No registered application, or one without a port: nothing to try.
    *failure = Printf("HTTPSMSC:  Unable to connect to server %s:%u", host_, port_);
    return false;
  }
  const int socket = IPV6OpenSocket(companion_ || sdk_ ? 0 : BindAddressOf(settings_), 0);
  if (socket < 0) {
    *failure = "HTTPSMSC:  General Socket Error";
    return false;
  }
  SetTCPNoDelay(socket);
  std::string proxyHost;
  uint16_t proxyPort = 80;
  if (!settings_.httpProxy.empty()) ParseHostAndPort(settings_.httpProxy, &proxyHost, &proxyPort, false);
  if (!proxyHost.empty()) {
    if (IPV6ConnectToINetServer(socket, proxyHost.c_str(), proxyPort) != 0) {
      *failure = Printf("HTTPSMSC:  Unable to connect to proxy server %s:%u", proxyHost, proxyPort);
      close(socket);
      return false;
    }
  } else if (IPV6ConnectToINetServer(socket, host_.c_str(), port_) != 0) {
    *failure = Printf("HTTPSMSC:  Unable to connect to server %s:%u", host_, port_);
    close(socket);
    return false;
  }
  if (settings_.useSSL && !companion_) {
    if (!proxyHost.empty()) {
      const std::string connect = Printf("CONNECT %s:%u HTTP/1.1\r\n\r\n", host_, port_);
      char* answer = nullptr;
      const bool sent = SendData(socket, nullptr, connect.data(), static_cast<unsigned>(connect.size()));
      const unsigned got = sent ? HttpResponseWait(socket, nullptr, &answer, true, kInitWaitSeconds) : 0;
      const unsigned status = got != 0 ? GetHttpStatusCode(answer, answer + got) : 0;
      if (got != 0) WriteDebugLog(kHttpTag, answer);
      GWfree(answer);
      if (status == 0 || status >= 300) {
        *failure = Printf("HTTPSMSC:  Proxy server rejected request to connect to %s:%u", host_, port_);
        close(socket);
        return false;
      }
    }
    std::string message;
    void* tls = TlsUsable() ? TlsInitSession(socket, host_, settings_.sslVerifyServer, &message) : nullptr;
    if (tls == nullptr) {
      if (!TlsUsable()) message = "the TLS module is not available";
      *failure = Printf("HTTPSMSC:  Unable to negotiate SSL/TLS connection to %s:%u -- ", host_, port_) + message;
      close(socket);
      return false;
    }
    if (!message.empty()) WriteDebugLog(kHttpTag, message.c_str());
    out->tls = tls;
  }
  out->socket = socket;
  return true;
}

MergeResult HttpLink::MergeSegments(Submission& submission) {
  const SmsMessageRecord& m = submission.message;
  const UdhFacts udh = AnalyseUdh(m.UDH);
  bool merge = settings_.sendLongMessage || (udh.portAddressed && !settings_.cdmaTemplateWap.empty());
  submitAsPdu_ = false;
  if (companion_) {
    if (devicePduMode_ || !settings_.pduModePrefix.empty()) {
      if ((m.Dcs != 0x00 && m.Dcs != 0x08) || m.Pid != 0 || udh.special) merge = false;
    } else if (!IsDCSDefaultAlphabet(m.Dcs) && !IsDCSUnicode(m.Dcs)) {
      merge = false;
    }
    submitAsPdu_ = !merge;
  }
  const MergeResult result = MergeSarSegments(merge, false, submission, &submission.otherSegments);
  if (sdk_ && result != MergeResult::kWaiting) {
    std::string host;
    uint16_t port = 0;
    SdkDestination(submission.message.PhoneNumber, &host, &port);
    // A kept connection belongs to the application it was opened to.
    if (host != host_ || port != port_) CloseSocket();
    host_ = host;
    port_ = port;
  }
  return result;
}

std::vector<HttpPlaceholder> HttpLink::Placeholders(const Submission& submission, bool binary, const std::string& text,
                                                    const std::string& pdu, std::vector<std::string>* secrets,
                                                    bool wantAccount) {
  const SmsMessageRecord& m = submission.message;
  auto dropPlus = [this](std::string value) {
    if (settings_.removePlus && !value.empty() && value[0] == '+') value.erase(0, 1);
    return value;
  };
  const UdhFacts udh = AnalyseUdh(m.UDH);
  const unsigned udhLength = static_cast<unsigned>(std::strlen(m.UDH) / 2);
  std::vector<HttpPlaceholder> v;
  if (!sdk_) v.push_back({"PDUModePrefix", settings_.pduModePrefix});
  v.push_back({"UserName", settings_.userName});
  v.push_back({"Password", settings_.password});
  v.push_back({"PhoneNumber", dropPlus(m.PhoneNumber)});
  v.push_back({"Sender", dropPlus(submission.senderUsed)});
  // Extra keys of the message file, in the head only.
  if (!g_Gateway.extraHttpArgList.empty()) {
    std::string fileText;
    if (ReadMessageFileText(submission.file.Fd(), &fileText)) {
      const std::vector<MessageFileLine> lines = SplitMessageFileLines(fileText);
      for (const std::string& name : g_Gateway.extraHttpArgList) {
        if (name.empty()) continue;
        std::string value;
        for (const MessageFileLine& line : lines) {
          if (EqualsNoCase(line.section, "SMS") && EqualsNoCase(line.key, name)) {
            value = line.value.substr(0, 4095);
            break;
          }
        }
        v.push_back({name, value, true});
      }
    }
  }
  if (!sdk_) v.push_back({"PDU", pdu});
  v.push_back({"Text", text});
  v.push_back({"Data", text});
  v.push_back({"UDH", m.UDH});
  v.push_back({"UDHLendecimal", std::to_string(udhLength)});
  v.push_back({"UDHLen", Hex2(udhLength)});
  char number[16];
  std::snprintf(number, sizeof(number), "%X", m.Pid);
  v.push_back({"PID", number});
  std::snprintf(number, sizeof(number), "%X", m.Dcs);
  v.push_back({"DCS", number});
  v.push_back({"PIDdecimal", std::to_string(m.Pid)});
  v.push_back({"DCSdecimal", std::to_string(m.Dcs)});
  std::snprintf(number, sizeof(number), "%04X", udh.destinationPort);
  v.push_back({"UDHDestPort", udh.portAddressed ? number : ""});
  v.push_back({"UDHDestPortDecimal", udh.portAddressed ? std::to_string(udh.destinationPort) : ""});
  v.push_back({"UDHBin", HexPercent(m.UDH), false, true});
  v.push_back({"DataBin", binary ? HexPercent(m.Data) : HexPercent(""), false, true});
  v.push_back({"ServiceType", m.ServiceType});
  v.push_back({"ReceiptRequested", ReceiptRequested(m.Flags) ? "Yes" : "No"});
  std::string submitUser, submitPassword;
  if (wantAccount && m.SubmitUser[0] != '\0') {
    SmsUserFile* users = nullptr;
    if (SMSOpenUserFile(&users, 0) != 0 && users != nullptr) {
      SmsAccountRecord record;
      if (SMSFindUserRecord(users, m.SubmitUser, record.data()) != 0) {
        submitUser = std::string(record.UserName());
        submitPassword = std::string(record.Password());
      }
      SMSCloseUserFile(users);
    }
  }
  v.push_back({"SubmitUser", submitUser});
  v.push_back({"SubmitPassword", submitPassword});
  v.push_back({"MessageID", submission.localMessageId});
  // The teleservice word of a binary message: extended when the header carries more than
  // concatenation and ports.
  v.push_back({"Teleservice", udh.extended ? "WEMT" : "WMT"});
  secrets->push_back(settings_.password);
  secrets->push_back(submitPassword);
  return v;
}

bool HttpLink::SendAndWait(const std::string& head, const std::string& body, bool reused, std::string* answer,
                           std::string* failure, int* code) {
  Connection& c = kept_;
  char* buffer = nullptr;
  const bool sent = SendDataWithHeader(c.socket, c.tls, head.data(), static_cast<unsigned>(head.size()), body.data(),
                                       static_cast<unsigned>(body.size()));
  const unsigned got = sent ? HttpResponseWait(c.socket, c.tls, &buffer, false, kAnswerWaitSeconds) : 0;
  if (got == 0 || buffer == nullptr) {
    GWfree(buffer);
    *failure = Printf("HTTPSMSC:  Invalid response from server %s:%u", host_, port_);
    *code = reused ? 0 : kOtherFailure;
    return false;
  }
  answer->assign(buffer, got);
  GWfree(buffer);
  return true;
}

// One request; 0 when accepted. *untouched: no answer on a reused keep-alive socket.
int HttpLink::OneRequest(Submission& submission, const std::vector<HttpPlaceholder>& values,
                         const std::string& urlTemplate, std::string* failure, std::string* smscId, bool* untouched) {
  const SmsMessageRecord& m = submission.message;
  *untouched = false;
  bool reused = false;
  if (settings_.useKeepAlive && kept_.socket >= 0) {
    if (IsSocketConnected(kept_.socket)) {
      reused = true;
    } else {
      TlsFreeSession(kept_.tls);
      close(kept_.socket);
      kept_ = Connection{};
    }
  }
  if (!reused && !OpenConnection(&kept_, failure)) return kLinkFailure;

  // Head and body.
  std::string head, body;
  const std::string sendText =
      companion_ || sdk_ ? std::string() : ReadRawRequestFile(FindHttpSmscFile(settings_.serverType, "SENDTEXT.TXT"));
  const std::string hostText = companion_ ? host_ : HostText();
  if (companion_) {
    head = "POST / HTTP/1.1\r\nContent-Type: application/x-sarvosms-outboundmessage-sms\r\n";
    if (!submitAsPdu_)
      body = "PhoneNumber=@@PhoneNumber@@&Text=@@Text@@&MessageID=@@MessageID@@&ReceiptRequested=@@ReceiptRequested@@";
    else if (settings_.pduModePrefix.empty())
      body = "PhoneNumber=@@PhoneNumber@@&PDU=@@PDU@@&MessageID=@@MessageID@@&ReceiptRequested=@@ReceiptRequested@@";
    else
      body = "PhoneNumber=@@PhoneNumber@@&Text=@@PDUModePrefix@@@@PDU@@&MessageID=@@MessageID@@&ReceiptRequested="
             "@@ReceiptRequested@@";
    head += "Host: " + hostText + "\r\n";
    head += std::string("User-Agent: ") + kGatewayBanner + "\r\n";
  } else if (!sendText.empty()) {
    SplitRawRequest(sendText, &head, &body);
    AddTargetAndHost(&head, settings_.rootURL, hostText, PlainProxy());
    head += std::string("User-Agent: ") + kGatewayBanner + "\r\n";
  } else {
    head = TemplateGetHead(settings_, hostText, urlTemplate);
  }
  // "@@MessageID@@" in the request switches on receipt tracking by the local id.
  const bool usedMessageId = FindNoCase((head + body).c_str(), "@@MessageID@@") != nullptr;
  const HttpBodyKind kind = companion_ ? HttpBodyKind::kForm : BodyKindOf(head, settings_.rawXmlValues);
  head = FillPlaceholders(head, values, true, kind);
  if (!body.empty()) body = FillPlaceholders(body, values, false, kind);
  if (companion_) {
    const bool mms = settings_.receiveSMS && settings_.receiveMMS;
    head += std::string("X-SarvoSMS-ReceiveSMS: ") + (settings_.receiveSMS ? "Yes" : "No") + "\r\n";
    head += "X-SarvoSMS-ReceiveSMSPort: " + std::to_string(CompanionReceivePort()) + "\r\n";
    head += std::string("X-SarvoSMS-ReceiveMMS: ") + (mms ? "Yes" : "No") + "\r\n";
  }
  if (settings_.httpUseAuth)
    head += "Authorization: Basic " + Base64EncodeString(settings_.userName + ":" + settings_.password) + "\r\n";
  head += "Accept: */*\r\n";
  head += settings_.useKeepAlive ? "Connection: Keep-Alive\r\n" : "Connection: close\r\n";
  if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";

  std::vector<std::string> secrets;
  for (const HttpPlaceholder& each : values) {
    if (EqualsNoCase(each.name, "Password") || EqualsNoCase(each.name, "SubmitPassword")) secrets.push_back(each.value);
  }
  WriteDebugLog(kHttpTag, MaskSecrets(head + body, secrets).c_str());
  if (companion_ && !body.empty()) {
    ScrambleResponseBody(body.data(), 0, body.size(), hostText, kGatewayBanner);
  }

  std::string answer;
  int code = 0;
  if (!SendAndWait(head, body, reused, &answer, failure, &code)) {
    CloseSocket();
    if (code == 0) *untouched = true;
    return code == 0 ? kOtherFailure : code;
  }
  WriteDebugLog(kHttpTag, answer.c_str());

  // Keep-alive judgement.
  bool keep = settings_.useKeepAlive;
  if (keep) {
    char connection[100] = "";
    GetHttpHeaderValue(answer.c_str(), "Connection:", connection, sizeof(connection));
    if (StartsWithNoCase(answer, "HTTP/1.0")) keep = EqualsNoCase(connection, "Keep-Alive");
    else keep = !EqualsNoCase(connection, "close");
    if (!keep) WriteDebugLog(kHttpTag, "Keep-Alive socket not supported by HTTP SMSC");
  }

  const unsigned status = GetHttpStatusCode(answer.c_str(), answer.c_str() + answer.size());
  int result = 0;
  if (status == 401) {
    *failure = "HTTPSMSC:  Invalid user name or password";
    result = kOtherFailure;
  } else if (status == 403) {
    *failure =
        "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection not allowed from "
        "this IP address.";
    result = kOtherFailure;
  } else if (status < 200 || status > 299) {
    *failure = "HTTPSMSC:  Connection failed, HTTP status code = " + std::to_string(status) + ".";
    result = kOtherFailure;
  } else if (sdk_) {
    // Only the status decides for an application.
  } else if (CheckParseFailure(seat_.connectionName.c_str(), answer.c_str())) {
    *failure = "HTTPSMSC:  Failure Response from SMSC";
    result = kFinalRefusal;
  } else if (!CheckParseSuccess(seat_.connectionName.c_str(), answer.c_str())) {
    *failure = "HTTPSMSC:  SMSC Response indicates Failure";
    result = kFinalRefusal;
  }

  if (result == 0) {
    if (companion_) AfterDeviceAnswer(answer);
    if (usedMessageId && (settings_.trackHTTPReceipts || (companion_ && ReceiptRequested(m.Flags)))) {
      SMSCMessageIdAdd("HTTP", submission.localMessageId.c_str(), submission.localMessageId.c_str(), m.SubmitUser,
                       submission.senderUsed.c_str(), m.PhoneNumber);
    }
    std::string id;
    if (sdk_) {
      // Looked for below, after every answer.
    } else if (!settings_.messageIDResponseXML.empty()) {
      const unsigned header = GetHttpHeaderLength(answer.c_str());
      std::string_view bodyText(answer);
      bodyText.remove_prefix(std::min<size_t>(header, answer.size()));
      GetXMLElementText(settings_.messageIDResponseXML, true, bodyText, &id, kLongestMessageId + 1);
    } else if (!settings_.messageIDResponsePrefix.empty()) {
      WriteDebugLog(kHttpTag, settings_.messageIDResponsePrefix.c_str());
      id = MessageIdAfterPrefix(answer, settings_.messageIDResponsePrefix);
      WriteDebugLog(kHttpTag, id.c_str());
    }
    if (!id.empty()) {
      *smscId = id;
      if (settings_.trackHTTPReceipts) {
        SMSCMessageIdAdd("HTTP", id.c_str(), submission.localMessageId.c_str(), m.SubmitUser,
                         submission.senderUsed.c_str(), m.PhoneNumber);
        WriteDebugLogF(kHttpTag, "Receipt message id %s accepted for %s", id.c_str(),
                       submission.localMessageId.c_str());
      }
    }
  }
  if (sdk_ && !settings_.messageIDResponsePrefix.empty()) {
    // An application may name its id even when it refuses the message.
    const std::string id = MessageIdAfterPrefix(answer, settings_.messageIDResponsePrefix);
    if (!id.empty()) {
      if (result == 0) *smscId = id;
      if (settings_.trackHTTPReceipts) {
        SMSCMessageIdAdd("HTTP", id.c_str(), submission.localMessageId.c_str(), m.SubmitUser,
                         submission.senderUsed.c_str(), m.PhoneNumber);
        WriteDebugLogF(kHttpTag, "Receipt message id %s accepted for %s", id.c_str(),
                       submission.localMessageId.c_str());
      }
    }
  }
  if (result != 0 || !keep || !IsSocketConnected(kept_.socket)) CloseSocket();
  return result;
}

void HttpLink::AfterDeviceAnswer(const std::string& answer) {
  char value[kLongestDeviceValue + 2] = "";
  const std::string section = EncodeConnectionName(seat_.connectionName);
  struct Key {
    const char* header;
    const SettingDecl* decl;
  };
  for (const Key key : {Key{"X-SarvoSMS-DeviceName:", &kDeviceNameSetting}, Key{"X-SarvoSMS-DeviceID:", &kDeviceIdSetting}}) {
    value[0] = '\0';
    GetHttpHeaderValue(answer.c_str(), key.header, value, sizeof(value));
    const std::string clean = CleanDeviceValue(value);
    const std::string stored = ReadSetting(*key.decl, GatewaySettingsSource(section)).text;
    if (EqualsNoCase(clean, stored)) continue;
    if (SMSIniWriteProfileString(section.c_str(), key.decl->key, clean.c_str()) == 0)
      WriteDebugLogF(kTag, "Unable to store %s of %s", key.decl->key, seat_.connectionName.c_str());
  }
}

SubmitResult HttpLink::Submit(std::unique_ptr<Submission>& submission) {
  SubmitResult result;
  SmsMessageRecord& m = submission->message;
  const UdhFacts udh = AnalyseUdh(m.UDH);
  if (udh.portAddressed && m.ServiceType[0] == '\0') std::snprintf(m.ServiceType, sizeof(m.ServiceType), "WAP");
  bool binary = m.Binary != 0 || m.UDH[0] != '\0';
  std::string text = m.Data;
  // Text conversions (not for a PDU submission).
  if (!submitAsPdu_ && binary) {
    if (settings_.longTextAsText && IsDCSDefaultAlphabet(m.Dcs)) {
      auto out = std::make_unique<char[]>(sizeof(m.Data));
      GSM7ToUTF8String(m.UDH, m.Data, out.get());
      out[sizeof(m.Data) - 1] = '\0';
      text = out.get();
      binary = false;
    } else if (!sdk_ && settings_.unicodeAsText && IsDCSUnicode(m.Dcs) && (m.UDH[0] == '\0' || settings_.longTextAsText)) {
      auto out = std::make_unique<char[]>(sizeof(m.Data));
      HexUCS2ToUTF8(m.Data, out.get(), sizeof(m.Data));
      text = out.get();
      binary = false;
    }
  }
  if (!binary && !settings_.charset.empty() && !EqualsNoCase(settings_.charset, "utf-8")) {
    const unsigned codePage = GetCodePageForCharset(settings_.charset.c_str());
    if (codePage != 0) {
      std::vector<char> buffer(text.size() * 4 + 16, '\0');
      std::memcpy(buffer.data(), text.data(), text.size());
      if (UTF8ToCodePage(buffer.data(), static_cast<unsigned>(buffer.size()), codePage)) text = buffer.data();
    }
  }

  std::string pdu;
  if (companion_ && submitAsPdu_) {
    std::string userData = std::string(m.UDH) + m.Data;
    if (userData.size() > kLongestPduData) userData.resize(kLongestPduData);
    SubmitPduRequest request;
    request.destination = m.PhoneNumber;
    request.omitSmsc = true;
    request.pid = m.Pid;
    request.dcs = m.Dcs;
    request.userData = userData;
    request.udhi = m.UDH[0] != '\0';
    request.flags = ((m.Flags & kSmsFlagReplyRequested) != 0 ? kSubmitFlagReplyPath : 0u) |
                    (ReceiptRequested(m.Flags) ? kSubmitFlagStatusReport : 0u);
    request.textMode = m.Binary == 0 && m.UDH[0] == '\0';
    request.validity = m.Validity;
    BuiltPdu built;
    BuildSubmitPDU(request, &built);
    pdu = built.pdu;
    WriteDebugLog("BuildSMSPDU", pdu.c_str());
  }

  const std::string urlTemplate = (udh.portAddressed && binary && !settings_.cdmaTemplateWap.empty())
                                      ? settings_.cdmaTemplateWap
                                      : (binary ? settings_.templateBinary : settings_.templateText);
  const std::string sendTextPath = companion_ ? "" : FindHttpSmscFile(settings_.serverType, "SENDTEXT.TXT");
  const bool wantAccount = FindNoCase(urlTemplate.c_str(), "@@Submit") != nullptr ||
                           FindNoCase(ReadRawRequestFile(sendTextPath).c_str(), "@@Submit") != nullptr;
  std::vector<std::string> secrets;
  std::vector<HttpPlaceholder> values =
      Placeholders(*submission, binary, binary ? std::string(m.Data) : text, pdu, &secrets, wantAccount);

  // CDMA parts for a port-addressed binary message.
  unsigned parts = 1;
  std::vector<uint8_t> octets;
  const unsigned limit = settings_.cdmaSizeLimit;
  const bool cdma = udh.portAddressed && binary && !settings_.cdmaTemplateWap.empty() && limit > 8;
  if (cdma) {
    for (size_t at = 0; at + 1 < std::strlen(m.Data); at += 2) {
      unsigned value = 0;
      std::sscanf(m.Data + at, "%2x", &value);
      octets.push_back(static_cast<uint8_t>(value));
    }
    parts = std::max<unsigned>(1, static_cast<unsigned>((octets.size() + 4 + (limit - 3) - 1) / (limit - 3)));
  }

  std::string failure, smscId;
  int code = 0;
  bool untouched = false;
  for (unsigned part = 0; part < parts && code == 0; ++part) {
    if (cdma) {
      char head[32];
      std::snprintf(head, sizeof(head), "00%02X%02X", parts & 0xFF, part & 0xFF);
      std::string wap = head;
      if (part == 0) {
        std::snprintf(head, sizeof(head), "%04X%04X", udh.sourcePort, udh.destinationPort);
        wap += head;
      }
      const size_t from = part == 0 ? 0 : static_cast<size_t>(limit - 3) * part - 4;
      const size_t count = part == 0 ? limit - 7 : limit - 3;
      for (size_t at = from; at < std::min(octets.size(), from + count); ++at) wap += Hex2(octets[at]);
      std::vector<HttpPlaceholder> partValues = values;
      partValues.push_back({"CDMAWAPPDU", wap});
      partValues.push_back({"CDMAWAPMMTS", part + 1 < parts ? "1" : "0"});
      code = OneRequest(*submission, partValues, urlTemplate, &failure, &smscId, &untouched);
    } else {
      code = OneRequest(*submission, values, urlTemplate, &failure, &smscId, &untouched);
    }
  }

  if (untouched) {
    // No answer on a kept connection: the file stays exactly as it was.
    WriteDebugLog(kHttpTag, failure.c_str());
    result.inFlight = true;
    return result;
  }
  result.outcome.code = code;
  if (code == 0) {
    lastSuccessMs_ = MonotonicMs();
    result.outcome.smscMessageId = smscId;
    result.outcome.accountingSmscMessageId = smscId.empty() ? submission->localMessageId : smscId;
    return result;
  }
  result.outcome.errorText = failure;
  if (code == kLinkFailure) {
    // The link's fault, not the message's: it keeps its attempts and the pass ends.
    if (seat_.retryLimit == 0) m.RetryCount = 0;
    else if (static_cast<uint32_t>(m.RetryCount) + 1 > seat_.retryLimit)
      m.RetryCount = static_cast<int32_t>(seat_.retryLimit - 1);
    seat_.linkFailure = true;
    ++seat_.errorCounter;
    ReportConnectionFailure(seat_, failure);
  }
  return result;
}

void HttpLink::EndOfPass(unsigned /*sentInPass*/) {
  CloseSocket();
  if (sdk_) return;  // no receive poll and no re-initialisation
  if (settings_.pollInterval != 0 && !settings_.serverType.empty() && !companion_ && !StopRequested()) {
    const int64_t now = MonotonicMs();
    if (lastPollMs_ == 0 || now - lastPollMs_ >= int64_t{settings_.pollInterval} * 1000) {
      WriteDebugLog(kHttpTag, "Polling");
      Poll();
      lastPollMs_ = MonotonicMs();
    }
  }
  const int64_t interval = ModemAppCheckIntervalSeconds();
  if (interval > 0 && MonotonicMs() - lastSuccessMs_ > interval * 1000) {
    WriteDebugLog(kTag, "Re-init to verify modem is still accessible");
    seat_.restart = true;
  }
}

void HttpLink::Poll() {
  HttpPollTarget target;
  target.connectionName = seat_.connectionName;
  target.host = host_;
  target.port = port_;
  target.hostText = HostText();
  target.settings = &settings_;
  target.open = [this](int* socket, void** tls, std::string* failure) {
    Connection c;
    if (!OpenConnection(&c, failure)) return false;
    *socket = c.socket;
    *tls = c.tls;
    return true;
  };
  RunHttpPoll(target, &poll_);
}

// ---- The kinds' judgement of a failure -------------------------------------------------------

}  // namespace

FailureDecision HttpLinkClassify(const OutcomeRules& rules, const SmsMessageRecord& message, int code, int /*fd*/) {
  if (code == kFinalRefusal) return FailureDecision::kReject;
  if (code == kLinkFailure) return FailureDecision::kRetry;
  const uint64_t attempts = static_cast<uint64_t>(std::max<int32_t>(message.RetryCount, 0)) + 1;
  return attempts > rules.retryLimit ? FailureDecision::kReject : FailureDecision::kRetry;
}

std::unique_ptr<Link> OpenHttpLink(ConnectionSeat& seat, HttpLinkRole role) {
  return std::make_unique<HttpLink>(seat, role);
}

std::string TemplateGetHead(const HttpSettings& settings, const std::string& hostText, const std::string& urlTemplate) {
  if (!settings.httpProxy.empty() && !settings.useSSL) {
    return "GET http://" + hostText + settings.rootURL + urlTemplate + " HTTP/1.1\r\nUser-Agent: " + kGatewayBanner +
           "\r\n";
  }
  return "GET " + settings.rootURL + urlTemplate + " HTTP/1.1\r\nUser-Agent: " + kGatewayBanner + "\r\nHost: " +
         hostText + "\r\n";
}

namespace {

LinkKind MakeKind(bool companion) {
  LinkKind kind;
  kind.prefix = companion ? kCompanionPrefix : kHttpPrefix;
  kind.networkLink = false;
  kind.open = [companion](ConnectionSeat& seat) -> std::unique_ptr<Link> {
    return OpenHttpLink(seat, companion ? HttpLinkRole::kCompanion : HttpLinkRole::kSmsc);
  };
  kind.classify = HttpLinkClassify;
  kind.localCopyMark = "(h)";
  return kind;
}

}  // namespace

const LinkKind& HttpLinkKind() {
  static const LinkKind kind = MakeKind(false);
  return kind;
}

const LinkKind& CompanionLinkKind() {
  static const LinkKind kind = MakeKind(true);
  return kind;
}

