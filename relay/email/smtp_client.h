// The relay's SMTP client: one conversation shared by the outbound e-mail thread, the MM4
// acknowledgement workers, the MM4 output of the route workers and anyone else that sends
// mail, plus the three readers of what a mail server or client sends (SMTP replies, one
// POP3/command line, data ending with a line holding a single full stop).
//
// Subtle: message data always leaves dot-stuffed (each line beginning with '.' gets one more),
// with bare CR or LF sent as CR LF, and without the "X-ORLIX..." envelope lines of the header
// block: those carry envelope recipients (Bcc) and route credentials that no receiving server
// may see. The AUTH LOGIN values are never logged; "Username" and "Password" stand in their
// place. Every wait runs on the installed clock and ends on the stop flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Reply readers -----------------------------------------------------------------------------

// Reads one SMTP reply into *reply (NUL bytes stored as blanks). Continuation lines
// ("250-...") wait for the final line ("250 ..."); a line ends at CR LF, or at LF when the
// text holds no CR LF. Ends when the final line arrived, after timeoutSeconds of silence, when
// the peer closed, at 1 MB, or on the stop flag. True when the final line begins with '2',
// '3' or '0'. With a TLS session (tls non-null) the bytes come through it.
bool WaitForResponseSMTP(int socket, void* tls, std::string* reply, unsigned timeoutSeconds);

// Reads until the text holds a line end (CR LF or a lone LF) anywhere: a command received by
// the relay's SMTP and POP3 servers, or a single-line POP3 reply. True when the line end
// arrived. Same waits and limits as WaitForResponseSMTP.
bool WaitForResponsePOP3(int socket, void* tls, std::string* reply, unsigned timeoutSeconds);

// Reads data that ends with a line holding a single '.' (CR LF "." CR LF or LF "." LF, looked
// for in the last 517 bytes only). On success *text holds the bytes before the terminator (the
// line end before the dot is not part of it) and the result is true. Data beyond the keep
// limit (the larger of [ORLIX] "MMSMessageSizeLimit" and 32 MB) plus 16 KB is read to its end
// but not kept: later bytes overwrite the tail. With replyMode (POP3 replies) a text beginning
// with '-' ends at its line end and the result is false (a "-ERR" reply). Dot-stuffing is left
// in place: see RemoveDotStuffing.
bool WaitForResponseMultiLinePOP3(int socket, void* tls, std::string* text, unsigned timeoutSeconds,
                                  bool replyMode);

// The keep limit of WaitForResponseMultiLinePOP3 in bytes.
size_t MultiLineKeepLimit();
// The same reader with its own keep limit (for callers with a smaller one, and tests). With
// overlong given, data beyond the keep limit is not read on: the result is false at once and
// *overlong is set, so the caller can end the session instead of reading an endless reply.
bool WaitForResponseMultiLinePOP3(int socket, void* tls, std::string* text, unsigned timeoutSeconds, bool replyMode,
                                  size_t keepLimit, bool* overlong = nullptr);

// ---- Message data --------------------------------------------------------------------------------

// Turns message bytes into SMTP/POP3 wire form as they stream past: every line end (CR LF,
// bare CR, bare LF) becomes CR LF, each line beginning with '.' gets another '.', and (with
// stripEnvelope) header lines of the leading header block whose name begins "X-ORLIX" (case
// ignored, continuation lines included) are dropped. The terminator is not added.
class SmtpDataEncoder {
 public:
  explicit SmtpDataEncoder(bool stripEnvelope = true) : stripEnvelope_(stripEnvelope) {}
  // Appends the wire form of the next piece of the message to *out.
  void Add(std::string_view piece, std::string* out);
  // Completes the last line (a CR LF when the message did not end with a line end).
  void Finish(std::string* out);

 private:
  void Emit(char c, std::string* out);
  void EndLine(std::string* out);

  bool stripEnvelope_;
  bool inHeader_ = true;
  bool lineStart_ = true;
  bool pendingCr_ = false;
  bool lineEmpty_ = true;
  bool skippingHeader_ = false;  // the current header (with its continuations) is dropped
  bool deciding_ = false;        // the start of a header line is held until its name is known
  std::string held_;
};

// The whole message in wire form (SmtpDataEncoder over all of it, then Finish).
std::string EncodeSmtpData(std::string_view message, bool stripEnvelope = true);

// Removes one leading '.' from every line of received data (the reverse of dot-stuffing).
std::string RemoveDotStuffing(std::string_view data);

// ---- The conversation --------------------------------------------------------------------------

// The users of the conversation; each has its own fixed choices (SmtpClientChoicesFor).
enum class SmtpClientUser {
  kOutboundServer,  // outbound e-mail through a chosen server
  kOutboundDirect,  // outbound e-mail straight to the recipient's mail exchanger
  kMm4Ack,          // MM4 acknowledgements (connection kept)
  kMm4Output,       // MM4 output of the route workers (connection kept when asked)
  kAlert,           // the alert mailer
};

struct SmtpClientChoices {
  std::string tag;                // debug-log tag of every command and reply line
  std::string helloName;          // the name after EHLO or HELO
  bool ehlo = false;              // EHLO (else HELO)
  bool ehloInsideTlsOnly = false; // alert mailer: EHLO inside TLS, HELO otherwise
  bool tls = false;               // TLS start before the greeting
  unsigned greetingSeconds = 30;
  unsigned replySeconds = 120;
  bool keepConnection = false;    // after delivery: RSET and keep (else QUIT and close)
  bool noDelay = false;           // TCP_NODELAY after connecting
  std::string user;               // AUTH LOGIN when not empty
  std::string password;           // never logged
};

// The table of choices for a user: names from the relay's host-name getters, EHLO only with a
// user name (HELO always for direct delivery and MM4 output), TLS as the caller asks (never
// for direct delivery and MM4), waits as each user needs.
SmtpClientChoices SmtpClientChoicesFor(SmtpClientUser user, const std::string& userName,
                                       const std::string& password, bool tls);

// The step of the conversation that failed.
enum class SmtpStep { kNone, kConnect, kTls, kGreeting, kHello, kAuth, kMailFrom, kRcptTo, kData, kEndOfData };

enum class SmtpResult {
  kDelivered,
  kTemporary,  // try again later
  kPermanent,  // a '5' reply to MAIL FROM, RCPT TO, DATA or the end of data
};

struct SmtpOutcome {
  SmtpResult result = SmtpResult::kTemporary;
  SmtpStep failedStep = SmtpStep::kNone;
  std::string reply;  // the reply text of the failed step (or of the end of data)
};

// One connection to a mail server: socket, TLS session and the state of the conversation.
// Closing frees the TLS session first, then the socket. A kept connection (MM4) sends its
// next message over the same connection and TLS state.
class SmtpClientConnection {
 public:
  SmtpClientConnection() = default;
  ~SmtpClientConnection();
  SmtpClientConnection(const SmtpClientConnection&) = delete;
  SmtpClientConnection& operator=(const SmtpClientConnection&) = delete;

  // Connects (at most connectSeconds per address, ending on the stop flag) and runs the TLS
  // start, greeting, EHLO/HELO and AUTH LOGIN by the choices. server is the host name or
  // address (also the name checked against the TLS certificate). False with the failed step
  // in *outcome; the connection is then closed. A TLS start without a session logs "SSL
  // Connection failed for SMTP server (%s)".
  bool Open(const std::string& server, uint16_t port, const SmtpClientChoices& choices, SmtpOutcome* outcome,
            int connectSeconds = 30);

  // MAIL FROM, one RCPT TO per recipient, DATA, the message (encoded by SmtpDataEncoder) and
  // the end of data. The message is a whole buffer, or a file read from its start.
  SmtpOutcome SendMessage(const std::string& from, const std::vector<std::string>& recipients,
                          std::string_view message);
  SmtpOutcome SendMessageFile(const std::string& from, const std::vector<std::string>& recipients, int fd);

  // After a delivered message: "QUIT" (10 s wait, then close) or "RSET" (10 s wait; the
  // connection stays open when the reply is positive, else it is closed). Quit is safe on a
  // closed connection.
  void Quit();
  bool Reset();
  void Close();

  // Takes over a connection this class opened earlier with these choices and handed out with
  // Release (a route worker keeps it between batches); what it held before is closed first.
  void Adopt(int socket, void* tls, const std::string& server, const SmtpClientChoices& choices);
  // Hands the connection (socket -1 when none) and its TLS session to the caller unclosed.
  void Release(int* socket, void** tls);

  bool IsOpen() const { return socket_ >= 0; }
  int Socket() const { return socket_; }
  void* Tls() const { return tls_; }
  const std::string& Server() const { return server_; }
  const SmtpClientChoices& Choices() const { return choices_; }

 private:
  bool Command(const std::string& line, const char* logged, unsigned seconds, std::string* reply);
  bool Reply(unsigned seconds, std::string* reply);
  bool SendLogged(const std::string& line, const char* logged);
  bool StartTls(SmtpOutcome* outcome, bool* startTlsForm);
  SmtpOutcome Envelope(const std::string& from, const std::vector<std::string>& recipients);
  SmtpOutcome EndOfData();

  int socket_ = -1;
  void* tls_ = nullptr;
  std::string server_;
  SmtpClientChoices choices_;
};

// Whether a failed step's reply makes the refusal permanent: the step is MAIL FROM, RCPT TO,
// DATA or the end of data and the reply text begins with '5'.
bool IsPermanentSmtpRefusal(SmtpStep step, std::string_view reply);
