// The client conversation: TLS start, greeting, EHLO/HELO, AUTH LOGIN, one transaction per
// message, and QUIT or RSET; plus the wire form of message data.
#include "relay/email/smtp_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/mime/mime.h"
#include "platform/net/tcp_socket.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_getters.h"

namespace {

constexpr unsigned kTlsProbeGreetingSeconds = 3;
constexpr unsigned kStartTlsStepSeconds = 5;
constexpr unsigned kQuitWaitSeconds = 10;
constexpr size_t kFilePiece = 16384;

bool IsEnvelopeName(std::string_view line) {
  static constexpr std::string_view kPrefix = "X-ORLIX";
  if (line.size() < kPrefix.size()) return false;
  for (size_t i = 0; i < kPrefix.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(line[i])) != kPrefix[i]) return false;
  }
  return true;
}

std::string ComputerHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') return "sarvosms";
  return name;
}

}  // namespace

// ---- Message data --------------------------------------------------------------------------------

void SmtpDataEncoder::EndLine(std::string* out) {
  if (deciding_) {
    // A short header line: its whole name is known now.
    skippingHeader_ = IsEnvelopeName(held_);
    if (!skippingHeader_) {
      if (!held_.empty() && held_[0] == '.') out->push_back('.');
      out->append(held_);
    }
    held_.clear();
    deciding_ = false;
  }
  if (inHeader_ && lineEmpty_) {
    inHeader_ = false;  // the empty line after the header block
    skippingHeader_ = false;
  }
  if (!(inHeader_ && skippingHeader_)) out->append("\r\n");
  lineStart_ = true;
  lineEmpty_ = true;
}

void SmtpDataEncoder::Emit(char c, std::string* out) {
  if (lineStart_) {
    lineStart_ = false;
    lineEmpty_ = false;
    if (inHeader_ && stripEnvelope_) {
      if (c == ' ' || c == '\t') {
        // A continuation line follows the decision about its header.
        if (skippingHeader_) return;
      } else {
        skippingHeader_ = false;
        deciding_ = true;
        held_.assign(1, c);
        return;
      }
    }
    if (c == '.') out->push_back('.');
    out->push_back(c);
    return;
  }
  if (deciding_) {
    held_.push_back(c);
    if (held_.size() >= 7) {
      skippingHeader_ = IsEnvelopeName(held_);
      if (!skippingHeader_) {
        if (held_[0] == '.') out->push_back('.');
        out->append(held_);
      }
      held_.clear();
      deciding_ = false;
    }
    return;
  }
  if (inHeader_ && skippingHeader_) return;
  out->push_back(c);
}

void SmtpDataEncoder::Add(std::string_view piece, std::string* out) {
  out->reserve(out->size() + piece.size() + piece.size() / 32 + 8);
  for (const char c : piece) {
    if (pendingCr_) {
      pendingCr_ = false;
      if (c == '\n') continue;  // the LF of a CR LF already ended the line
    }
    if (c == '\r') {
      EndLine(out);
      pendingCr_ = true;
    } else if (c == '\n') {
      EndLine(out);
    } else {
      Emit(c, out);
    }
  }
}

void SmtpDataEncoder::Finish(std::string* out) {
  if (!lineStart_ || deciding_) EndLine(out);
}

std::string EncodeSmtpData(std::string_view message, bool stripEnvelope) {
  SmtpDataEncoder encoder(stripEnvelope);
  std::string out;
  encoder.Add(message, &out);
  encoder.Finish(&out);
  return out;
}

std::string RemoveDotStuffing(std::string_view data) {
  std::string out;
  out.reserve(data.size());
  bool lineStart = true;
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (lineStart && c == '.') {
      lineStart = false;
      continue;  // the stuffed dot (a lone "." line cannot reach here: it ended the data)
    }
    lineStart = c == '\n';
    out.push_back(c);
  }
  return out;
}

// ---- Choices ---------------------------------------------------------------------------------------

SmtpClientChoices SmtpClientChoicesFor(SmtpClientUser user, const std::string& userName,
                                       const std::string& password, bool tls) {
  SmtpClientChoices choices;
  choices.user = userName;
  choices.password = password;
  switch (user) {
    case SmtpClientUser::kOutboundServer:
      choices.tag = "ThreadRouteSMTPOut";
      choices.helloName = GetSMTPHostName();
      choices.ehlo = !userName.empty();
      choices.tls = tls;
      choices.greetingSeconds = 30;
      break;
    case SmtpClientUser::kOutboundDirect:
      choices.tag = "ThreadRouteSMTPOut";
      choices.helloName = GetSMTPHostName();
      choices.greetingSeconds = 120;
      choices.user.clear();
      choices.password.clear();
      break;
    case SmtpClientUser::kMm4Ack:
      choices.tag = "ThreadMM4AckOut";
      choices.helloName = GetMMSHostName();
      choices.ehlo = !userName.empty();
      choices.greetingSeconds = 30;
      choices.keepConnection = true;
      choices.noDelay = true;
      break;
    case SmtpClientUser::kMm4Output:
      choices.tag = "MM4Out";
      choices.helloName = GetSMTPHostName();
      choices.greetingSeconds = 300;
      choices.noDelay = true;
      break;
    case SmtpClientUser::kAlert:
      choices.tag = "ReportEventToEMail";
      choices.helloName = ComputerHostName();
      choices.ehloInsideTlsOnly = true;
      choices.tls = tls;
      choices.greetingSeconds = 15;
      choices.replySeconds = 15;
      break;
  }
  return choices;
}

bool IsPermanentSmtpRefusal(SmtpStep step, std::string_view reply) {
  const bool refusable = step == SmtpStep::kMailFrom || step == SmtpStep::kRcptTo || step == SmtpStep::kData ||
                         step == SmtpStep::kEndOfData;
  return refusable && !reply.empty() && reply[0] == '5';
}

// ---- The conversation --------------------------------------------------------------------------

SmtpClientConnection::~SmtpClientConnection() { Close(); }

void SmtpClientConnection::Close() {
  if (tls_ != nullptr) {
    TlsFreeSession(tls_);
    tls_ = nullptr;
  }
  if (socket_ >= 0) {
    close(socket_);
    socket_ = -1;
  }
}

bool SmtpClientConnection::SendLogged(const std::string& line, const char* logged) {
  WriteDebugLog(choices_.tag.c_str(), logged != nullptr ? logged : EscapeLineValue(line).c_str());
  return SendLine(socket_, tls_, line.c_str());
}

bool SmtpClientConnection::Reply(unsigned seconds, std::string* reply) {
  const bool positive = WaitForResponseSMTP(socket_, tls_, reply, seconds);
  if (!reply->empty()) WriteDebugLog(choices_.tag.c_str(), EscapeLineValue(*reply).c_str());
  return positive;
}

bool SmtpClientConnection::Command(const std::string& line, const char* logged, unsigned seconds,
                                   std::string* reply) {
  reply->clear();
  return SendLogged(line, logged) && Reply(seconds, reply);
}

bool SmtpClientConnection::StartTls(SmtpOutcome* outcome, bool* startTlsForm) {
  // A server that greets within 3 s and accepts STARTTLS is spoken to with STARTTLS; any
  // other gets TLS at once (a server that expects TLS from the first byte stays silent).
  std::string reply;
  const char* hello = choices_.ehlo || choices_.ehloInsideTlsOnly ? "EHLO " : "HELO ";
  *startTlsForm = Reply(kTlsProbeGreetingSeconds, &reply) &&
                  Command(hello + choices_.helloName, nullptr, kStartTlsStepSeconds, &reply) &&
                  Command("STARTTLS", nullptr, kStartTlsStepSeconds, &reply);
  std::string reason;
  tls_ = TlsInitSession(socket_, server_, TlsVerifyServerDefault(), &reason);
  if (tls_ == nullptr) {
    WriteDebugLogF(choices_.tag.c_str(), "SSL Connection failed for SMTP server (%s)", server_.c_str());
    if (!reason.empty()) WriteDebugLog(choices_.tag.c_str(), EscapeLineValue(reason).c_str());
    outcome->failedStep = SmtpStep::kTls;
    outcome->reply = reason;
    return false;
  }
  return true;
}

bool SmtpClientConnection::Open(const std::string& server, uint16_t port, const SmtpClientChoices& choices,
                                SmtpOutcome* outcome, int connectSeconds) {
  Close();
  server_ = server;
  choices_ = choices;
  *outcome = SmtpOutcome();
  auto fail = [&](SmtpStep step, const std::string& reply) {
    outcome->result = SmtpResult::kTemporary;
    outcome->failedStep = step;
    outcome->reply = reply;
    Close();
    return false;
  };
  socket_ = IPV6OpenSocket(GetBindIPAddress(), 0);
  if (socket_ < 0 || ConnectTcpSocket(socket_, server, port, connectSeconds) != 0) {
    WriteDebugLogF(choices_.tag.c_str(), "Unable to connect to SMTP server %s:%u", EscapeLineValue(server).c_str(),
                   static_cast<unsigned>(port));
    return fail(SmtpStep::kConnect, "");
  }
  if (choices_.noDelay) SetTCPNoDelay(socket_);

  bool startTlsForm = false;
  if (choices_.tls && !StartTls(outcome, &startTlsForm)) return fail(SmtpStep::kTls, outcome->reply);

  std::string reply;
  if (!startTlsForm && !Reply(choices_.greetingSeconds, &reply)) return fail(SmtpStep::kGreeting, reply);

  const bool ehlo = choices_.ehloInsideTlsOnly ? tls_ != nullptr : choices_.ehlo;
  if (!Command((ehlo ? "EHLO " : "HELO ") + choices_.helloName, nullptr, choices_.replySeconds, &reply)) {
    return fail(SmtpStep::kHello, reply);
  }
  if (!choices_.user.empty()) {
    // The encoded values carry the credentials: the log names them only.
    if (!Command("AUTH LOGIN", nullptr, choices_.replySeconds, &reply) ||
        !Command(Base64EncodeString(choices_.user), "Username", choices_.replySeconds, &reply) ||
        !Command(Base64EncodeString(choices_.password), "Password", choices_.replySeconds, &reply)) {
      WriteDebugLog(choices_.tag.c_str(), "SMTP Authentication failed.  User name and/or password incorrect.");
      return fail(SmtpStep::kAuth, reply);
    }
  }
  return true;
}

SmtpOutcome SmtpClientConnection::Envelope(const std::string& from, const std::vector<std::string>& recipients) {
  SmtpOutcome outcome;
  auto refuse = [&](SmtpStep step, std::string reply) {
    outcome.failedStep = step;
    outcome.reply = std::move(reply);
    outcome.result = IsPermanentSmtpRefusal(step, outcome.reply) ? SmtpResult::kPermanent : SmtpResult::kTemporary;
    return outcome;
  };
  if (!IsOpen()) return refuse(SmtpStep::kConnect, "");
  std::string reply;
  // An address holding a line break would add a command of its own.
  if (ContainsControlByte(from)) return refuse(SmtpStep::kMailFrom, "550 sender address holds a control byte");
  if (!Command("MAIL FROM:<" + from + ">", nullptr, choices_.replySeconds, &reply)) {
    WriteDebugLog(choices_.tag.c_str(), "Sender rejected");
    return refuse(SmtpStep::kMailFrom, reply);
  }
  if (recipients.empty()) return refuse(SmtpStep::kRcptTo, "");
  for (const std::string& recipient : recipients) {
    if (ContainsControlByte(recipient)) return refuse(SmtpStep::kRcptTo, "550 recipient address holds a control byte");
    if (!Command("RCPT TO:<" + recipient + ">", nullptr, choices_.replySeconds, &reply)) {
      WriteDebugLog(choices_.tag.c_str(), "Recipient rejected");
      return refuse(SmtpStep::kRcptTo, reply);
    }
  }
  if (!Command("DATA", nullptr, choices_.replySeconds, &reply)) return refuse(SmtpStep::kData, reply);
  outcome.result = SmtpResult::kDelivered;
  return outcome;
}

SmtpOutcome SmtpClientConnection::EndOfData() {
  SmtpOutcome outcome;
  std::string reply;
  // The data always ends with CR LF, so the line "." completes the terminator.
  if (!Command(".", nullptr, choices_.replySeconds, &reply)) {
    outcome.failedStep = SmtpStep::kEndOfData;
    outcome.result = IsPermanentSmtpRefusal(SmtpStep::kEndOfData, reply) ? SmtpResult::kPermanent
                                                                          : SmtpResult::kTemporary;
  } else {
    outcome.result = SmtpResult::kDelivered;
  }
  outcome.reply = reply;
  return outcome;
}

SmtpOutcome SmtpClientConnection::SendMessage(const std::string& from, const std::vector<std::string>& recipients,
                                              std::string_view message) {
  SmtpOutcome outcome = Envelope(from, recipients);
  if (outcome.result != SmtpResult::kDelivered) return outcome;
  const std::string wire = EncodeSmtpData(message);
  if (!SendData(socket_, tls_, wire.data(), static_cast<unsigned>(wire.size()))) {
    outcome.result = SmtpResult::kTemporary;
    outcome.failedStep = SmtpStep::kEndOfData;
    return outcome;
  }
  return EndOfData();
}

SmtpOutcome SmtpClientConnection::SendMessageFile(const std::string& from, const std::vector<std::string>& recipients,
                                                  int fd) {
  SmtpOutcome outcome = Envelope(from, recipients);
  if (outcome.result != SmtpResult::kDelivered) return outcome;
  SmtpDataEncoder encoder;
  std::string piece(kFilePiece, '\0');
  std::string wire;
  off_t offset = 0;
  for (;;) {
    const ssize_t n = pread(fd, piece.data(), piece.size(), offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      WriteDebugLogF(choices_.tag.c_str(), "Unable to read the message file (error %d)", errno);
      outcome.result = SmtpResult::kTemporary;
      outcome.failedStep = SmtpStep::kEndOfData;
      return outcome;  // the server never sees an end of data: the transaction is dropped
    }
    wire.clear();
    if (n == 0) {
      encoder.Finish(&wire);
    } else {
      offset += n;
      encoder.Add(std::string_view(piece.data(), static_cast<size_t>(n)), &wire);
    }
    if (!wire.empty() && !SendData(socket_, tls_, wire.data(), static_cast<unsigned>(wire.size()))) {
      outcome.result = SmtpResult::kTemporary;
      outcome.failedStep = SmtpStep::kEndOfData;
      return outcome;
    }
    if (n == 0) break;
  }
  return EndOfData();
}

void SmtpClientConnection::Quit() {
  if (!IsOpen()) return;
  std::string reply;
  Command("QUIT", nullptr, kQuitWaitSeconds, &reply);
  Close();
}

bool SmtpClientConnection::Reset() {
  if (!IsOpen()) return false;
  std::string reply;
  if (Command("RSET", nullptr, kQuitWaitSeconds, &reply)) return true;
  Close();
  return false;
}

void SmtpClientConnection::Adopt(int socket, void* tls, const std::string& server, const SmtpClientChoices& choices) {
  Close();
  socket_ = socket;
  tls_ = tls;
  server_ = server;
  choices_ = choices;
}

void SmtpClientConnection::Release(int* socket, void** tls) {
  *socket = socket_;
  *tls = tls_;
  socket_ = -1;
  tls_ = nullptr;
}
