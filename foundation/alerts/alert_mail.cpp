// Alert mail: the settings read at every alert, the ".RFC" mail files for the relay, and the
// SMTP dialogue (plain, STARTTLS or implicit TLS) with the reply reader.
//
// Subtle: the alert text is outside input (a peer's error text, a file name). Its line
// breaks all become CRLF and a line starting with "." gets a second one, so no text can end
// the message early and add SMTP commands; addresses holding control bytes are refused
// outright, since they would become header lines.
#include "foundation/alerts/alert_mail.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/alerts/alert_settings.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/text/date_text.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/state/gateway_state.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/base/line_escaping.h"
#include "foundation/mime/generated_mail_headers.h"
#include "foundation/mime/mime.h"
#include "foundation/mime/relay_mail_file.h"
#include "foundation/state/product_banner.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/text/text_helpers.h"
#include "foundation/http/tls/tls_session.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/net/tcp_socket.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr const char* kTag = "ReportEventToEMail";
constexpr size_t kReplyStartSize = 4096;
constexpr size_t kReplyCap = 1048575;
constexpr int64_t kWaitRoundNs = 10'000'000'000;
constexpr int kTlsReadAtLeast = 1024;
constexpr int kConnectSeconds = 20;
constexpr unsigned kReplyWaitSeconds = 15;
constexpr unsigned kTlsProbeGreetingSeconds = 3;
constexpr unsigned kStartTlsStepSeconds = 5;
constexpr unsigned kQuitWaitSeconds = 10;

struct AlertSettings {
  std::vector<std::string> recipients;
  std::string sender;
  std::string server;
  uint16_t port = 25;
  bool useTls = false;
  std::string user;
  std::string password;  // never logged
  const char* mailer = kGatewayBanner;  // the X-Mailer: the reporting program's name and version
};

const char* SubjectWord(int kind) {
  switch (kind) {
    case kEventError:
      return "ERROR";
    case kEventWarning:
      return "Warning";
    default:
      return "Information";
  }
}

bool MailSwitchOn(int kind) {
  switch (kind) {
    case kEventInformation:
      return ReadGatewaySetting(kAlertMailSendInfoSetting).Yes();
    case kEventError:
      return ReadGatewaySetting(kAlertMailSendErrorSetting).Yes();
    case kEventWarning:
      return ReadGatewaySetting(kAlertMailSendWarningSetting).Yes();
    default:
      return true;
  }
}

// Comma-separated addresses; blanks around an address are dropped, empty items skipped.
std::vector<std::string> SplitRecipients(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
  }
  return out;
}

// "AlertEMailSMTPPort": 0 (or empty) means 25; anything that is not a port is logged and
// also taken as 25.
uint16_t PortSetting(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() + text.size() && value > 0 && value <= 65535) return static_cast<uint16_t>(value);
  if (!text.empty() && !(end == text.c_str() + text.size() && value == 0)) {
    WriteDebugLogF(kTag, "AlertEMailSMTPPort %s is not a port; using 25", text.c_str());
  }
  return 25;
}

AlertSettings ReadAlertSettings() {
  AlertSettings settings;
  settings.recipients = SplitRecipients(ReadGatewaySetting(kAlertMailRecipientsSetting).text);
  settings.sender = ReadGatewaySetting(kAlertMailSenderSetting).text;
  if (settings.sender.empty()) {
    // The domain name, else the host name, else "sarvosms".
    settings.sender = "sarvosms@" + ReadGatewaySetting(OrlixDomainNameSetting()).text;
  }
  settings.server = ReadGatewaySetting(kAlertMailServerSetting).text;
  settings.port = PortSetting(ReadGatewaySetting(kAlertMailPortSetting).text);
  settings.useTls = ReadGatewaySetting(kAlertMailUseTlsSetting).Yes();
  settings.user = ReadGatewaySetting(kAlertMailUserSetting).text;
  settings.password = ReadGatewaySetting(kAlertMailPasswordSetting).text;
  return settings;
}

// The alert text as message lines: every line break (CRLF, CR or LF) becomes CRLF and a line
// beginning with "." gets another "." (SMTP transparency). Ends with CRLF.
std::string MessageBodyLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
      lineStart = true;
      continue;
    }
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  out += "\r\n";
  return out;
}

std::string DateLine() { return FormatLocalDateText() + " @ " + FormatLocalTimeText() + "\r\n"; }

// One mail file per recipient in the relay's outbound mail folder.
void WriteAlertMailFiles(const AlertSettings& settings, int kind, const std::string& body) {
  for (const std::string& recipient : settings.recipients) {
    RelayMailFile mail;
    if (!mail.Create()) {
      WriteDebugLogF(kTag, "Unable to create a mail file in %sORLIXOUT/ (error %d)",
                     ProgramDataDirectory().c_str(), errno);
      return;
    }
    mail.Header("To", recipient);
    mail.Header("X-ORLIX-RCPT-TO", recipient);
    mail.GeneratedHeaders();
    mail.Header("From", settings.sender);
    mail.Header("Subject", std::string(" SarvoSMS Alert - ") + SubjectWord(kind));
    mail.Text("\r\n");
    mail.Text(body);
    mail.Text(DateLine());
    if (!mail.Publish()) WriteDebugLogF(kTag, "Unable to store %s (error %d)", mail.Path().c_str(), errno);
  }
}

std::string HostNameForGreeting() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "sarvosms";
  return name;
}

// The connection of one dialogue: socket and TLS session, released on every way out.
class SmtpConnection {
 public:
  explicit SmtpConnection(int socket) : socket_(socket) {}
  ~SmtpConnection() {
    TlsFreeSession(session_);
    socket_.Reset();
  }
  SmtpConnection(const SmtpConnection&) = delete;
  SmtpConnection& operator=(const SmtpConnection&) = delete;

  int Socket() const { return socket_.Get(); }
  void* Session() const { return session_; }
  void SetSession(void* session) { session_ = session; }

  bool Send(const std::string& line) { return SendLine(socket_.Get(), session_, line.c_str()); }
  // Sends the line and waits for a positive reply; the stop flag never cuts an alert short.
  bool Command(const std::string& line, unsigned seconds) {
    return Send(line) && Reply(seconds);
  }
  bool Reply(unsigned seconds) {
    std::string reply;
    return WaitForSMTPReply(socket_.Get(), session_, &reply, seconds, true);
  }

 private:
  UniqueFd socket_;
  void* session_ = nullptr;
};

// Steps after the greeting: HELO/EHLO, AUTH LOGIN, the envelope, the message and QUIT.
void RunSmtpDialogue(SmtpConnection& smtp, const AlertSettings& settings, bool startTlsMode,
                     int kind, const std::string& body) {
  bool ready = startTlsMode || smtp.Reply(kReplyWaitSeconds);
  if (ready) {
    const char* hello = smtp.Session() != nullptr ? "EHLO " : "HELO ";
    const bool answered = smtp.Command(hello + HostNameForGreeting(), kReplyWaitSeconds);
    ready = answered || startTlsMode;  // after STARTTLS some servers refuse a second EHLO
  }
  if (ready && !settings.user.empty()) {
    // The AUTH lines are never logged: they carry the credentials.
    if (!smtp.Command("AUTH LOGIN", kReplyWaitSeconds) ||
        !smtp.Command(Base64EncodeString(settings.user), kReplyWaitSeconds) ||
        !smtp.Command(Base64EncodeString(settings.password), kReplyWaitSeconds)) {
      WriteDebugLog(kTag, "SMTP Authentication failed.  User name and/or password incorrect.");
      smtp.Send("QUIT");
      return;
    }
  }
  if (!ready || !smtp.Command("MAIL FROM:<" + settings.sender + ">", kReplyWaitSeconds)) {
    WriteDebugLogF(kTag, "SMTP Server rejected sender address:  %s", settings.sender.c_str());
    smtp.Send("QUIT");
    return;
  }
  for (const std::string& recipient : settings.recipients) {
    if (!smtp.Command("RCPT TO:<" + recipient + ">", kReplyWaitSeconds)) {
      WriteDebugLogF(kTag, "SMTP Server rejected recipient address:  %s", recipient.c_str());
      smtp.Send("QUIT");
      return;
    }
  }
  if (!smtp.Command("DATA", kReplyWaitSeconds)) {
    WriteDebugLog(kTag, "SMTP Server rejected message submission");
    smtp.Send("QUIT");
    return;
  }
  std::string allRecipients;
  for (const std::string& recipient : settings.recipients) {
    if (!allRecipients.empty()) allRecipients += ", ";
    allRecipients += recipient;
  }
  std::string message;
  message.reserve(body.size() + 512);
  message += "From: " + settings.sender + "\r\n";
  message += "To: " + allRecipients + "\r\n";
  for (const MailHeaderLine& header : GeneratedMailHeaders()) {
    message += std::string(header.name) + ": " + RemoveControlBytes(header.value) + "\r\n";
  }
  message += std::string("X-Mailer: ") + settings.mailer + "\r\n";
  message += std::string("Subject:  SarvoSMS Alert - ") + SubjectWord(kind) + "\r\n";
  message += "\r\n";
  message += body;
  message += DateLine();
  if (!SendData(smtp.Socket(), smtp.Session(), message.data(), static_cast<unsigned>(message.size())) ||
      !smtp.Command(".", kReplyWaitSeconds)) {
    WriteDebugLog(kTag, "SMTP Server rejected message");
    smtp.Send("QUIT");
    return;
  }
  smtp.Command("QUIT", kQuitWaitSeconds);
}

void SendAlertOverSmtp(const AlertSettings& settings, int kind, const std::string& body) {
  const unsigned port = settings.port;
  SmtpConnection smtp(IPV6OpenSocket(GetBindIPAddress(), 0));
  // Like every wait of the exchange, the connect keeps its own limit through a shutdown.
  if (smtp.Socket() < 0 || ConnectTcpSocket(smtp.Socket(), settings.server, settings.port,
                                            kConnectSeconds, ConnectStop::kIgnored) != 0) {
    WriteDebugLogF(kTag, "Unable to connect to SMTP server %s:%u", settings.server.c_str(), port);
    return;
  }
  SetTCPNoDelay(smtp.Socket());

  bool startTlsMode = false;
  if (settings.useTls) {
    // A server that does not greet within 3 s is taken to expect TLS at once.
    startTlsMode = smtp.Reply(kTlsProbeGreetingSeconds) &&
                   smtp.Command("EHLO " + HostNameForGreeting(), kStartTlsStepSeconds) &&
                   smtp.Command("STARTTLS", kStartTlsStepSeconds);
    std::string reason;
    void* session = TlsInitSession(smtp.Socket(), settings.server, TlsVerifyServerDefault(), &reason);
    if (session == nullptr) {
      WriteDebugLogF(kTag, "SSL Connection failed for SMTP server %s:%u (%s)", settings.server.c_str(), port,
                     reason.c_str());
      return;
    }
    smtp.SetSession(session);
  }
  RunSmtpDialogue(smtp, settings, startTlsMode, kind, body);
}

// Offset of the first complete line that begins with three digits and a blank, or npos.
size_t FinalReplyLine(const std::string& reply) {
  size_t start = 0;
  for (;;) {
    const size_t end = reply.find('\n', start);
    if (end == std::string::npos) return std::string::npos;
    if (end - start >= 4 && isdigit(static_cast<unsigned char>(reply[start])) &&
        isdigit(static_cast<unsigned char>(reply[start + 1])) &&
        isdigit(static_cast<unsigned char>(reply[start + 2])) && reply[start + 3] == ' ') {
      return start;
    }
    start = end + 1;
  }
}

bool StopRequested() { return GetShutdownFlag() != 0 || SleepStopRequested(); }

}  // namespace

bool WaitForSMTPReply(int socket, void* session, std::string* reply, unsigned idleSeconds,
                      bool ignoreStopFlag) {
  reply->clear();
  reply->reserve(kReplyStartSize);
  const bool useTls = TlsActive(session);
  Clock& clock = CurrentClock();
  const int64_t idleNs = static_cast<int64_t>(idleSeconds) * 1'000'000'000;
  int64_t lastData = clock.MonotonicNs();
  size_t finalLine = std::string::npos;
  while ((finalLine = FinalReplyLine(*reply)) == std::string::npos) {
    if (!ignoreStopFlag && StopRequested()) break;
    if (reply->size() > kReplyCap) break;
    const int64_t now = clock.MonotonicNs();
    if (now - lastData > idleNs) break;

    // One look at the socket: at most a wait round, at most what is left of the idle time.
    if (!useTls || TlsDataPending(session) <= 0) {
      int64_t slice = std::min(clock.PollSliceNs(), kWaitRoundNs);
      slice = std::min(slice, lastData + idleNs - now + 1'000'000);
      pollfd watch{socket, POLLIN, 0};
      const int ready = poll(&watch, 1, static_cast<int>(std::max<int64_t>(slice / 1'000'000, 1)));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) break;
      if (ready == 0) continue;
    }
    int waiting = 0;
    if (ioctl(socket, FIONREAD, &waiting) != 0) waiting = 0;
    if (useTls && waiting <= 0) waiting = TlsDataPending(session);
    if (waiting <= 0) break;  // readable with nothing to read: the peer closed
    if (useTls && waiting < kTlsReadAtLeast) waiting = kTlsReadAtLeast;
    const size_t room = kReplyCap + 1 - std::min(reply->size(), kReplyCap);
    const size_t want = std::min(static_cast<size_t>(waiting), room);
    const size_t held = reply->size();
    if (reply->capacity() < held + want) reply->reserve(std::max(reply->capacity() * 3 / 2, held + want + 16));
    reply->resize(held + want);
    const int n = useTls ? TlsRecv(session, reply->data() + held, static_cast<int>(want))
                         : static_cast<int>(recv(socket, reply->data() + held, want, 0));
    if (n <= 0) {
      reply->resize(held);
      if (n < 0 && errno == EINTR && !useTls) continue;
      // A TLS record without application data (a session ticket): nothing to read yet.
      if (n < 0 && useTls && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      break;
    }
    reply->resize(held + static_cast<size_t>(n));
    std::replace(reply->begin() + static_cast<std::ptrdiff_t>(held), reply->end(), '\0', ' ');
    lastData = clock.MonotonicNs();
  }
  if (finalLine == std::string::npos) return false;
  const char code = (*reply)[finalLine];
  return code == '2' || code == '3' || code == '0';
}

void ReportEventToEMail(int kind, const char* text) { ReportEventToEMailFrom(kGatewayBanner, kind, text); }

void ReportEventToEMailFrom(const char* program, int kind, const char* text) {
  AlertSettings settings = ReadAlertSettings();
  if (program != nullptr) settings.mailer = program;
  if (settings.recipients.empty() || !MailSwitchOn(kind)) return;
  bool headerSafe = !ContainsControlByte(settings.sender);
  for (const std::string& recipient : settings.recipients) {
    headerSafe = headerSafe && !ContainsControlByte(recipient);
  }
  if (!headerSafe) {
    WriteDebugLog(kTag, "Alert not sent:  a sender or recipient address holds a line break or control byte");
    return;
  }
  const std::string body = MessageBodyLines(text != nullptr ? text : "");
  if (settings.server.empty()) {
    WriteAlertMailFiles(settings, kind, body);
  } else {
    SendAlertOverSmtp(settings, kind, body);
  }
}
