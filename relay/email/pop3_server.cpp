#include "relay/email/pop3_server.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/access/password_match.h"
#include "foundation/http/door/door.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/settings/relay/relay_web_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/digest/md5.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/segment_recombine.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/web/relay_listeners.h"

namespace {

constexpr const char* kPop3ServerTag = "ThreadProcessConnectionPOP3";
constexpr size_t kMaxLine = 4095;
constexpr size_t kRenderLimit = 16 * 1024;

struct Pop3Session {
  int socket = -1;
  std::string peer;
  std::string stamp;
  std::string account;
  bool loggedIn = false;
  std::string messageFolder;  // ends with "/"
  std::string mmsFolder;
  std::vector<std::string> names;
  uint64_t totalSize = 0;
  std::vector<std::string> deletions;
  std::string pending;  // bytes read past the last line
};

// The session between its commands before the login, travelling with the connection while
// the door waits for the next one.
struct Pop3DoorSession : DoorSession {
  Pop3Session session;
};

// A command line as the session reads it: leading blanks skipped, cut at its first control
// character.
std::string Pop3CommandLine(const std::string& line) {
  std::string command(SkipBlanks(line.c_str()));
  for (size_t i = 0; i < command.size(); ++i) {
    if (static_cast<unsigned char>(command[i]) < 0x20 || command[i] == 0x7F) {
      command.resize(i);
      break;
    }
  }
  return command;
}

// A whole file; false when it cannot be opened or read.
bool ReadMailFile(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool read = ReadWholeFileContents(fd, text);
  close(fd);
  return read;
}

bool Reply(Pop3Session& session, const std::string& text) {
  WriteDebugLog(kPop3ServerTag, text.c_str());
  return SendLine(session.socket, nullptr, text.c_str());
}

// One command line (without its line end); false when the whole line did not come within
// MailCommandTimeout of the wait's start, on a closed connection or the stop flag.
bool ReadCommandLine(Pop3Session& session, std::string* line) {
  const int64_t start = MonotonicMs();
  const int64_t limitMs = ReadGatewaySetting(kRelayMailCommandTimeoutSetting).number * 1000;
  for (;;) {
    const size_t end = session.pending.find('\n');
    if (end != std::string::npos) {
      *line = session.pending.substr(0, end);
      session.pending.erase(0, end + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      if (line->size() > kMaxLine) line->resize(kMaxLine);
      return true;
    }
    if (session.pending.size() > kMaxLine * 4) return false;
    if (SleepStopRequested()) return false;
    if (MonotonicMs() - start >= limitMs) return false;
    const int ready = WaitSocketReadable(session.socket, 1000);
    if (ready < 0) return false;
    if (ready == 0) continue;
    char buffer[1024];
    const ssize_t got = recv(session.socket, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    session.pending.append(buffer, static_cast<size_t>(got));
  }
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && strncasecmp(text.data() + text.size() - suffix.size(), suffix.data(), suffix.size()) == 0;
}

std::string MessagePath(const Pop3Session& session, const std::string& name) {
  if (EndsWithNoCase(name, ".req")) return session.messageFolder + name;
  if (EndsWithNoCase(name, ".rfc")) return session.mmsFolder + name;
  return {};
}

uint64_t SizeOf(const std::string& path) {
  struct stat info {};
  if (path.empty() || stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  return static_cast<uint64_t>(info.st_size);
}

// The ".REQ" files of one folder (not segment files), in name order.
std::vector<std::string> ListReceived(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file(error) || !EndsWithNoCase(name, ".req")) continue;
    if (strncasecmp(name.c_str(), "SAR-", 4) == 0) continue;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

void BuildMessageList(Pop3Session& session) {
  if (!session.messageFolder.empty()) {
    RecombineSARMessagesInTree(session.messageFolder, RecombineMode::kFull);
    for (const std::string& name : ListReceived(session.messageFolder)) session.names.push_back(name);
    std::vector<std::string> subFolders;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(session.messageFolder, error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory(error) && !name.empty() && name[0] != '.') subFolders.push_back(name);
    }
    std::sort(subFolders.begin(), subFolders.end());
    for (const std::string& sub : subFolders) {
      for (const std::string& name : ListReceived(session.messageFolder + sub + "/")) {
        session.names.push_back(sub + "\\" + name);
      }
    }
  }
  if (!session.mmsFolder.empty()) {
    std::vector<std::string> stored;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(session.mmsFolder, error)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_regular_file(error) && EndsWithNoCase(name, ".rfc")) stored.push_back(name);
    }
    std::sort(stored.begin(), stored.end());
    for (const std::string& name : stored) session.names.push_back(name);
  }
  for (const std::string& name : session.names) {
    std::string path = MessagePath(session, name);
    std::replace(path.begin(), path.end(), '\\', '/');
    session.totalSize += SizeOf(path);
  }
}

std::string PathOf(const Pop3Session& session, const std::string& name) {
  std::string path = MessagePath(session, name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

bool LookUpAccount(const std::string& name, SmsAccountRecord* record) {
  if (name.empty()) return false;
  SmsUserFile* users = nullptr;
  if (!SMSOpenUserFile(&users, 0)) return false;
  const bool found = SMSFindUserRecord(users, name.c_str(), record->bytes) != 0;
  SMSCloseUserFile(users);
  return found && record->EnableSmtpLogin();
}

bool AddressAllowed(const Pop3Session& session, const SmsAccountRecord& record) {
  const std::string_view restriction = record.RestrictIPAddress();
  if (restriction.empty()) return true;
  return IsIPInMaskList(std::string_view(session.peer).substr(0, 49), restriction);
}

void Login(Pop3Session& session, LoginAttempt& attempt) {
  if (!attempt.Passed(session.account)) return;  // shut unanswered: the session ends at its next read
  session.loggedIn = true;
  char folder[kQuillonPathSize];
  if (GetUserQueueDirectory(folder, session.account.c_str())) session.messageFolder = folder;
  if (GetUserMMSQDirectory(folder, session.account.c_str())) session.mmsFolder = folder;
  BuildMessageList(session);
  Reply(session, "+OK");
}

// The message number of an argument, 0 when it names no message.
size_t MessageNumber(const Pop3Session& session, const char* argument) {
  if (!isdigit(static_cast<unsigned char>(*argument))) return 0;
  const unsigned long n = strtoul(argument, nullptr, 10);
  return n >= 1 && n <= session.names.size() ? n : 0;
}

// Every line of the text that begins with '.' gets one more; line ends become CR LF.
std::string StuffLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  bool lineStart = true;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (lineStart && c == '.') out += '.';
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lineStart = true;
      continue;
    }
    out += c;
    lineStart = false;
  }
  return out;
}

void Retrieve(Pop3Session& session, size_t number) {
  const std::string& name = session.names[number - 1];
  const std::string path = PathOf(session, name);
  std::string mail;
  if (EndsWithNoCase(name, ".req")) {
    if (!RenderSmsAsMail(path, session.account, &mail)) {
      Reply(session, "-ERR Unable to locate message file");
      return;
    }
    mail = StuffLines(mail);
    // The rendered size is the size announced; the terminating line follows the text.
    Reply(session, "+OK " + std::to_string(mail.size()) + " octets");
    if (!mail.empty() && mail.back() != '\n') mail += "\r\n";
    SendData(session.socket, nullptr, mail.data(), static_cast<unsigned>(mail.size()));
    Reply(session, ".");
    return;
  }
  std::string stored;
  if (path.empty() || !ReadMailFile(path, &stored)) {
    Reply(session, "-ERR Unable to locate message file");
    return;
  }
  Reply(session, "+OK " + std::to_string(stored.size()) + " octets");
  std::string wire = StuffLines(stored);
  if (!wire.empty() && wire.back() != '\n') wire += "\r\n";
  SendData(session.socket, nullptr, wire.data(), static_cast<unsigned>(wire.size()));
  Reply(session, ".");
}

void DeleteMarked(const Pop3Session& session) {
  for (const std::string& name : session.deletions) {
    const std::string path = PathOf(session, name);
    if (!path.empty()) unlink(path.c_str());
  }
}

// Handles one command; false when the session ends.
bool Dispatch(Pop3Session& session, const std::string& line) {
  char command[5] = {};
  for (size_t i = 0; i < 4 && i < line.size(); ++i) command[i] = static_cast<char>(toupper(static_cast<unsigned char>(line[i])));
  size_t at = std::min<size_t>(4, line.size());
  while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
  const char* argument = SkipBlanks(line.c_str() + at);
  const std::string_view word(command);

  if (word == "NOOP") return Reply(session, "+OK"), true;
  if (!session.loggedIn) {
    if (word == "USER") {
      session.account = std::string(argument).substr(0, 249);
      WriteDebugLog(kPop3ServerTag, line.c_str());
      return Reply(session, "+OK Password Required"), true;
    }
    if (word == "PASS") {
      WriteDebugLog(kPop3ServerTag, "PASS ********");
      SmsAccountRecord record{};
      LoginAttempt attempt(session.peer, session.socket);
      if (LookUpAccount(session.account, &record) && PasswordsMatch(argument, record.Password()) &&
          AddressAllowed(session, record)) {
        Login(session, attempt);
        return true;
      }
      attempt.Failed(session.account);
      Reply(session, "-ERR");
      return false;
    }
    if (word == "APOP") {
      WriteDebugLog(kPop3ServerTag, line.c_str());  // the digest is no secret
      std::string_view rest(argument);
      size_t end = 0;
      while (end < rest.size() && static_cast<unsigned char>(rest[end]) > ' ') ++end;
      session.account = std::string(rest.substr(0, std::min<size_t>(end, 250)));
      const std::string digest = SkipBlanks(std::string(rest.substr(end)).c_str());
      SmsAccountRecord record{};
      LoginAttempt attempt(session.peer, session.socket);
      if (LookUpAccount(session.account, &record) && CheckApopDigest(session.stamp, record.Password(), digest) &&
          AddressAllowed(session, record)) {
        Login(session, attempt);
        return true;
      }
      attempt.Failed(session.account);
      Reply(session, "-ERR");
      return false;
    }
    WriteDebugLog(kPop3ServerTag, line.c_str());
    return Reply(session, "-ERR Invalid Command"), true;
  }

  WriteDebugLog(kPop3ServerTag, line.c_str());
  if (word == "STAT") {
    return Reply(session, "+OK " + std::to_string(session.names.size()) + " " + std::to_string(session.totalSize)), true;
  }
  if (word == "LIST" || word == "UIDL") {
    const bool list = word == "LIST";
    auto entry = [&](size_t n) {
      const std::string& name = session.names[n - 1];
      return std::to_string(n) + " " + (list ? std::to_string(SizeOf(PathOf(session, name))) : name);
    };
    if (*argument != '\0') {
      const size_t n = MessageNumber(session, argument);
      return Reply(session, n == 0 ? "-ERR Invalid Message Number" : "+OK " + entry(n)), true;
    }
    std::string text = "+OK\r\n";
    for (size_t n = 1; n <= session.names.size(); ++n) text += entry(n) + "\r\n";
    text += ".";
    return Reply(session, text), true;
  }
  if (word == "RETR") {
    const size_t n = MessageNumber(session, argument);
    if (n == 0) return Reply(session, "-ERR Invalid Message Number"), true;
    Retrieve(session, n);
    return true;
  }
  if (word == "DELE") {
    const size_t n = MessageNumber(session, argument);
    if (n == 0) return Reply(session, "-ERR Invalid Message Number"), true;
    const std::string& name = session.names[n - 1];
    if (std::find(session.deletions.begin(), session.deletions.end(), name) == session.deletions.end()) {
      session.deletions.push_back(name);
    }
    return Reply(session, "+OK"), true;
  }
  if (word == "RSET") {
    session.deletions.clear();
    return Reply(session, "+OK"), true;
  }
  if (word == "QUIT") {
    Reply(session, "+OK");
    DeleteMarked(session);
    return false;
  }
  return Reply(session, "-ERR Invalid Command"), true;
}

// The value of a key line of the "[SMS]" section, matched by its prefix without case.
bool KeyValue(const std::string& line, const char* key, size_t limit, std::string* value) {
  const size_t length = strlen(key);
  if (strncasecmp(line.c_str(), key, length) != 0) return false;
  *value = line.substr(length, limit);
  return true;
}

std::string UnescapeLineBreaks(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && (text[i + 1] == 'r' || text[i + 1] == 'n')) {
      out += text[i + 1] == 'r' ? '\r' : '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string MakePop3GreetingStamp() {
  char stamp[300];
  snprintf(stamp, sizeof(stamp), "<%08X.%08X@%s>", GetNextRandomId(), static_cast<unsigned>(CurrentPosixTime()),
           GetMMSHostName().c_str());
  return stamp;
}

bool CheckApopDigest(std::string_view stamp, std::string_view password, std::string_view digest) {
  std::string forms[3] = {std::string(password), std::string(password), std::string(password)};
  for (char& c : forms[1]) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  for (char& c : forms[2]) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  for (const std::string& form : forms) {
    // A form other than the stored one counts only while passwords compare without case.
    if (!PasswordsMatch(form, password)) continue;
    const std::string text = std::string(stamp) + form;
    char hex[33];
    MD5HexString(text.c_str(), hex);
    if (digest.size() == 32 && strncasecmp(hex, digest.data(), 32) == 0) return true;
  }
  return false;
}

bool RenderSmsAsMail(const std::string& path, std::string_view account, std::string* mail) {
  std::string file;
  if (!ReadMailFile(path, &file)) return false;
  std::string sender, phone, udh, data, dcsText, binaryText;
  bool inSection = false;
  size_t at = 0;
  while (at < file.size()) {
    size_t end = file.find('\n', at);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!inSection) {
      if (FindNoCase(line.c_str(), "[SMS]") != nullptr) inSection = true;
      continue;
    }
    const char* first = SkipBlanks(line.c_str());
    if (*first == '[') break;
    KeyValue(line, "Sender=", 149, &sender) || KeyValue(line, "PhoneNumber=", 149, &phone) ||
        KeyValue(line, "UDH=", 499, &udh) || KeyValue(line, "Data=", 8191, &data) ||
        KeyValue(line, "dcs=", 16, &dcsText) || KeyValue(line, "binary=", 16, &binaryText);
  }
  data = UnescapeLineBreaks(data);
  bool binary = IsTrueSetting(binaryText);
  const unsigned dcs = static_cast<unsigned>(strtoul(dcsText.c_str(), nullptr, 16));
  if (binary && IsDCSUCS2(dcs)) {
    data = RelayHexUCS2ToUTF8(data.c_str());
    binary = false;
  } else if (binary && RelayIsDCSDefaultAlphabet(dcs)) {
    std::vector<char> out(data.size() * 4 + 64);
    GSM7ToUTF8String(udh.c_str(), data.c_str(), out.data());
    data = out.data();
    binary = false;
  }
  // Outside values reach header lines: control bytes become blanks there.
  auto clean = [](std::string text) {
    for (char& c : text) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return text;
  };
  sender = clean(sender);
  phone = clean(phone);
  const std::string domain = ReadGatewaySetting(OrlixDomainNameSetting()).text;
  std::string text = "To: " + std::string(account) + "@" + domain + "\r\n";
  text += "From: " + sender + ".sms@" + domain;
  if (!RelaySettings()->disableEmailFullNameLookup) {
    std::string display;
    const std::string user(account);
    if (FindUserEMailName(user.c_str(), sender, &display) && !display.empty()) text += " (" + clean(display) + ")";
  }
  text += "\r\nX-SarvoSMS-Recip: " + phone + "\r\n";
  text += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n";
  text += "Subject: " + sender + " - SMS " + (binary ? "binary" : "text") + " message\r\n\r\n";
  text += data + "\r\n";
  if (text.size() > kRenderLimit) text.resize(kRenderLimit);
  *mail = std::move(text);
  return true;
}

std::string GreetPop3Connection(DoorConnection& connection) {
  auto state = std::make_unique<Pop3DoorSession>();
  Pop3Session& session = state->session;
  session.socket = connection.socket;
  session.peer = connection.peer;
  WriteDebugLogF(kPop3ServerTag, "Processing POP3 connection from %s...", session.peer.c_str());
  session.stamp = MakePop3GreetingStamp();
  const std::string greeting = "+OK POP3 Server Ready " + session.stamp;
  WriteDebugLog(kPop3ServerTag, greeting.c_str());
  connection.session = std::move(state);
  return greeting + "\r\n";
}

void ServePop3Units(std::unique_ptr<DoorConnection> connection) {
  auto* state = dynamic_cast<Pop3DoorSession*>(connection->session.get());
  bool open = state != nullptr;
  while (open) {
    Pop3Session& session = state->session;
    if (connection->handed == DoorHanded::kWhole) {
      open = Dispatch(session, Pop3CommandLine(DoorTakeLine(*connection)));
      if (!open) break;
    }
    if (session.loggedIn) {
      // A client that logged in keeps its thread for the rest of its session.
      session.pending.assign(connection->input.Data(), connection->input.Size());
      connection->input.Clear();
      std::string line;
      while (!SleepStopRequested() && ReadCommandLine(session, &line)) {
        if (!Dispatch(session, Pop3CommandLine(line))) break;
      }
      break;
    }
    bool closed = false;
    if (DoorNextUnitReady(*connection, DoorUnit::kLine, 0, &closed)) continue;  // pipelined: already here
    if (closed) break;
    DoorWaitFor(std::move(connection), DoorUnit::kLine);
    return;
  }
  WriteDebugLog(kPop3ServerTag, "Closing POP3 Connection");
  DoorCloseGracefully(std::move(connection));
}

void ThreadProcessConnectionPOP3(int socket) {
  InstallPop3Server();
  DoorTakeAccepted(kRelayPop3DoorPort, socket);
}

void InstallPop3Server() {
  g_RelayPop3Greeting = GreetPop3Connection;
  g_RelayPop3Connection = ServePop3Units;
}
