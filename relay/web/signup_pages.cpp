// The sign-up steps, the code and the code SMS (see signup_pages.h).
#include "relay/web/signup_pages.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/message_writer.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/access/password_match.h"
#include "foundation/log/activity_logs.h"
#include "foundation/log/event_log.h"
#include "foundation/log/repeat_limit.h"
#include "foundation/settings/relay/relay_signup_settings.h"
#include "foundation/state/product_banner.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_getters.h"
#include "relay/web/msisdn_header.h"
#include "relay/web/mm1_submit.h"
#include "relay/web/password_recovery.h"
#include "relay/web/portal_pages.h"
#include "relay/web/relay_connection.h"
#include "relay/web/user_portal.h"

namespace {

constexpr char kSignupPagesTag[] = "ProcessSignupRequest";
constexpr char kKeyFileName[] = "SIGNUP.KEY";
// ReadKey takes a key file only when it yields this many bytes, so changing the size makes shorter
// existing files unreadable as keys.
constexpr size_t kKeySize = 32;
constexpr int64_t kHourMs = 3600000;

// ---- The installation's key ----------------------------------------------------------------

std::mutex g_keyLock;
std::string g_key;  // empty until loaded

std::string KeyPath() {
  char folder[kQuillonPathSize] = "";
  GetPrivateDataDirectory(folder);
  return std::string(folder) + kKeyFileName;
}

bool ReadKey(const std::string& path, std::string* key) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  char bytes[kKeySize];
  const ssize_t got = read(file, bytes, sizeof(bytes));
  close(file);
  // A file that is too short counts as no key at all, and key stays as it was. Of a longer file
  // the first 32 bytes are used.
  if (got != static_cast<ssize_t>(kKeySize)) return false;
  key->assign(bytes, kKeySize);
  return true;
}

// Writes a new random key under a temporary name and links it into place, so two threads or
// programs that start at once end up with the one key that got there first.
void CreateKey(const std::string& path) {
  char bytes[kKeySize];
  // CreateKey reports nothing to its caller; InstallationKey finds out by reading the file again.
  if (getrandom(bytes, sizeof(bytes), 0) != static_cast<ssize_t>(sizeof(bytes))) return;
  // The process id keeps two programs from writing the same temporary file. Threads of one program
  // are kept apart by g_keyLock, which InstallationKey holds during the call.
  const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
  const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0) return;
  // The bytes are forced to disk before the file gets its final name, so that name does not come
  // to stand for a half-written key after a crash.
  const bool written = write(file, bytes, sizeof(bytes)) == static_cast<ssize_t>(sizeof(bytes)) && fsync(file) == 0;
  close(file);
  // link fails when the name already exists, where rename would replace the key another program
  // has just made and so change the codes already sent with it.
  if (written && link(temporary.c_str(), path.c_str()) != 0) {
    WriteDebugLogF(kSignupPagesTag, "The sign-up key %s could not be created", path.c_str());
  }
  // After a successful link the key lives on under its final name; otherwise this clears away the
  // leftover.
  unlink(temporary.c_str());
}

// The lock is held during the file work as well, so threads that ask at the same time wait for the
// one key instead of making their own.
std::string InstallationKey() {
  std::lock_guard<std::mutex> hold(g_keyLock);
  if (!g_key.empty()) return g_key;
  const std::string path = KeyPath();
  if (!ReadKey(path, &g_key)) {
    CreateKey(path);
    // The key is read back rather than taken from CreateKey, because the file in place may be the
    // one another program linked first.
    if (!ReadKey(path, &g_key)) {
      // A key file that cannot be read or made leaves a key for this run only: codes then
      // change at the next start, which asks the visitor for a new code and loses nothing.
      char bytes[kKeySize];
      if (getrandom(bytes, sizeof(bytes), 0) == static_cast<ssize_t>(sizeof(bytes))) g_key.assign(bytes, kKeySize);
      WriteDebugLogF(kSignupPagesTag, "The sign-up key %s cannot be read; codes hold until the relay stops", path.c_str());
    }
  }
  return g_key;
}

// ---- The code of a number on a day -------------------------------------------------------

constexpr int64_t kDaySeconds = 86400;

// Wall-clock time, unlike the hourly limits further down: the day of a code and the time of its
// SMS must keep their meaning across a restart, which monotonic time would not.
int64_t NowSeconds() { return CurrentClock().RealtimeNs() / 1'000'000'000; }

// The code follows from the key, the number and the day alone, so no code has to be stored and a
// second request on the same day gives the same letters. The line feed separates the parts: "+1"
// with day 23 and "+12" with day 3 give different texts.
std::string CodeForDay(std::string_view phoneNumber, int64_t day) {
  const std::string key = InstallationKey();
  const std::string text = std::string(phoneNumber) + "\n" + std::to_string(day);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &length);
  std::string code;
  for (unsigned i = 0; i < 4; ++i) {
    // Two bytes a letter keep the letters all but evenly spread.
    const unsigned value = (static_cast<unsigned>(digest[2 * i]) << 8) | digest[2 * i + 1];
    // The bytes 1 and 2 give 258, and 258 % 26 is 24, the letter 'Y'. 65536 is 26 * 2520 + 16, so
    // A to P come up 2521 times in 65536 and the other letters 2520 times. The four letters use
    // the first 8 of the digest's 32 bytes.
    code += static_cast<char>('A' + value % 26);
  }
  return code;
}

// ---- The numbers a code went to ----------------------------------------------------------
// One line per number, "<seconds since 1970> <number>", in the private folder: a code holds
// only for a number its SMS went to, for the lifetime after the last one, and across a restart.

constexpr char kSentFileName[] = "SIGNUPCODES.TXT";
std::mutex g_sentLock;

std::string SentFilePath() {
  char folder[kQuillonPathSize] = "";
  GetPrivateDataDirectory(folder);
  return std::string(folder) + kSentFileName;
}

// The setting counts hours, so 24 gives 86400. It is read anew at each use, so a change also
// applies to codes already sent.
int64_t LifetimeSeconds() { return ReadGatewaySetting(kSignUpCodeLifetimeHoursSetting).number * 3600; }

// The records still within their lifetime. The caller holds g_sentLock.
std::map<std::string, int64_t> ReadSentLocked(int64_t now) {
  std::map<std::string, int64_t> sent;
  std::string text;
  const int file = open(SentFilePath().c_str(), O_RDONLY | O_CLOEXEC);
  // A file that cannot be opened or read counts as an empty record: no number then has a valid
  // code until an SMS is recorded again.
  if (file < 0) return sent;
  const bool read = ReadWholeFileContents(file, &text);
  close(file);
  if (!read) return sent;
  size_t at = 0;
  while (at < text.size()) {
    // The last line may lack its line feed; find then returns npos and the minimum takes the end
    // of the text.
    const size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    const size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    // The conversion stops at the blank. A line that does not begin with a number gives 0, which
    // the age test below then drops as long past.
    const int64_t when = strtoll(line.c_str(), nullptr, 10);
    std::string number = line.substr(blank + 1);
    while (!number.empty() && (number.back() == '\r' || number.back() == ' ')) number.pop_back();
    // A time in the future, left by a clock that was set back, is dropped too, since its age would
    // be negative and it would outlast its lifetime. A record exactly as old as the lifetime still
    // counts.
    if (number.empty() || when > now || now - when > LifetimeSeconds()) continue;
    sent[number] = when;
  }
  return sent;
}

// The whole file is rewritten at each send, which also clears out the expired lines, since
// ReadSentLocked does not return them. The lock covers reading and replacing; otherwise two sends
// at once could each write a file without the other's number.
void RecordCodeSent(std::string_view phoneNumber) {
  std::lock_guard<std::mutex> hold(g_sentLock);
  const int64_t now = NowSeconds();
  std::map<std::string, int64_t> sent = ReadSentLocked(now);
  // A repeated SMS replaces the number's earlier time, so the lifetime starts again.
  sent[std::string(phoneNumber)] = now;
  std::string text;
  for (const auto& [number, when] : sent) text += std::to_string(when) + " " + number + "\r\n";
  const std::string path = SentFilePath();
  const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
  const int file = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool written = file >= 0 && write(file, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (file >= 0) close(file);
  // rename swaps the new file in as one step, so a reader finds either the old record or the new
  // one. Here replacing the existing file is wanted, unlike with the key.
  written = written && rename(temporary.c_str(), path.c_str()) == 0;
  // On failure the old record stays in place. A code whose SMS is missing from it is refused by
  // IsSignupAuthCode, unless an earlier send to the number is still within its lifetime.
  if (!written) {
    unlink(temporary.c_str());
    WriteDebugLogF(kSignupPagesTag, "The sign-up record %s could not be written", path.c_str());
  }
}

// When the last code SMS went to the number within the lifetime; false when none did.
bool CodeSentAt(std::string_view phoneNumber, int64_t* when) {
  std::lock_guard<std::mutex> hold(g_sentLock);
  const std::map<std::string, int64_t> sent = ReadSentLocked(NowSeconds());
  const auto found = sent.find(std::string(phoneNumber));
  if (found == sent.end()) return false;
  *when = found->second;
  return true;
}

// ---- Wrong codes -------------------------------------------------------------------------

std::mutex g_wrongLock;
// Times are appended from the monotonic clock under g_wrongLock, so each queue is ordered with the
// oldest in front and can be pruned from there.
std::map<std::string, std::deque<int64_t>> g_wrongCodes;  // number or "peer:" + address: times

// The keys of the number and of the visitor, after dropping what is older than an hour.
// The caller holds g_wrongLock.
std::vector<std::string> WrongCodeKeysLocked(std::string_view number, std::string_view peer, int64_t now) {
  for (auto it = g_wrongCodes.begin(); it != g_wrongCodes.end();) {
    while (!it->second.empty() && now - it->second.front() >= kHourMs) it->second.pop_front();
    // Dropping emptied entries keeps the map from growing with each number and address that ever
    // typed a wrong code. erase returns the next iterator, as the erased one may not be advanced.
    it = it->second.empty() ? g_wrongCodes.erase(it) : std::next(it);
  }
  // The prefix keeps an address apart from a phone number, as both kinds of key share the map.
  return {std::string(number), "peer:" + FailedLoginPeerKey(peer)};
}

// Four letters allow 26 to the power of 4, or 456976 codes, so the number of guesses has to be
// limited. With a limit of 5, five wrong codes within the hour refuse the sixth try; one full
// queue, the number's or the visitor's, is enough.
bool TooManyWrongCodes(std::string_view number, std::string_view peer) {
  std::lock_guard<std::mutex> hold(g_wrongLock);
  const int64_t limit = ReadGatewaySetting(kSignUpWrongCodesPerHourSetting).number;
  for (const std::string& key : WrongCodeKeysLocked(number, peer, MonotonicMs())) {
    // find is used rather than the index operator, which would add an empty entry for each number
    // merely asked about.
    const auto found = g_wrongCodes.find(key);
    if (found != g_wrongCodes.end() && static_cast<int64_t>(found->second.size()) >= limit) return true;
  }
  return false;
}

void CountWrongCode(std::string_view number, std::string_view peer) {
  std::lock_guard<std::mutex> hold(g_wrongLock);
  const int64_t now = MonotonicMs();
  // A wrong code counts twice, for the number and for the visitor. Guessing at one number from
  // many addresses fills the first queue, guessing at many numbers from one address the second.
  for (const std::string& key : WrongCodeKeysLocked(number, peer, now)) g_wrongCodes[key].push_back(now);
}

// ---- Code SMS memory ---------------------------------------------------------------------

std::mutex g_sendLock;
// Guarded by g_sendLock, like g_codesSent below. It holds one number for the whole relay, the last
// one for which SendSignupAuthCode got past its repeat test.
std::string g_lastCodeNumber;
// Send times within the hour, by number and by "peer:" + the visitor's address (an IPv6
// visitor by its /64); kAllCodes for every SMS together.
std::map<std::string, std::deque<int64_t>> g_codesSent;
constexpr char kAllCodes[] = "all";

// The operator hears once an hour that sign-ups wait for the hour's limit of all code SMS.
void ReportAllCodesSent(int64_t most) {
  // One limiter serves all calls, which is what makes it one report an hour. What it holds back is
  // added to the next report through heldBack.
  static RepeatLimit reports(kHourMs);
  unsigned heldBack = 0;
  if (!reports.Allow(&heldBack)) return;
  const std::string text = "Sign-up and password SMS held back: SignUpCodesPerHourTotal (" + std::to_string(most) +
                           ") were sent within the hour" + HeldBackNote(heldBack);
  ReportEventFrom(kRelayBanner, kEventWarning, text.c_str());
}

// True when another code may go to the number on behalf of the peer within the hour: the
// number's and the visitor's own limit and the limit of all together, so that a visitor with
// many addresses cannot run up the bill. Counts it. The caller holds g_sendLock.
bool TakeCodeAllowanceLocked(std::string_view number, std::string_view peer) {
  const int64_t limit = ReadGatewaySetting(kSignUpCodesPerHourSetting).number;
  const int64_t total = ReadGatewaySetting(kSignUpCodesPerHourTotalSetting).number;
  // The installed clock's monotonic time: a change of the wall clock neither frees nor
  // blocks anybody.
  const int64_t now = MonotonicMs();
  for (auto it = g_codesSent.begin(); it != g_codesSent.end();) {
    while (!it->second.empty() && now - it->second.front() >= kHourMs) it->second.pop_front();
    it = it->second.empty() ? g_codesSent.erase(it) : std::next(it);
  }
  // The limit of all SMS stands last, so the operator's report is made only for a request that its
  // number's and its visitor's own limits would have let through.
  const std::pair<std::string, int64_t> keys[] = {
      {std::string(number), limit}, {"peer:" + FailedLoginPeerKey(peer), limit}, {kAllCodes, total}};
  for (const auto& [key, most] : keys) {
    const auto found = g_codesSent.find(key);
    // A limit of 0 or less is switched off: it refuses nothing, and the loop below records nothing
    // for it.
    if (most > 0 && found != g_codesSent.end() && static_cast<int64_t>(found->second.size()) >= most) {
      if (key == kAllCodes) ReportAllCodesSent(most);
      return false;
    }
  }
  // Counting waits until all three limits have agreed, so a refused request uses up nothing. With
  // a limit of 3 and three sends to the number within the hour, the fourth is refused and the
  // visitor's and the total count stay as they were.
  for (const auto& [key, most] : keys) {
    if (most > 0) g_codesSent[key].push_back(now);
  }
  return true;
}

// The SMS is handed over as a "req" file in the outbound queue. True means that the file was
// written, not that the SMS was delivered.
bool QueueCodeFile(std::string_view peer, std::string_view number, const std::string& text) {
  char folder[kQuillonPathSize] = "";
  if (!GetOutboundQueueDirectory(folder, nullptr, nullptr, 0, nullptr)) return false;
  std::string path;
  SharedFile file;
  if (!CreateUniqueQueueFile(&path, folder, "req", &file)) {
    WriteDebugLogF(kSignupPagesTag, "The code SMS file cannot be created in %s", folder);
    return false;
  }
  // The log gets the bare file name. Without a slash rfind gives npos, and npos + 1 is 0, so the
  // whole text would be taken.
  const std::string name = path.substr(path.rfind('/') + 1);
  WriteActivityLogEntry("MMSSignUpAuth", std::string(peer).c_str(), "", std::string(number).c_str(), "", name.c_str(), 0);
  MessageFileText message;
  message.AddSection(MessageSection::kSms);
  message.AddKey(kKeySubmittedBy, "SYSTEM - MMS SignUpAuth");
  message.AddKey(kKeyPhoneNumber, number);
  message.AddKey(kKeyData, text);
  if (!WriteMessageFile(file, message)) {
    WriteDebugLogF(kSignupPagesTag, "The code SMS file %s could not be written", path.c_str());
    return false;
  }
  return true;
}

// ---- The pages -------------------------------------------------------------------------------

struct SignupValues {
  std::string phoneNumber;
  std::string authCode;
  std::string alias;
  std::string password;
  std::string fullName;
};

// The steps share no session on the server: what the visitor entered goes into the page as tokens
// and is read from the next form again, so each step has to check what it receives.
void SendSignupPage(RelayRequest& request, const char* file, const char* postUrl, const SignupValues& values,
                    const std::string& error, bool accountTokens) {
  UserPage page;
  page.folder = kSignupFolder;
  page.file = file;
  page.postUrl = postUrl;
  page.error = error;
  page.tokens = {{"@@PhoneNumber@@", values.phoneNumber}};
  // The first two pages get the number alone; the code, the password and the account fields are
  // given just to the account and success pages.
  if (accountTokens) {
    page.tokens.push_back({"@@AuthCode@@", values.authCode});
    page.tokens.push_back({"@@Password@@", values.password});
    page.tokens.push_back({"@@EMailAlias@@", values.alias});
    page.tokens.push_back({"@@FullName@@", values.fullName});
  }
  SendUserPage(request, page);
}

void SendSignupIndexPage(RelayRequest& request, const SignupValues& values, const std::string& error) {
  SendSignupPage(request, "INDEX.HTM", "/SIGNUP", values, error, false);
}
void SendSignupAuthCodePage(RelayRequest& request, const SignupValues& values, const std::string& error) {
  SendSignupPage(request, "AUTHCODE.HTM", "/SIGNUP/AUTHCODE", values, error, false);
}
void SendSignupAccountPage(RelayRequest& request, const SignupValues& values, const std::string& error) {
  SendSignupPage(request, "ACCOUNT.HTM", "/SIGNUP/ACCOUNT", values, error, true);
}
void SendSignupSuccessPage(RelayRequest& request, const SignupValues& values) {
  SendSignupPage(request, "SUCCESS.HTM", "/SIGNUP/SUCCESS", values, "", true);
}

constexpr char kAlreadyRegistered[] = "Phone number is already registered to this system";

void ProcessSignupPhoneNumber(RelayRequest& request) {
  SignupValues values;
  // Cancel is looked at before the fields are checked, so leaving works with an empty or malformed
  // number. When the redirect is not sent, the first page is the answer instead.
  if (PageButton(request, "SignUpCancel")) {
    if (!SendPageRedirect(request, PageField(request, "CancelRedirect", 1024))) {
      SendSignupIndexPage(request, values, "");
    }
    return;
  }
  values.phoneNumber = PageField(request, "PhoneNumber", 1024);
  std::string error;
  if (values.phoneNumber.empty()) {
    error = "Please enter your phone number";
  } else if (!IsInternationalNumber(values.phoneNumber)) {
    error =
        "Invalid format for phone number, please use international format (+CountryCodePhoneNumber).  "
        "Examples:  USA - +12125551210,  UK - +447700900123";
  } else if (IsRegisteredNumber(values.phoneNumber)) {
    // This test stands last in the chain, so the user records are searched only for a number that
    // has the international format.
    error = kAlreadyRegistered;
  }
  if (!error.empty()) {
    SendSignupIndexPage(request, values, error);
    return;
  }
  // The result is left unused on purpose of the flow: the code page follows even when no SMS went
  // out, because a code sent to the number earlier may still be valid and can be typed there.
  SendSignupAuthCode(request.peer, values.phoneNumber);
  SendSignupAuthCodePage(request, values, "");
}

void ProcessSignupAuthCode(RelayRequest& request) {
  SignupValues values;
  // The number comes from the form again, and CheckSignupCode ties it to the code: a code sent to
  // one number does not open the account page for another.
  values.phoneNumber = PageField(request, "PhoneNumber");
  if (PageButton(request, "SignUpCancel")) {
    SendSignupIndexPage(request, values, "");
    return;
  }
  values.authCode = PageField(request, "AuthCode", 1024);
  if (values.authCode.empty()) {
    SendSignupAuthCodePage(request, values, "Please enter your authorisation code");
    return;
  }
  const std::string refused = CheckSignupCode(request.peer, values.phoneNumber, values.authCode);
  if (!refused.empty()) {
    values.authCode.clear();
    SendSignupAuthCodePage(request, values, refused);
    return;
  }
  // The accepted code goes along in values, because ProcessSignupAccount asks for it a second
  // time.
  SendSignupAccountPage(request, values, "");
}

// The account to create; false with the error of the first failing check.
bool CheckNewAccount(const SignupValues& values, bool passwordsDiffer, std::string* error) {
  // This has to be the first test: ProcessSignupAccount clears the password when the two fields
  // differ, so the next test would otherwise report a missing password.
  if (passwordsDiffer) {
    *error = "Password fields do not match.";
  } else if (values.password.empty()) {
    *error = "Password is required";
  } else if (values.password.size() > kAccountPasswordMax) {
    *error = kPasswordTooLong;
  } else if (values.alias.empty()) {
    *error = "MMS E-Mail Account name is required";
  } else if (!IsUsableAlias(values.alias)) {
    *error = kUnusableAlias;
  } else if (IsRegisteredNumber(values.phoneNumber)) {
    *error = kAlreadyRegistered;
  } else {
    char owner[kOrlixPhoneNumberSize] = "";
    // An alias that already belongs to the same number is no conflict, so its owner can sign up
    // with it.
    if (ORLIXFindAlias(values.alias.c_str(), owner) != 0 && !EqualsNoCase(owner, values.phoneNumber)) {
      *error = "E-Mail Account " + values.alias + " is already in use";
    }
  }
  // The result is read from the error text, so the caller must pass in an empty string.
  return error->empty();
}

void ProcessSignupAccount(RelayRequest& request) {
  SignupValues values;
  values.phoneNumber = PageField(request, "PhoneNumber");
  values.authCode = PageField(request, "AuthCode");
  values.alias = PageField(request, "EMailAlias");
  values.fullName = PlainAccountText(PageField(request, "FullName"));
  values.password = PageField(request, "Password1");
  const std::string confirmation = PageField(request, "Password2", 1024);
  const bool passwordsDiffer = !PasswordsMatch(values.password, confirmation);
  // Neither of two differing passwords is put back into the page; the visitor types both again.
  if (passwordsDiffer) values.password.clear();
  if (PageButton(request, "SignUpCancel")) {
    SendSignupAuthCodePage(request, values, "");
    return;
  }
  // The code is checked again because this form can be posted without the code page having been
  // passed. A wrong code here counts toward the hourly limit just as it does there.
  const std::string refused = CheckSignupCode(request.peer, values.phoneNumber, values.authCode);
  if (!refused.empty()) {
    SendSignupAuthCodePage(request, values, refused);
    return;
  }
  std::string error;
  if (!CheckNewAccount(values, passwordsDiffer, &error)) {
    SendSignupAccountPage(request, values, error);
    return;
  }
  // The record starts as zeros, so the fields not set below stay empty. CheckNewAccount has
  // already refused a password above kAccountPasswordMax.
  unsigned char record[kOrlixUserRecordSize] = {};
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, values.phoneNumber);
  SetOrlixRecordText(record, kOrlixAliasOffset, kOrlixAliasSize, values.alias);
  SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, values.password);
  SetOrlixRecordText(record, kOrlixFullNameOffset, kOrlixFullNameSize, values.fullName);
  if (ORLIXAddUser(record) == 0) WriteDebugLogF(kSignupPagesTag, "The account %s could not be stored", values.phoneNumber.c_str());
  if (ORLIXAddAlias(values.alias.c_str(), values.phoneNumber.c_str()) == 0) {
    WriteDebugLogF(kSignupPagesTag, "The alias of %s could not be stored", values.phoneNumber.c_str());
  }
  WriteActivityLogEntry("MMSCreatedUserAccount", request.peer.c_str(), "", values.phoneNumber.c_str(), "", "", 0);
  SendSignupSuccessPage(request, values);
}

// The browser goes on to the portal; it asks the visitor to log in there, so neither the
// number nor the password ever stands in an address (history, proxies, Referer).
void ProcessSignupSuccess(RelayRequest& request) {
  std::string host = RelayGetHostHeader(request.Headers());
  // The path without a host is the second choice, tried when SendPageRedirect returns false for
  // the full address.
  if (!SendPageRedirect(request, "http://" + host + "/USER")) SendPageRedirect(request, "/USER");
}

}  // namespace

std::string ComputeSignupAuthCode(std::string_view phoneNumber) {
  // Days are counted in UTC from 1970: second 1700000000 falls on day 19675. IsSignupAuthCode
  // divides by the same constant, and the two must stay alike or a fresh code would not match.
  return CodeForDay(phoneNumber, NowSeconds() / kDaySeconds);
}

bool IsSignupAuthCode(std::string_view phoneNumber, std::string_view typed) {
  int64_t sent = 0;
  // Without a send record even the right letters are refused, so a code counts only after its SMS
  // was queued and recorded.
  if (phoneNumber.empty() || typed.empty() || !CodeSentAt(phoneNumber, &sent)) return false;
  // The code of today or of yesterday, never of a day before the last SMS (its lifetime is at
  // most a day, and the SMS record bounds it).
  const int64_t today = NowSeconds() / kDaySeconds;
  // A code sent at 23:30 UTC on day 100 and typed at 00:10 on day 101 is compared with day 101
  // first and matches on day 100. For one sent on day 101 the second condition stops the loop
  // before day 100. Letter case does not matter.
  for (int64_t day = today; day >= today - 1 && day >= sent / kDaySeconds; --day) {
    if (EqualsNoCase(typed, CodeForDay(phoneNumber, day))) return true;
  }
  return false;
}

std::string CheckSignupCode(std::string_view peer, std::string_view phoneNumber, std::string_view typed) {
  // This comes first, so once the limit is reached the right code is refused as well, and the
  // refused try is not counted again.
  if (TooManyWrongCodes(phoneNumber, peer)) {
    WriteDebugLogF(kSignupPagesTag, "Too many wrong codes for %s or from %s", EscapeLineValue(phoneNumber).c_str(),
                   std::string(peer).c_str());
    return kTooManySignupCodes;
  }
  LoginAttempt attempt(peer);
  if (IsInternationalNumber(phoneNumber) && IsSignupAuthCode(phoneNumber, typed)) {
    // Told no connection, the attempt lets a good code in once any answers due are out.
    static_cast<void>(attempt.Passed(phoneNumber));
    // An empty text means accepted; the callers show any other text to the visitor as the error.
    return "";
  }
  // A wrong code is noted in two places: here for the hourly limit, which refuses further tries
  // outright, and in the LoginAttempt below for the failed-login handling.
  CountWrongCode(phoneNumber, peer);
  attempt.Failed(phoneNumber);
  return kInvalidSignupCode;
}

// These SMS are counted in the same queues as the sign-up codes, so both kinds together use up the
// limits of a number, of a visitor and of the whole relay.
bool TakeUserPageSmsAllowance(std::string_view phoneNumber, std::string_view peer) {
  std::lock_guard<std::mutex> hold(g_sendLock);
  return TakeCodeAllowanceLocked(phoneNumber, peer);
}

bool IsRegisteredNumber(std::string_view phoneNumber) {
  unsigned char record[kOrlixUserRecordSize] = {};
  if (ORLIXFindUserRecord(std::string(phoneNumber).c_str(), record) == 0) return false;
  // A record whose password is the auto-provision marker does not count as registered, so the
  // owner of that number can still sign up.
  return OrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize) != kAutoProvisionMarker;
}

bool SendSignupAuthCode(std::string_view peer, std::string_view phoneNumber) {
  std::string text = ReadGatewaySetting(kSmsAuthCodeTemplateSetting).text;
  ReplaceAllNoCase(text, "@@SystemTitle@@", GetSystemTitle());
  {
    std::lock_guard<std::mutex> hold(g_sendLock);
    // A form sent twice in a row for the same number leads to one SMS; the number is compared and
    // stored under one lock, so two requests at the same moment cannot both get past.
    if (EqualsNoCase(g_lastCodeNumber, phoneNumber)) return false;
    g_lastCodeNumber = std::string(phoneNumber.substr(0, 250));
    // A template without the token would send an SMS with no code in it. The test stands before
    // the allowance is taken, so such a template uses up none of it.
    if (FindNoCase(text.c_str(), "@@AUTHCODE@@") == nullptr) return false;
    if (!TakeCodeAllowanceLocked(phoneNumber, peer)) {
      WriteDebugLogF(kSignupPagesTag, "No more code SMS to %s for %s this hour", std::string(phoneNumber).c_str(),
                     std::string(peer).c_str());
      return false;
    }
  }
  // The code is worked out after g_sendLock is released, since InstallationKey may have to read or
  // create its file and other senders should not wait for that.
  ReplaceAllNoCase(text, "@@AUTHCODE@@", ComputeSignupAuthCode(phoneNumber));
  if (!QueueCodeFile(peer, phoneNumber, text)) return false;
  // Recorded only once the file is queued; the other way round, a code that never went out would
  // be accepted.
  RecordCodeSent(phoneNumber);
  return true;
}

void ProcessSignupRequest(RelayRequest& request) {
  // The connection is not kept for a further request, whichever branch below answers.
  request.keepAlive = false;
  const bool post = IsPostRequest(request);
  // A known step that is not a POST falls through to the first page: its values exist only in the
  // posted form, so opening "/SIGNUP/ACCOUNT" directly starts the sign-up over. Any other path is
  // taken as a file of the sign-up folder.
  if (PagePathIs(request, "/SIGNUP")) {
    if (post) return ProcessSignupPhoneNumber(request);
  } else if (PagePathIs(request, "/SIGNUP/AUTHCODE")) {
    if (post) return ProcessSignupAuthCode(request);
  } else if (PagePathIs(request, "/SIGNUP/ACCOUNT")) {
    if (post) return ProcessSignupAccount(request);
  } else if (PagePathIs(request, "/SIGNUP/SUCCESS")) {
    if (post) return ProcessSignupSuccess(request);
  } else {
    return ServePageFolderFile(request, kSignupFolder, kSignupPagesTag);
  }
  SendSignupIndexPage(request, SignupValues{}, "");
}

void InstallRelayUserPages() {
  // Besides the sign-up this also installs the user portal and the password recovery, so one call
  // covers all the visitor pages.
  RelayWebHandlers().signup.store(ProcessSignupRequest);
  RelayWebHandlers().user.store(ProcessUserRequest);
  RelayWebHandlers().userHead.store(AdmitUserRequestHead);
  RelayWebHandlers().password.store(ProcessPasswordRecoveryRequest);
}

void ResetSignupStateForTest() {
  {
    // The block releases this lock before the next is taken. g_sendLock stays held while g_keyLock
    // is taken, which cannot deadlock here: InstallationKey takes no second lock.
    std::lock_guard<std::mutex> holdWrong(g_wrongLock);
    g_wrongCodes.clear();
  }
  std::lock_guard<std::mutex> hold(g_sendLock);
  g_lastCodeNumber.clear();
  g_codesSent.clear();
  std::lock_guard<std::mutex> holdKey(g_keyLock);
  // Only the copy in memory goes. The key file and the record of sent codes stay on disk, so the
  // next call reads the same key again and codes already recorded remain valid.
  g_key.clear();
}
