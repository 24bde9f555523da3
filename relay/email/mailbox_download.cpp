/*
 * Polls one mailbox per thread over IMAP or POP3 and hands each fetched message on for processing,
 * deleting it from the server unless the outcome is kKeep. The thread loop reads the settings,
 * connects, runs one session, closes the socket and waits before the next round. An IMAP session
 * stays open, alternating between a check for messages and an IDLE wait, while a POP3 session
 * empties the mailbox once and quits. IMAP replies are gathered by one bounded collector. Threads
 * share the IMAP tag counter and the message handler; the overlong flag belongs to each thread and
 * stops further commands once a reply was refused.
 */
#include "relay/email/mailbox_download.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/log/repeat_limit.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/relay/mail/relay_mail_intake_settings.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "relay/email/downloaded_mail.h"
#include "relay/email/mail_queue.h"
#include "relay/email/smtp_client.h"

namespace {

// Shared by the sessions of all mailbox threads, so a tag number is not tied to one connection.
// The count starts at 0 and is raised before use, which makes the first tag A0001.
std::atomic<unsigned> g_imapTag{0};
std::atomic<DownloadedMailHandler> g_handler{nullptr};

// Envelope headers are renamed before the message reaches either receiver, so both see the same
// text. The handler is loaded once: the null test and the call then use the same pointer even if
// another thread changes it in between.
DownloadedMailOutcome HandOver(std::string_view message, int kind) {
  const std::string safe = RenameEnvelopeHeaders(message);
  const DownloadedMailHandler handler = g_handler.load();
  return handler != nullptr ? handler(safe, kind) : ProcessDownloadedEMail(safe, kind);
}

// Four digits are the minimum width, not a limit: 7 gives "A0007 " and 12345 gives "A12345 ". The
// trailing space is part of the tag text, so a search for "A1000 " does not match inside "A10000
// ".
std::string TagText(unsigned tag) {
  char text[32];
  snprintf(text, sizeof(text), "A%04u ", tag);
  return text;
}

bool SendBytes(int socket, void* tls, std::string_view bytes) {
  return SendData(socket, tls, bytes.data(), static_cast<unsigned>(bytes.size()));
}

// Waits up to ms for something to read (pending TLS data counts): 1 readable, 0 not yet,
// -1 error.
int WaitReadable(int socket, void* tls, unsigned ms) {
  // Bytes the TLS layer has already taken off the socket no longer make the socket readable.
  // Without this test the wait could run its full time while the rest of a reply lies ready in the
  // session.
  if (tls != nullptr && TlsActive(tls) && TlsDataPending(tls) > 0) return 1;
  return WaitSocketReadable(socket, ms);
}

int ReadSome(int socket, void* tls, char* buffer, int size) {
  if (tls != nullptr && TlsActive(tls)) return TlsRecv(tls, buffer, size);
  return static_cast<int>(recv(socket, buffer, static_cast<size_t>(size), 0));
}

// Room for the lines around a literal: a reply may be this much longer than the size limit.
constexpr size_t kReplyLineRoom = 65536;

// The longest message taken from a mailbox server, in bytes.
size_t MailboxDownloadLimit() {
  // The setting counts units of 1024 bytes: 10240 allows 10,485,760 bytes. The reply bound adds
  // kReplyLineRoom to that, giving 10,551,296.
  return static_cast<size_t>(ReadGatewaySetting(kMailboxDownloadSizeLimitSetting).number) * 1024;
}

// Set when a reply of this thread's session went over the size limit (each download session
// runs on a thread of its own): the session then sends nothing more.
thread_local bool t_overlong = false;

// A reply over the size limit ends the session: the connection is shut, and nothing on the
// server is touched. The message stays on the server and is refused again at every poll, so
// the line says so once a minute, with the count of the refusals in between.
void EndOverlongSession(int socket, const char* tag, size_t limit) {
  static RepeatLimit lines;
  unsigned heldBack = 0;
  if (lines.Allow(&heldBack)) {
    WriteDebugLogF(tag,
                   "Reply from the mailbox server is longer than %zu bytes: session ended, mailbox left as it is%s",
                   limit, HeldBackNote(heldBack).c_str());
  }
  // The flag tells the callers up the stack to send nothing more, neither a delete nor a LOGOUT.
  // The socket is only shut down here; its descriptor is still owned by
  // ThreadProcessEMailDownload, which closes it.
  t_overlong = true;
  shutdown(socket, SHUT_RDWR);
}

// Collects server output into *text until done(text) says so. False when the limits pass,
// the stop flag is set, the connection closes first or the reply grows beyond the size
// limit (which ends the session).
template <typename Done>
bool Collect(int socket, void* tls, std::string* text, unsigned readyMs, int64_t idleMs, int64_t totalMs,
             const char* tag, Done done) {
  // The limit is read once per reply, so a change of the setting takes effect with the next reply,
  // not in the middle of one.
  const size_t limit = MailboxDownloadLimit() + kReplyLineRoom;
  const int64_t start = MonotonicMs();
  int64_t lastData = start;
  unsigned emptyReads = 0;
  for (;;) {
    // Tested before any wait, so text that completes the reply returns at once, even when the stop
    // flag is set or a time limit has just passed.
    if (done(*text)) return true;
    if (SleepStopRequested()) return false;
    const int64_t now = MonotonicMs();
    // Two limits apply: idleMs since the last data and totalMs since the start, so a server that
    // trickles bytes cannot hold the thread forever. Both, like the stop flag, are looked at
    // between waits and can therefore be noticed up to readyMs late.
    if (now - lastData > idleMs || now - start > totalMs) return false;
    const int ready = WaitReadable(socket, tls, readyMs);
    if (ready < 0) return false;
    if (ready == 0) continue;
    char buffer[4096];
    const int got = ReadSome(socket, tls, buffer, sizeof(buffer));
    // A TLS record without application data (a session ticket) reads as nothing yet; many
    // in a row mean a broken session.
    if (got < 0 && tls != nullptr && IsSocketConnected(socket) && ++emptyReads < 100) continue;
    // Zero is an orderly close. A negative result gets here on a plain socket, on a lost
    // connection, or as the hundredth empty TLS read in a row.
    if (got <= 0) {
      WriteDebugLog(tag, "IMAP connection closed by server");
      return false;
    }
    // A NUL becomes a blank instead of being dropped. The text is later searched as a C string,
    // which would end at a NUL, and the byte count must stay the same because LiteralOf cuts by
    // the length the server announced.
    for (int i = 0; i < got; ++i) text->push_back(buffer[i] == '\0' ? ' ' : buffer[i]);
    // Checked before done sees the new bytes, so a reply over the limit is refused even when this
    // read completed it.
    if (text->size() > limit) {
      EndOverlongSession(socket, tag, limit);
      return false;
    }
    // Logs once, on the read that crosses 65,536 bytes: going from 65,000 to 69,096 writes the
    // line, and the next read starts above the mark and does not.
    if (text->size() >= 65536 && text->size() - static_cast<size_t>(got) < 65536) {
      WriteDebugLogF(tag, "Buffer Size = %zu", text->size());
    }
    lastData = MonotonicMs();
    emptyReads = 0;
  }
}

// Position of the tagged line's status text when the tagged line is complete, else npos.
size_t TaggedStatus(const std::string& text, const std::string& tagText) {
  // Only the tail is searched, because this runs after every read and a long message would
  // otherwise be scanned from the start each time. With "A0007 " (6 characters) and 10,000 bytes
  // of text the search begins at 9,482.
  size_t from = text.size() > 512 + tagText.size() ? text.size() - 512 - tagText.size() : 0;
  for (;;) {
    const size_t at = text.find(tagText, from);
    if (at == std::string::npos) return std::string::npos;
    // The tag counts only at the start of the text or after a control character such as a line
    // feed. Its line must also have ended, or the status word might be only partly received.
    if (at == 0 || static_cast<unsigned char>(text[at - 1]) < 0x20) {
      if (text.find('\n', at) == std::string::npos) return std::string::npos;
      return at + tagText.size();
    }
    from = at + 1;
  }
}

void LogLines(const char* tag, const std::string& text) { WriteDebugLog(tag, text.c_str()); }

// The UIDs named in a FETCH reply.
std::vector<unsigned long> ReplyUids(const std::string& reply) {
  // "* 3 FETCH (UID 57)" yields 57. The word after "UID" must begin with a digit, so a closing
  // line such as "A0003 OK UID FETCH completed" adds nothing.
  std::vector<unsigned long> uids;
  size_t at = 0;
  while (const char* found = FindNoCase(reply.c_str() + at, "UID")) {
    const char* p = SkipBlanks(found + 3);
    std::string word;
    while (isalnum(static_cast<unsigned char>(*p))) word += *p++;
    at = static_cast<size_t>(found - reply.c_str()) + 3;
    if (!word.empty() && isdigit(static_cast<unsigned char>(word[0]))) uids.push_back(strtoul(word.c_str(), nullptr, 10));
  }
  return uids;
}

// The message of a "UID FETCH ... BODY[]" reply: the literal after '{n}' CR LF, cut at n.
bool LiteralOf(const std::string& reply, std::string* message) {
  const size_t open = reply.find('{');
  if (open == std::string::npos) return false;
  const size_t close = reply.find('}', open);
  if (close == std::string::npos) return false;
  // For "BODY[] {1200}" the number is read right behind the brace and stops at '}'. The message
  // then starts after the line end, and the closing ")" and the tagged line fall outside the 1200
  // bytes.
  const unsigned long length = strtoul(reply.c_str() + open + 1, nullptr, 10);
  size_t begin = close + 1;
  if (begin < reply.size() && reply[begin] == '\r') ++begin;
  if (begin < reply.size() && reply[begin] == '\n') ++begin;
  *message = reply.substr(begin, length);
  return true;
}

bool ImapCommand(int socket, void* tls, const char* tag, const std::string& command, std::string* reply,
                 bool* sent = nullptr) {
  const unsigned number = NextIMAPTag();
  WriteDebugLog(tag, command.c_str());
  const bool ok = SendIMAPCommand(socket, tls, number, command);
  // Lets the caller tell a command that never went out from one that was refused or not answered;
  // the return value is false in both cases.
  if (sent != nullptr) *sent = ok;
  if (!ok) return false;
  reply->clear();
  const bool status = WaitForResponseIMAP(socket, tls, number, reply);
  // A refused overlong reply is not written: it would come again whole at every poll.
  if (!t_overlong) LogLines(tag, *reply);
  return status;
}

// Waits ms on the clock, ending early on the stop flag.
void WaitSeconds(unsigned seconds) {
  // The stop flag is tested before each one-second step, so a long poll interval does not hold up
  // the program's end.
  for (unsigned i = 0; i < seconds && !SleepStopRequested(); ++i) Sleep(1000);
}

// Reads one POP3 reply line (within seconds) and tells whether it is positive.
bool Pop3Ok(int socket, void* tls, unsigned seconds, std::string* reply) {
  reply->clear();
  if (!WaitForResponsePOP3(socket, tls, reply, seconds)) return false;
  WriteDebugLog("ThreadProcessEMailDownload", reply->c_str());
  return strncasecmp(SkipBlanks(reply->c_str()), "+OK", 3) == 0;
}

}  // namespace

void SetDownloadedMailHandlerForTest(DownloadedMailHandler handler) { g_handler = handler; }

MailboxSettings ReadMailboxSettings(int kind) {
  const uint32_t box = static_cast<uint32_t>(kind);
  MailboxSettings settings;
  // Server names are cut to 149 characters; user name and password are taken whole.
  settings.imapServer = GetMailboxSetting(box, "IMAPServer").substr(0, 149);
  settings.pop3Server = GetMailboxSetting(box, "POP3Server").substr(0, 149);
  settings.username = GetMailboxSetting(box, "Username");
  settings.password = GetMailboxSetting(box, "Password");
  const std::string poll = GetMailboxSetting(box, "PollInterval", "120");
  const unsigned long interval = strtoul(poll.c_str(), nullptr, 10);
  // Zero, text without a leading number and values above one day all fall back to 120 seconds:
  // "90" gives 90, "abc" gives 120, "90000" gives 120.
  settings.pollInterval = interval == 0 || interval > 86400 ? 120 : static_cast<unsigned>(interval);
  settings.useSsl = IsTrueSetting(GetMailboxSetting(box, "UseSSL", "No"));
  return settings;
}

unsigned NextIMAPTag() { return ++g_imapTag; }

bool SendIMAPCommand(int socket, void* tls, unsigned tag, std::string_view command) {
  std::string line = TagText(tag);
  line.append(command);
  line += "\r\n";
  return SendBytes(socket, tls, line);
}

// Appends to *output without clearing it, so the caller passes an empty string. True needs the
// tagged line to say OK: "A0007 OK done" succeeds, while "A0007 NO" or a timeout gives false. The
// tag must be the one the command was sent with.
bool WaitForResponseIMAP(int socket, void* tls, unsigned tag, std::string* output) {
  const std::string tagText = TagText(tag);
  const bool complete = Collect(socket, tls, output, 15000, 120'000, 240'000, "WaitForResponseIMAP",
                                [&](const std::string& text) { return TaggedStatus(text, tagText) != std::string::npos; });
  if (!complete) return false;
  const size_t status = TaggedStatus(*output, tagText);
  return strncasecmp(SkipBlanks(output->c_str() + status), "OK", 2) == 0;
}

// Decides on the first complete line that does not start with '*'. For "* 3 EXISTS" followed by "+
// idling" the '+' line is moved to the front and *continuation is true; for "A0005 BAD" the answer
// is settled as a refusal. False means that no deciding line has arrived in full yet.
bool CheckIMAPContinuation(std::string* text, bool* continuation) {
  size_t at = 0;
  while (at < text->size()) {
    const size_t end = text->find('\n', at);
    if (end == std::string::npos) return false;
    if ((*text)[at] == '*') {
      at = end + 1;
      continue;
    }
    if ((*text)[at] == '+') {
      *text = text->substr(at, end + 1 - at) + text->substr(0, at) + text->substr(end + 1);
      *continuation = true;
      return true;
    }
    *continuation = false;
    return true;
  }
  return false;
}

bool WaitForContinuationResponseIMAP(int socket, void* tls, unsigned, std::string* output) {
  bool continuation = false;
  const bool decided = Collect(socket, tls, output, 5000, 120'000, 600'000, "WaitForContinuationResponseIMAP",
                               [&](const std::string& text) {
                                 // The check reorders the text it is given, so it works on a copy;
                                 // the collected output keeps the order in which the server sent
                                 // it.
                                 std::string copy = text;
                                 return CheckIMAPContinuation(&copy, &continuation);
                               });
  return decided && continuation;
}

bool QuoteIMAPString(std::string_view value, std::string* quoted) {
  quoted->assign("\"");
  for (char c : value) {
    // An IMAP quoted string cannot carry these characters, and a line break would end the command
    // early. The caller must not use *quoted after false, since it holds only the part built so
    // far.
    if (c == '\r' || c == '\n' || c == '\0') return false;
    if (c == '"' || c == '\\') *quoted += '\\';
    *quoted += c;
  }
  *quoted += '"';
  return true;
}

// One pass over the inbox. *highestUid lives as long as the session and is raised just for a
// message whose fetch reply held no literal, so that one is not asked for again. A kept message
// leaves it unchanged and comes up in the next pass.
void IMAPCheckMessages(int socket, void* tls, unsigned* highestUid, int kind) {
  const char* tag = "IMAPCheckMessages";
  t_overlong = false;
  std::string reply;
  bool sent = false;
  if (!ImapCommand(socket, tls, tag, "SELECT INBOX", &reply, &sent)) {
    if (!sent) WriteDebugLog(tag, "Error selecting inbox");
    return;
  }
  if (!ImapCommand(socket, tls, tag, "FETCH 1:* UID", &reply, &sent)) {
    WriteDebugLog(tag, "Error fetching message UIDs");
    return;
  }
  for (unsigned long uid : ReplyUids(reply)) {
    if (uid <= *highestUid) continue;
    const std::string number = std::to_string(uid);
    std::string body;
    if (!ImapCommand(socket, tls, tag, "UID FETCH " + number + " BODY[]", &body, &sent)) {
      // After a refused overlong reply or a lost connection the whole pass ends; a plain refusal
      // of one UID only skips that message.
      if (t_overlong || !IsSocketConnected(socket)) return;
      if (sent) WriteDebugLogF(tag, "Error fetching message UID %s", number.c_str());
      continue;
    }
    std::string message;
    if (!LiteralOf(body, &message)) {
      *highestUid = static_cast<unsigned>(uid);
      continue;
    }
    // Handing over comes before the delete, so a message that could not be stored locally still
    // exists on the server.
    if (HandOver(message, kind) == DownloadedMailOutcome::kKeep) {
      // Not written locally: the message stays on the server and is tried on the next pass.
      WriteDebugLogF(tag, "Keeping message UID %s on the server", number.c_str());
      continue;
    }
    std::string ignored;
    // Flagging and expunging go by UID, one message at a time. EXPUNGE shifts the sequence numbers
    // of the messages behind it but not their UIDs, so the list read at the start of the pass
    // stays usable.
    ImapCommand(socket, tls, tag, "UID STORE " + number + " +FLAGS \\Deleted", &ignored);
    ImapCommand(socket, tls, tag, "EXPUNGE", &ignored);
  }
}

// Waits for news by IDLE, for ten minutes at most, then returns so that the session can check the
// inbox. What the server reports is only logged; its arrival is what ends the wait. Where IDLE is
// refused, a plain wait of pollSeconds takes its place.
void IMAPIdle(int socket, void* tls, unsigned pollSeconds) {
  const char* tag = "IMAPIdle";
  const unsigned number = NextIMAPTag();
  if (!SendIMAPCommand(socket, tls, number, "IDLE")) {
    WaitSeconds(5);
    return;
  }
  std::string reply;
  if (!WaitForContinuationResponseIMAP(socket, tls, number, &reply)) {
    if (!t_overlong) WaitSeconds(pollSeconds);
    return;
  }
  LocalTime now;
  GetLocalTime(&now);
  WriteDebugLogF(tag, "IMAP Idling at %02u:%02u:%02u...\r\n", now.hour, now.minute, now.second);
  const int64_t start = MonotonicMs();
  bool socketError = false;
  // A report that came in the same read as the continuation is news already.
  const size_t lineEnd = reply.find('\n');
  const std::string early = lineEnd == std::string::npos ? std::string() : reply.substr(lineEnd + 1);
  bool reported = early.find_first_not_of(" \r\n") != std::string::npos;
  if (reported) WriteDebugLogF(tag, "IMAP Server reports: %s\r\n", early.c_str());
  // The wait is cut into slices of five seconds so that the stop flag, the connection and the
  // ten-minute limit are looked at regularly.
  while (!reported && !SleepStopRequested() && IsSocketConnected(socket) && MonotonicMs() - start < 600'000) {
    const int ready = WaitReadable(socket, tls, 5000);
    if (ready < 0) {
      socketError = true;
      break;
    }
    if (ready == 0) continue;
    // One byte more than is read, for the NUL that the log line needs.
    char buffer[501];
    const int got = ReadSome(socket, tls, buffer, 500);
    if (got > 0) {
      buffer[got] = '\0';
      WriteDebugLogF(tag, "IMAP Server reports: %s\r\n", buffer);
    } else {
      WriteDebugLog(tag, "IMAP connection closed by server");
    }
    break;
  }
  if (socketError) return;
  // DONE ends the IDLE command, and the server then answers with the tag IDLE was sent under. That
  // reply must be read before the next command goes out on this connection.
  SendBytes(socket, tls, "DONE\r\n");
  reply.clear();
  WaitForResponseIMAP(socket, tls, number, &reply);
  GetLocalTime(&now);
  WriteDebugLogF(tag, "Finished idle at %02u:%02u:%02u\r\n", now.hour, now.minute, now.second);
}

bool RunImapSession(int socket, std::string_view host, const MailboxSettings& settings, int kind) {
  const char* tag = "ThreadProcessEMailDownload";
  void* tls = nullptr;
  if (settings.useSsl) {
    // A server that greets in plain text is asked for STARTTLS. One that expects TLS from the
    // first byte stays silent, so after three seconds the handshake starts directly. The greeting
    // is read along with the STARTTLS reply.
    if (WaitSocketReadable(socket, 3000) > 0) {
      const unsigned number = NextIMAPTag();
      std::string reply;
      if (SendIMAPCommand(socket, nullptr, number, "STARTTLS")) WaitForResponseIMAP(socket, nullptr, number, &reply);
    }
    WriteDebugLog(tag, "Before SSLInitSession");
    std::string message;
    tls = TlsInitSession(socket, host, TlsVerifyServerDefault(), &message);
    // A failed handshake ends the session before LOGIN; there is no falling back to plain text.
    if (tls == nullptr) {
      WriteDebugLogF(tag, "SSL Connection failed for IMAP server (%s)", std::string(host).c_str());
      WriteDebugLog(tag, message.c_str());
      return false;
    }
    WriteDebugLog(tag, "After SSLInitSession");
  }
  std::string user, password, reply;
  // A user name or password that cannot be quoted makes ok false, and no LOGIN is sent.
  bool ok = QuoteIMAPString(settings.username, &user) && QuoteIMAPString(settings.password, &password);
  if (ok) {
    const unsigned number = NextIMAPTag();
    // LOGIN does not go through ImapCommand, because that writes the command to the debug log and
    // would put the password there.
    WriteDebugLog(tag, "LOGIN ********");
    ok = SendIMAPCommand(socket, tls, number, "LOGIN " + user + " " + password) &&
         WaitForResponseIMAP(socket, tls, number, &reply);
  }
  if (ok) {
    // Starts again at 0 for each connection, so every new session looks at the whole inbox.
    unsigned highestUid = 0;
    bool connected = true;
    for (;;) {
      if (SleepStopRequested()) break;
      IMAPCheckMessages(socket, tls, &highestUid, kind);
      if (t_overlong || !IsSocketConnected(socket)) {
        connected = false;
        break;
      }
      IMAPIdle(socket, tls, settings.pollInterval);
      if (t_overlong || !IsSocketConnected(socket)) {
        connected = false;
        break;
      }
      const MailboxSettings now = ReadMailboxSettings(kind);
      if (!EqualsNoCase(now.imapServer, settings.imapServer) || !EqualsNoCase(now.username, settings.username) ||
          !EqualsNoCase(now.password, settings.password)) {
        break;
      }
    }
    // Skipped when the connection is lost or was shut after an overlong reply. On the stop flag or
    // changed settings the connection still stands and is ended properly.
    if (connected) ImapCommand(socket, tls, tag, "LOGOUT", &reply);
  }
  TlsFreeSession(tls);
  return ok;
}

bool RunPop3Session(int socket, std::string_view host, const MailboxSettings& settings, int kind) {
  const char* tag = "ThreadProcessEMailDownload";
  void* tls = nullptr;
  std::string reply;
  bool greeted = false;
  if (settings.useSsl) {
    // Same approach as for IMAP: a plain greeting within three seconds leads to STLS, silence
    // means TLS from the first byte. After STLS the server sends no second greeting, so greeted
    // keeps the code below from waiting for one.
    if (WaitForResponsePOP3(socket, nullptr, &reply, 3)) {
      SendLine(socket, nullptr, "STLS");
      reply.clear();
      greeted = WaitForResponsePOP3(socket, nullptr, &reply, 5);
    }
    WriteDebugLog(tag, "Before SSLInitSession");
    std::string message;
    tls = TlsInitSession(socket, host, TlsVerifyServerDefault(), &message);
    if (tls == nullptr) {
      WriteDebugLogF(tag, "SSL Connection failed for POP3 server (%s)", std::string(host).c_str());
      return false;
    }
    WriteDebugLog(tag, "After SSLInitSession");
  }
  bool ok = greeted || Pop3Ok(socket, tls, 30, &reply);
  ok = ok && SendLine(socket, tls, ("USER " + settings.username).c_str()) && Pop3Ok(socket, tls, 60, &reply);
  ok = ok && SendLine(socket, tls, ("PASS " + settings.password).c_str()) && Pop3Ok(socket, tls, 60, &reply);
  ok = ok && SendLine(socket, tls, "STAT") && Pop3Ok(socket, tls, 60, &reply);
  if (ok) {
    // "+OK 3 1200" gives 3: the pointer skips the "+OK" and the number ends at the blank. Without
    // a number the count is 0 and the loop does not run.
    const unsigned long count = strtoul(SkipBlanks(SkipBlanks(reply.c_str()) + 3), nullptr, 10);
    // Runs from the highest number down to 1. The stop flag ends the loop with ok still true, so
    // QUIT is sent and the deletions made so far take effect.
    for (unsigned long n = count; n >= 1 && ok && !SleepStopRequested(); --n) {
      const std::string number = std::to_string(n);
      std::string text;
      const size_t limit = MailboxDownloadLimit();
      bool overlong = false;
      ok = SendLine(socket, tls, ("RETR " + number).c_str()) &&
           WaitForResponseMultiLinePOP3(socket, tls, &text, 60, true, limit + kReplyLineRoom, &overlong);
      // The reader reports the overrun but leaves the connection open; it is shut here, and since
      // ok is then false neither DELE nor QUIT follows.
      if (overlong) EndOverlongSession(socket, tag, limit + kReplyLineRoom);
      if (!ok) break;
      // The first line is the server's "+OK" status and not part of the mail. RemoveDotStuffing
      // then handles the dots that POP3 doubles at the start of a line.
      const size_t first = text.find('\n');
      std::string message = RemoveDotStuffing(first == std::string::npos ? std::string() : text.substr(first + 1));
      // The reader leaves out the line end that ends the message's last line.
      if (!message.empty()) message += "\r\n";
      if (!message.empty() && HandOver(message, kind) == DownloadedMailOutcome::kKeep) {
        WriteDebugLogF(tag, "Keeping message %s on the server", number.c_str());
        continue;
      }
      SendLine(socket, tls, ("DELE " + number).c_str());
      Pop3Ok(socket, tls, 60, &reply);
    }
  }
  // POP3 carries out deletions only at QUIT. A session that breaks off before it leaves the marked
  // messages in the mailbox.
  if (ok) {
    SendLine(socket, tls, "QUIT");
    Pop3Ok(socket, tls, 60, &reply);
  }
  TlsFreeSession(tls);
  return ok;
}

void ThreadProcessEMailDownload(void* argument) {
  // The mailbox kind travels in the pointer value itself, so there is nothing to free.
  const int kind = static_cast<int>(reinterpret_cast<intptr_t>(argument));
  const char* tag = "ThreadProcessEMailDownload";
  // Counted among the workers, so the program's end waits for this thread.
  ThreadFrame frame(tag);
  WriteDebugLog(tag, "Thread started");
  while (!SleepStopRequested()) {
    const MailboxSettings settings = ReadMailboxSettings(kind);
    // IMAP wins when both servers are set. With no server or no user name the thread stays alive
    // and looks at the settings again after 20 seconds.
    const bool imap = !settings.imapServer.empty();
    if ((!imap && settings.pop3Server.empty()) || settings.username.empty()) {
      WaitSeconds(20);
      continue;
    }
    const int64_t start = MonotonicMs();
    std::string host;
    uint16_t port = 0;
    ParseHostAndPort(imap ? settings.imapServer : settings.pop3Server, &host, &port, false);
    // A port given with the host is kept; otherwise protocol and UseSSL choose it, for example 993
    // for IMAP with TLS and 110 for plain POP3.
    if (port == 0) port = imap ? (settings.useSsl ? 993 : 143) : (settings.useSsl ? 995 : 110);
    const int socket = IPV6OpenSocket(GetLocalIPAddress(), 0);
    if (socket >= 0 && IPV6ConnectToINetServer(socket, host.c_str(), port) == 0) {
      if (imap) {
        RunImapSession(socket, host, settings, kind);
      } else {
        RunPop3Session(socket, host, settings, kind);
      }
    } else {
      WriteDebugLogF(tag, "Unable to connect to %s", host.c_str());
    }
    if (socket >= 0) close(socket);
    // For IMAP the interval counts from before the connect: with 120 seconds, a session that
    // failed after 50 waits 70 more, and one that ran for hours reconnects at once. POP3 waits the
    // full interval after each session.
    if (imap) {
      while (!SleepStopRequested() && MonotonicMs() - start < int64_t{settings.pollInterval} * 1000) Sleep(1000);
    } else {
      WaitSeconds(settings.pollInterval);
    }
  }
  WriteDebugLog(tag, "Thread ended");
}
