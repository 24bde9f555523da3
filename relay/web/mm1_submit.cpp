// MM1 submission: the checks in their order, the sender identification, the recipients and
// the hand-over to the delivery stage, answered by an m-send-conf or the EAIF statuses.
#include "relay/web/mm1_submit.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <sys/random.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <span>

#include "foundation/base/debug_log.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/access/peer_log_lines.h"
#include "foundation/http/access/password_match.h"
#include "foundation/log/activity_logs.h"
#include "foundation/log/repeat_limit.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/veldra/veldra.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/relay/relay_web_settings.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/orlixdll/vasp_accounts.h"
#include "relay/content/mm1_headers.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/delivery/routing/submission_recipients.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/diameter/diameter_charge.h"
#include "relay/delivery/diameter/diameter_peers.h"
#include "relay/delivery/store/message_store.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/delivery/accounting/relay_quotas.h"
#include "relay/foundation/content_policy.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/web/msisdn_header.h"

namespace {

// The delivery stage's entry with the request's values; the internal account's arguments go
// along as its options ("key=value" texts, each ended by a zero byte, then an empty one).
bool DeliverThroughRelay(RelayDeliveryRequest& request) {
  // The arguments "a=1" and "b=2" become "a=1", zero, "b=2", zero, zero. Without arguments the
  // text stays empty and a null pointer is passed on; a list that is present but empty still
  // yields its one closing zero, so the delivery stage can tell the two apart.
  std::string options;
  if (request.arguments != nullptr) {
    for (const std::string& argument : *request.arguments) {
      options += argument;
      options += '\0';
    }
    options += '\0';
  }
  // A copy, because the delivery stage gets the list by a writable pointer while the request keeps
  // its own.
  std::vector<std::string> recipients = request.recipients;
  const int delivered = DeliverMMSMessage(&recipients, recipients.size(), request.account, request.sender,
                                          request.fullName, request.origin, request.description, request.randomId,
                                          request.pathId, request.messageId, request.internal ? 1 : 0, false,
                                          request.pdu, request.length, options.empty() ? nullptr : options.c_str(),
                                          &request.reason, nullptr, request.requestText.c_str(), &request.extraHeaders);
  return delivered != 0;
}

}  // namespace

// Read once per submission, so a function stored here takes effect from the next submission on. A
// null value makes ProcessMm1Submission refuse the message instead of calling it.
std::atomic<RelayDeliverFunction> g_RelayDeliver{DeliverThroughRelay};

namespace {

constexpr char kMm1SubmitTag[] = "ThreadProcessConnection";
constexpr size_t kSenderMax = 100;
constexpr size_t kLoopbackSenderMax = 149;
// Holds for the whole origin text, prefix included: "IMSI=" takes 5 of the 49 characters and
// leaves 44 for the digits.
constexpr size_t kOriginMax = 49;

// For refusals only: the outcome is fixed to "FAILED" and the last value to 0. The recipient may
// be empty when the refusal comes before one is settled.
void Activity(const Mm1Request& mm1, const std::string& account, const std::string& recipient, const char* reason) {
  WriteActivityLogEntry("MMSIN", mm1.http->peer.c_str(), account.c_str(), recipient.c_str(), reason, "FAILED", 0);
}

// Looked up without reading the other fields: also a stranger's PDU may be asked.
bool HasField(std::span<const unsigned char> pdu, unsigned char code) {
  Mm1PduField field;
  return Mm1FindHeaderField(pdu.data(), pdu.size(), code, &field);
}

// Drops blanks and control characters from the end. The cast matters where char is signed: a byte
// such as 0xC3 would otherwise be negative, compare below 0x20 and be cut off as a blank.
std::string TrimRight(std::string text) {
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.pop_back();
  return text;
}

// ---- Identification --------------------------------------------------------------------------

bool FindUser(const std::string& name, unsigned char* record) {
  // Callers hand in uninitialised arrays, so the record is cleared before the lookup. An empty
  // name is a miss without asking the user database.
  std::memset(record, 0, kOrlixUserRecordSize);
  return !name.empty() && ORLIXFindUserRecord(name.c_str(), record) != 0;
}

// Has the plain function form that ParseMm1Addressing takes as isUser. It tells only whether the
// name exists; the password is checked later in IdentifyRelayUser, which reads the record again.
bool IsRelayUserName(const std::string& name) {
  unsigned char record[kOrlixUserRecordSize];
  return FindUser(name, record);
}

// The IMSI origin and the client version written back to the user's record.
void UseUserRecord(Mm1Request& mm1, Mm1Sender& sender, unsigned char* record) {
  // Call this only once the sender is accepted, with the complete record that FindUser filled,
  // since the whole record may be written back. An IMSI that is empty or holds anything but digits
  // leaves the origin at the peer address set by IdentifyMm1Sender.
  const std::string imsi = OrlixRecordText(record, kOrlixImsiOffset, kOrlixImsiSize);
  if (!imsi.empty() && IsAllDigits(imsi)) sender.origin = ("IMSI=" + imsi).substr(0, kOriginMax);
  // Written only on a change: with 0x92 marked in the record, a client at 0x92 causes no write and
  // one at 0x91 causes one. Without this test every submission would rewrite its user.
  if (record[kOrlixMmsVersionMarkOffset] != kOrlixMmsVersionMark || record[kOrlixMmsVersionOffset] != mm1.clientVersion) {
    record[kOrlixMmsVersionMarkOffset] = kOrlixMmsVersionMark;
    record[kOrlixMmsVersionOffset] = mm1.clientVersion;
    ORLIXAddUser(record);
  }
}

// Creates the user and reads it back. The result of ORLIXAddUser is not looked at; a record that
// could not be stored shows as a miss in the final FindUser, which then makes IdentifyPhone refuse
// the sender.
bool Provision(Mm1Request& mm1, const std::string& number, unsigned char* record) {
  std::memset(record, 0, kOrlixUserRecordSize);
  SetOrlixRecordText(record, kOrlixPhoneNumberOffset, kOrlixPhoneNumberSize, number);
  // The marker stands where a password would. PasswordMatches refuses it as typed input, so
  // knowing the marker does not open a provisioned account by name and password.
  SetOrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize, kAutoProvisionMarker);
  record[kOrlixMmsVersionMarkOffset] = kOrlixMmsVersionMark;
  record[kOrlixMmsVersionOffset] = mm1.clientVersion;
  ORLIXAddUser(record);
  return FindUser(number, record);
}

// A phone named by number (MSISDN header or subject): its user, a provisioned one, or the
// bare number when provisioning is skipped.
bool IdentifyPhone(Mm1Request& mm1, Mm1Sender& sender, const std::string& number, const char* tag) {
  // The order is an existing user, then provisioning, then the bare number, so automatic
  // provisioning wins when both options are on. On false the sender's kind is left untouched, and
  // since the callers return the sender without looking at the result, that leaves it
  // unidentified.
  const RelayOptionsPtr options = RelaySettings();
  unsigned char record[kOrlixUserRecordSize];
  if (FindUser(number, record)) {
    WriteDebugLogF(kMm1SubmitTag, "%s auth for user %s", tag, number.c_str());
  } else if (options->msisdnHeaderAutoProvision) {
    if (!Provision(mm1, number, record)) {
      WriteDebugLogF(kMm1SubmitTag, "%s unable to provision user %s", tag, number.c_str());
      return false;
    }
    WriteDebugLogF(kMm1SubmitTag, "%s auth (auto provision) for user %s", tag, number.c_str());
  } else if (options->msisdnHeaderSkipProvision) {
    // No record exists on this branch: the full name stays empty, the origin remains the peer
    // address and the client version is not kept anywhere.
    sender.kind = Mm1SenderKind::kUser;
    sender.account = number;
    return true;
  } else {
    WriteDebugLogF(kMm1SubmitTag, "%s user %s not provisioned", tag, number.c_str());
    return false;
  }
  sender.kind = Mm1SenderKind::kUser;
  sender.account = number;
  sender.fullName = OrlixRecordText(record, kOrlixFullNameOffset, kOrlixFullNameSize);
  UseUserRecord(mm1, sender, record);
  return true;
}

// An empty typed password fails before the comparison, so a user record without a password cannot
// be entered by leaving the password out.
bool PasswordMatches(const std::string& typed, const std::string& stored) {
  return !typed.empty() && typed != kAutoProvisionMarker && PasswordsMatch(typed, stored);
}

// Two ways in that exclude each other. By name, the account must have a password and the typed one
// must match it; by address, the peer's address is itself the account name and the account must
// have no password. An account with a password is therefore never accepted by address alone. Both
// ways need the MM7 permission and then pass the same address list.
bool IdentifyProvider(Mm1Request& mm1, Mm1Sender& sender, const std::string& name, bool byAddress) {
  unsigned char record[kVaspAccountRecordSize] = {};
  if (VASPFindUserRecord(name.c_str(), record) == 0) return false;
  if (!byAddress) WriteDebugLogF(kMm1SubmitTag, "Found VASP user definition %s", name.c_str());
  const std::string password = OrlixRecordText(record, kVaspPasswordOffset, kVaspPasswordSize);
  const bool allowed = record[kVaspMm7AllowedOffset] != 0;
  if (byAddress ? !password.empty() || !allowed
                : !allowed || password.empty() || !PasswordsMatch(mm1.addressing.password, password)) {
    return false;
  }
  if (!byAddress) WriteDebugLogF(kMm1SubmitTag, "VASP password ok for %s", name.c_str());
  // An empty list means no restriction. The test comes after the password, so a known name with a
  // wrong password is refused before the list is read.
  const std::string addresses = OrlixRecordText(record, kVaspAllowedAddressesOffset, kVaspAllowedAddressesSize);
  if (!addresses.empty() && !IsIPInMaskList(mm1.http->peer, addresses)) {
    WriteDebugLogF(kMm1SubmitTag, "VASP %s not allowed from this IP address", name.c_str());
    return false;
  }
  sender.kind = Mm1SenderKind::kProvider;
  // The prefix sets a provider apart from a relay user of the same name wherever the account is
  // used later: provider "acme" is "VASP:acme" in the quota, the duplicate check and the activity
  // log.
  sender.account = "VASP:" + name;
  sender.description = "VASP user " + name;
  // Only noted here. ProcessMm1Submission applies both values after it has read the message's own
  // sender.
  sender.providerForcesSender = record[kVaspForceSenderOffset] != 0;
  sender.providerSender = OrlixRecordText(record, kVaspSenderAddressOffset, kVaspSenderAddressSize);
  return true;
}

bool IdentifyRelayUser(Mm1Request& mm1, Mm1Sender& sender) {
  // A local copy, because an alias replaces it by the real user name. The sender's account is that
  // real name, so quota and duplicate check see one account whichever name was typed, while the
  // login delay in IdentifyMm1Sender goes by the typed one.
  std::string name = mm1.addressing.account;
  unsigned char record[kOrlixUserRecordSize];
  if (!FindUser(name, record)) {
    char account[kOrlixUserRecordSize] = "";
    if (ORLIXFindAlias(name.c_str(), account) == 0) {
      WriteDebugLogF(kMm1SubmitTag, "no find alias for %s", name.c_str());
      return false;
    }
    WriteDebugLogF(kMm1SubmitTag, "got alias %s for %s", name.c_str(), account);
    name = account;
    if (!FindUser(name, record)) {
      WriteDebugLogF(kMm1SubmitTag, "no find user for user %s", name.c_str());
      return false;
    }
  }
  // Stands before UseUserRecord, so a refused login changes nothing in the user's record.
  if (!PasswordMatches(mm1.addressing.password, OrlixRecordText(record, kOrlixPasswordOffset, kOrlixPasswordSize))) {
    WriteDebugLogF(kMm1SubmitTag, "no auth for user %s", name.c_str());
    return false;
  }
  WriteDebugLogF(kMm1SubmitTag, "got auth for user %s", name.c_str());
  sender.kind = Mm1SenderKind::kUser;
  sender.account = name;
  sender.fullName = OrlixRecordText(record, kOrlixFullNameOffset, kOrlixFullNameSize);
  const std::string alias = OrlixRecordText(record, kOrlixAliasOffset, kOrlixAliasSize);
  sender.description = "MMS user " + name + " (" + alias + ")";
  UseUserRecord(mm1, sender, record);
  return true;
}

// "msisdn:" in the Subject: the number after it, and the text blanked in the PDU. Read where
// the Subject stands: the subject of a stranger's PDU is never copied.
std::string SubjectMsisdn(Mm1Request& mm1) {
  // In the subject "Hi msisdn: +4512345 x" the label is found at 3, the number starts at 11 and
  // ends before 19; "+4512345" is returned and the 16 bytes from 3 to 18 turn into blanks. The
  // label may stand anywhere and in any case, and the first one found decides.
  Mm1PduField field;
  if (!Mm1FindHeaderField(mm1.pdu.data(), mm1.pdu.size(), 0x96, &field)) return "";
  // Must be a view into the PDU's own bytes, not a copy: the blanking below computes its write
  // position from this pointer.
  const std::string_view subject = Mm1FieldTextInPdu(field);
  size_t from = 0;
  while (from + 7 <= subject.size() && !StartsWithNoCase(subject.substr(from), "msisdn:")) ++from;
  if (from + 7 > subject.size()) return "";
  size_t to = from + 7;
  while (to < subject.size() && subject[to] == ' ') ++to;
  std::string number;
  while (to < subject.size() && (subject[to] == '+' || (subject[to] >= '0' && subject[to] <= '9')) &&
         number.size() < kSenderMax) {
    number += subject[to++];
  }
  // A label without a number after it leaves the subject as the client wrote it.
  if (number.empty()) return "";
  // Blank "msisdn:", the blanks and the number in the PDU that is delivered.
  unsigned char* const text = mm1.pdu.data() + (reinterpret_cast<const unsigned char*>(subject.data()) - mm1.pdu.data());
  // Overwriting rather than removing keeps the PDU's length and the place of every later field. It
  // happens before ReadMm1HeaderFields, so the field records already show the blanked subject.
  std::fill(text + from, text + to, static_cast<unsigned char>(' '));
  return number;
}

}  // namespace

void LogUnidentifiedSender(const Mm1Request& mm1) {
  // One line a minute per peer: a guesser's refusals would otherwise fill the log.
  std::string note;
  if (!MayWritePeerLine("MMSIN User Not Defined", mm1.http->peer, &note)) return;
  // The name logged is the one the request gave, which nothing has confirmed at this point; it is
  // empty when the request named no account.
  Activity(mm1, mm1.addressing.account, "", ("User Not Defined" + note).c_str());
}

uint32_t RelayRandomId() {
  uint32_t value = 0;
  // A failed or short read of the system's random source falls back to the process's own
  // generator, so the caller gets a value in either case.
  if (getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) value = GetNextRandomId();
  return value;
}

// Tries the identifications in a fixed order: loop-back account, number header, subject, name and
// password, peer address. The first one that applies decides, and if it fails the later ones are
// not tried. Callers must test Identified(), not the account text, which can be filled for a
// sender that was turned away. With subjectCase false the PDU is not altered.
Mm1Sender IdentifyMm1Sender(Mm1Request& mm1, bool subjectCase) {
  Mm1Sender sender;
  // The default origin; UseUserRecord replaces it when the user's record holds an IMSI.
  sender.origin = mm1.http->peer.substr(0, kOriginMax);
  const Mm1Addressing& addressing = mm1.addressing;
  const RelayOptionsPtr options = RelaySettings();

  if (IsRelayLoopbackRequest(addressing, mm1.http->peer)) {
    sender.kind = Mm1SenderKind::kInternal;
    sender.description = "LocalSystem";
    sender.senderAddress = Mm1Argument(addressing, "Sender", kLoopbackSenderMax);
    return sender;
  }
  // A number from the header outranks any name and password in the request: they are not even
  // looked at, also when the number turns out to be unknown.
  if (!options->msisdnHeader.empty()) {
    const std::string number = TrustedMsisdn(mm1.http->Headers(), mm1.http->icap);
    if (!number.empty()) {
      IdentifyPhone(mm1, sender, number, "msisdnHeader");
      return sender;
    }
  }
  // Three outcomes: a number in the subject identifies the phone; no number and no account ends
  // here unidentified; no number but an account goes on to the password check below. A PDU without
  // a Subject skips all of this.
  if (subjectCase && options->msisdnHeaderInSubject && HasField(mm1.pdu, 0x96)) {
    std::string number = SubjectMsisdn(mm1);
    if (!number.empty() || addressing.account.empty()) {
      if (!number.empty()) {
        // Must come before the lookup, so that the user is searched for, or created, under the
        // number's normalised form.
        NormalizeMSISDN(&number, *options);
        IdentifyPhone(mm1, sender, number, "msisdnSubjectHeader");
      }
      return sender;
    }
  }
  if (!addressing.account.empty()) {
    // A name and a password: a refusal waits the peer's failed-login delay before any answer.
    LoginAttempt attempt(mm1.http->peer, mm1.http->socket);
    // The URL's interface prefix picks the account table. A relay user's name sent with a prefix
    // is looked up among the providers only, and a provider's name without one among the relay
    // users only.
    const bool identified = addressing.prefix != Mm1Prefix::kNone
                                ? IdentifyProvider(mm1, sender, addressing.account, false)
                                : IdentifyRelayUser(mm1, sender);
    if (identified) {
      // Shut unanswered: nobody is let in.
      if (!attempt.Passed(addressing.account)) sender.kind = Mm1SenderKind::kNone;
    } else {
      attempt.Failed(addressing.account);
    }
    return sender;
  }
  // Reached only when no account was given. The peer address is used as the account name, and only
  // for a URL with an interface prefix.
  if (addressing.prefix != Mm1Prefix::kNone) IdentifyProvider(mm1, sender, mm1.http->peer, true);
  return sender;
}

// ---- Submission ----------------------------------------------------------------------------

namespace {

void CollectRecipients(Mm1Request& mm1, const Mm1Sender& sender, std::vector<std::string>* list, std::string* from) {
  // For a provider the recipients in the HTTP headers come first; the second header is read only
  // if the first gave none. The flag then tells Mm1PduRecipients that the list already holds such
  // recipients. The PDU's fields must have been read before, since they are taken from mm1.fields.
  const std::string headers(mm1.http->Headers());
  bool envelope = false;
  if (sender.kind == Mm1SenderKind::kProvider) {
    ParseHeaderValueToArray(headers, "X-MMS-RCPT-TO:", "BCC: ", list, 1000000);
    if (list->empty()) ParseHeaderValueToArray(headers, "X-Nokia-MMSC-To:", "BCC: ", list, 1000000);
    envelope = !list->empty();
    *from = GetHeaderValue(headers, "X-Nokia-MMSC-From:", kSenderMax + 1);
  }
  const std::vector<Mm1PduField>& fields = mm1.fields;
  Mm1PduRecipients(fields, envelope, list);
  for (const std::string& entry : *list) WriteDebugLogF(kMm1SubmitTag, "Recipient %s", entry.c_str());
  // A From already given in the HTTP header stands. Otherwise the PDU's From counts for the
  // internal account and for providers, while a relay user's is used only if the setting allows
  // it; if not, the caller keeps the sender address it had.
  const bool fromAccepted = from->empty() && (sender.kind == Mm1SenderKind::kInternal ||
                                              sender.kind == Mm1SenderKind::kProvider ||
                                              ReadGatewaySetting(kMm1AcceptFromHeaderSetting).Yes());
  if (!fromAccepted) return;
  for (const Mm1PduField& field : fields) {
    // The first From field decides, even when it holds no address; a second one is not consulted.
    if (field.code != 0x89) continue;
    const std::string address = Mm1FromAddress(field);
    if (address.empty()) break;
    *from = ExtractEMailAddress(address).substr(0, kSenderMax);
    if (from->empty()) *from = address;
    break;
  }
}

// ---- Forwarding -------------------------------------------------------------------------------

constexpr unsigned kMaxPreviouslySentBy = 100;

// A value-length: one octet up to 30, else 0x1F and a uintvar.
void AppendValueLength(std::vector<unsigned char>* pdu, size_t length) {
  // Examples: 30 is written as 0x1E; 31 as 0x1F 0x1F; 200 as 0x1F 0x81 0x48, because 200 is 1 *
  // 128 + 72. The groups are found from the low end and put in front, so the first one made is the
  // last octet and the only one without the 0x80 mark.
  if (length <= 30) {
    pdu->push_back(static_cast<unsigned char>(length));
    return;
  }
  pdu->push_back(0x1F);
  std::vector<unsigned char> groups;
  for (size_t rest = length; rest != 0 || groups.empty(); rest >>= 7) {
    groups.insert(groups.begin(), static_cast<unsigned char>((rest & 0x7F) | (groups.empty() ? 0 : 0x80)));
  }
  pdu->insert(pdu->end(), groups.begin(), groups.end());
}

// For a field with code 0 only the bytes of its value are written. The value is copied, so the PDU
// the field came from may go away afterwards.
void AppendField(std::vector<unsigned char>* pdu, const Mm1PduField& field) {
  if (field.code != 0) pdu->push_back(field.code);
  pdu->insert(pdu->end(), field.value, field.end);
}

// The stored message a forward's Content-Location names: only a message of this relay's own
// store, named by a URL on its host name or one of this machine's addresses, is taken (no
// other URL is ever fetched). Empty when it is not one.
std::vector<unsigned char> ForwardedMessage(const std::string& location) {
  std::string_view url = location;
  if (StartsWithNoCase(url, "http://")) url.remove_prefix(7);
  else if (StartsWithNoCase(url, "https://")) url.remove_prefix(8);
  else return {};
  const size_t slash = url.find('/');
  // Without a slash after the host there is no path, hence no message to name.
  if (slash == std::string_view::npos) return {};
  std::string host(url.substr(0, slash));
  if (!host.empty() && host[0] == '[') {
    // Gives the address without brackets and port: "[abc]:80" becomes "abc". The split at the
    // first colon used for other hosts would cut an IPv6 address apart.
    host = host.substr(1, host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  // The port is already gone and is not compared. This test comes before the path is looked at, so
  // a foreign URL ends here without touching the store.
  if (!EqualsNoCase(host, GetMMSHostName()) && !EqualsNoCase(host, "localhost") && !IsLocalHostAddress(host)) return {};
  std::string_view path = url.substr(slash + 1);
  // The path "A1/B2.mms?x=1" becomes "A1/B2.mms" and then "A1/B2". A dot followed by a slash
  // belongs to a folder name and stays: "a.b/c" is left whole.
  path = path.substr(0, path.find('?'));
  const size_t dot = path.rfind('.');
  if (dot != std::string_view::npos && path.find('/', dot) == std::string_view::npos) path = path.substr(0, dot);
  std::string storeName;
  if (!StoreNameFromMessageId(path, &storeName)) return {};
  const int fd = open(StoredMessagePath(storeName).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string file;
  const bool read = ReadWholeFileContents(fd, &file);
  // Closed before the result is tested, so a failed read does not leave the descriptor open.
  close(fd);
  if (!read) return {};
  // An empty file gives the same empty result as a missing one, and ConvertForward refuses both.
  return std::vector<unsigned char>(file.begin(), file.end());
}

// An m-forward-req made into the m-send-req that carries the forwarded message; 0, or the
// status that refuses it.
uint8_t ConvertForward(Mm1Request& mm1) {
  // Needs the request's fields already read. On success mm1.fields still describes the old
  // request, so the caller has to read the fields again before using them; on a refusal the PDU is
  // left as it was.
  const std::vector<Mm1PduField>& request = mm1.fields;
  std::string location;
  for (const Mm1PduField& field : request) {
    // No break: if the field is repeated, the last one counts.
    if (field.code == 0x83) location = Mm1FieldText(field);
  }
  if (location.empty()) {
    WriteDebugLog(kMm1SubmitTag, "Forward request missing content-location header");
    return 0xE4;
  }
  const std::vector<unsigned char> fetched = ForwardedMessage(location);
  if (fetched.empty()) {
    WriteDebugLog(kMm1SubmitTag, "Unable to retrieve message");
    return 0xE4;
  }
  // A stored message of this relay, but perhaps one that came by another road: its fields
  // are counted before they are kept.
  const size_t most = static_cast<size_t>(ReadGatewaySetting(kMm1MaxHeaderFieldsSetting).number);
  if (Mm1CountHeaderFields(fetched.data(), fetched.size(), most) > most) {
    WriteDebugLog(kMm1SubmitTag, "Forwarded message has too many header fields");
    return 0xE2;
  }
  const std::vector<Mm1PduField> original = Mm1HeaderFields(fetched.data(), fetched.size());
  const auto type = std::find_if(original.begin(), original.end(), [](const Mm1PduField& f) { return f.code == 0x8C; });
  // The test for an empty value guards the dereference in the next check.
  if (type == original.end() || type->value >= type->end) {
    WriteDebugLog(kMm1SubmitTag, "Forwarded message missing message type header");
    return 0xE4;
  }
  if (*type->value != 0x84) {
    WriteDebugLog(kMm1SubmitTag, "Forwarded message is not in m-retrieve-conf format");
    return 0xE4;
  }

  std::vector<unsigned char> pdu = {0x8C, 0x80};
  // The answer builder serves only to carry the transaction over: its first two octets and last
  // four are cut off, which leaves that field whatever its length. The final answer is built from
  // the made PDU, so without the field the client could not match it to its request.
  const std::vector<unsigned char> answerStart = BuildMm1AnswerPdu(0x80, mm1.pdu.data(), mm1.pdu.size(), 0, 0);
  // The transaction field of the answer start: after the type, up to the version.
  pdu.insert(pdu.end(), answerStart.begin() + 2, answerStart.end() - 4);
  // The From written here has a one-octet value and so names nobody. The original sender is not
  // put here but recorded in the 0xA0 field further down.
  pdu.insert(pdu.end(), {0x8D, mm1.clientVersion, 0x89, 0x01, 0x81});
  for (const Mm1PduField& field : request) {
    // The recipients come from the forward request. The loop over the stored message below does
    // not copy that message's own recipients.
    if (field.code == 0x97 || field.code == 0x82 || field.code == 0x81) AppendField(&pdu, field);
  }
  unsigned forwards = 0;
  const Mm1PduField* contentType = nullptr;
  std::string originator;
  for (const Mm1PduField& field : original) {
    if (field.code == 0xA0) ++forwards;
    if (field.code == 0xA0 || field.code == 0x8A || field.code == 0x8F || field.code == 0x96 || field.code == 0xA1) {
      AppendField(&pdu, field);
    }
    if (field.code == 0x89) originator = Mm1FromAddress(field);
    // Points into the list of the stored message's fields, so that list must stay unchanged until
    // the content has been copied.
    if (field.code == 0x84) contentType = &field;
  }
  if (contentType == nullptr) {
    WriteDebugLog(kMm1SubmitTag, "Could not locate content-type header in forwarded message");
    return 0xE2;
  }
  // Below 100 the count also fits the seven bits beside the 0x80 mark. At the limit, or without a
  // known originator, these fields are left out and the forward still goes through.
  if (forwards < kMaxPreviouslySentBy && !originator.empty()) {
    const unsigned char count = static_cast<unsigned char>(0x80 | forwards);
    pdu.push_back(0xA0);
    // The two extra octets are the count and the closing zero: an originator of 10 characters
    // gives the length 12.
    AppendValueLength(&pdu, originator.size() + 2);
    pdu.push_back(count);
    pdu.insert(pdu.end(), originator.begin(), originator.end());
    pdu.push_back(0);
    std::vector<unsigned char> date;
    // Makes the shortest big-endian form of the time: 0x65000000 gives the four octets 65 00 00
    // 00. The field's length below is then 6, for the count, the octet holding 4, and the four
    // themselves.
    for (uint64_t now = static_cast<uint64_t>(CurrentPosixTime()); now != 0; now >>= 8) {
      date.insert(date.begin(), static_cast<unsigned char>(now & 0xFF));
    }
    if (date.size() + 1 < 10) {
      pdu.insert(pdu.end(), {0xA1, static_cast<unsigned char>(date.size() + 2), count,
                             static_cast<unsigned char>(date.size())});
      pdu.insert(pdu.end(), date.begin(), date.end());
    }
  }
  // One octet back from the value is the content type's field code. From there to the end
  // everything is copied unchanged, content type and body together, which is why the content type
  // must be the last field of the made PDU.
  const unsigned char* from = contentType->value - 1;
  const unsigned char* end = fetched.data() + fetched.size();
  if (from >= end) {
    WriteDebugLog(kMm1SubmitTag, "Corrupt Message, pointer past end of message");
    return 0xE2;
  }
  pdu.insert(pdu.end(), from, end);
  // The span must be set after the move, since it views the bytes madePdu now owns. Any later
  // change to madePdu would leave it dangling.
  mm1.madePdu = std::move(pdu);
  mm1.pdu = mm1.madePdu;
  return 0;
}

// "To: +4512345/TYPE=PLMN" is tested as "+4512345". An entry without a colon is tested whole,
// because npos + 1 is 0. The cuts affect only this copy; the entry in the list keeps its text.
bool ValidRecipient(const std::string& entry) {
  const size_t colon = entry.find(':');
  std::string address = entry.substr(colon + 1);
  while (!address.empty() && address[0] == ' ') address.erase(0, 1);
  address = address.substr(0, 499);
  const size_t type = address.find("/TYPE=");
  if (type != std::string::npos) address.resize(type);
  const size_t at = address.find('@');
  // An address with one '@' is accepted here, so the phone number and length rules below do not
  // apply to it; a second '@' refuses it.
  if (at != std::string::npos) return address.find('@', at + 1) == std::string::npos;
  const bool alphaAllowed = GatewayOptionsSnapshot()->allowAlphaRecip;
  if (!alphaAllowed && !IsPhoneNumberAddress(address)) return false;
  // The length limit also holds for alphabetic recipients; 0 means no limit.
  const unsigned maxLength = RelaySettings()->phoneNumberMaxLength;
  return maxLength == 0 || address.size() <= maxLength;
}

// Entries starting with "D-" are kept unchecked. The list can end up with nothing else, or empty,
// so HasRealRecipient has to be asked afterwards.
void ValidateRecipients(std::vector<std::string>* list) {
  std::vector<std::string> kept;
  for (std::string& entry : *list) {
    if (StartsWithNoCase(entry, "D-") || ValidRecipient(entry)) {
      kept.push_back(std::move(entry));
    } else {
      WriteDebugLog("ThreadProcessConnection:  Invalid Recip", entry.c_str());
    }
  }
  *list = std::move(kept);
}

bool HasRealRecipient(const std::vector<std::string>& list) {
  for (const std::string& entry : list) {
    if (!StartsWithNoCase(entry, "D-")) return true;
  }
  return false;
}

}  // namespace

// Runs as a chain in which each step either answers the request and returns or lets the next one
// go on, so one answer is sent per request. Up to the identification the PDU is only looked into.
// The checks then go from the message's form over recipients, duplicates, quota and content to the
// charge, and the message is stored and delivered last.
void ProcessMm1Submission(Mm1Request& mm1) {
  RelayRequest& http = *mm1.http;
  const bool forward = mm1.messageType == 0x89;
  const uint8_t answerType = forward ? 0x8A : 0x81;
  WriteDebugLog(kMm1SubmitTag, forward ? "Got m-forward-req" : "Got m-send-req");
  // Fills the addressing that everything below relies on, from the sender's identity to the form
  // of the answer.
  mm1.addressing = ParseMm1Addressing(http, IsRelayUserName);
  const RelayOptionsPtr options = RelaySettings();
  std::string fingerprint;
  // Taken from the bytes as posted, before the subject may be blanked or a forward replaced by a
  // made PDU, so a repeated post gives the same fingerprint. An empty one switches off both the
  // lookup and the remembering further down.
  if (options->mm1DupCheck) fingerprint = ComputeMMSPDUFingerprint(mm1.pdu.data(), mm1.pdu.size());

  uint8_t status = 0;
  if (!forward && !HasField(mm1.pdu, 0x84)) {
    WriteDebugLog(kMm1SubmitTag, "Message missing content-type header");
    // A client at 0x92 gets 0xE2 and one at 0x90 gets 0x83. The status is only kept here and
    // answered after the identification, so the failed-login delay applies to such a request too.
    status = StatusByVersion(mm1, 0x90, 0xE2, 0x83);
  }
  Mm1Sender sender = IdentifyMm1Sender(mm1, true);
  if (!sender.Identified()) LogUnidentifiedSender(mm1);
  const bool eaifProvider = sender.kind == Mm1SenderKind::kProvider && mm1.addressing.prefix == Mm1Prefix::kEaif;
  // The gateway's own account sends for its users' lists and is held to its own limits.
  const bool internal = sender.kind == Mm1SenderKind::kInternal;
  if (sender.Identified() && status == 0) {
    // Reads the fields only for a known sender. The internal account is exempt from the field
    // count limit.
    if (const Mm1FieldsRead read = ReadMm1HeaderFields(mm1, !internal); read != Mm1FieldsRead::kRead) {
      RefuseMm1HeaderFields(mm1, read, answerType, eaifProvider);
      return;
    }
    for (const Mm1PduField& field : mm1.fields) {
      // Clients at 0x91 or below are not refused for this field; their message goes on.
      if (field.code == 0x94 && field.value < field.end && *field.value == 0x80 && mm1.clientVersion > 0x91) {
        WriteDebugLog(kMm1SubmitTag, "Address hiding not supported");
        status = 0xEA;
        break;
      }
    }
  }
  if (sender.Identified() && status == 0 && (HasField(mm1.pdu, 0x9C) || HasField(mm1.pdu, 0x9E))) {
    WriteDebugLog(kMm1SubmitTag, "Reply charging not supported");
    status = StatusByVersion(mm1, 0x90, 0xE9, 0x87);
  }
  if (sender.Identified() && status == 0 && forward) {
    status = ConvertForward(mm1);
    if (status == 0) {
      // The records still describe the forward request; they are replaced by those of the made
      // PDU, from which the recipients are collected next.
      if (const Mm1FieldsRead read = ReadMm1HeaderFields(mm1, !internal); read != Mm1FieldsRead::kRead) {
        RefuseMm1HeaderFields(mm1, read, answerType, eaifProvider);
        return;
      }
    }
  }
  if (!sender.Identified() || status != 0) {
    if (eaifProvider) {
      SendEaifStatus(http, "499 Rejected");
    } else {
      SendMm1Status(mm1, answerType, status != 0 ? status : StatusByVersion(mm1, 0x90, 0xC1, 0x84));
    }
    return;
  }

  std::vector<std::string> recipients;
  std::string from;
  CollectRecipients(mm1, sender, &recipients, &from);
  // May replace the address taken from the loop-back request's "Sender" argument. That argument is
  // applied again below and wins.
  if (!from.empty()) sender.senderAddress = from;
  ValidateRecipients(&recipients);
  if (!HasRealRecipient(recipients)) {
    WriteDebugLog(kMm1SubmitTag, "No valid recipients!");
    Activity(mm1, sender.account, "", "No valid recipients!");
    if (eaifProvider) {
      SendEaifStatus(http, "400 No Valid Message Recipients");
    } else {
      SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x90, 0xE2, 0x83), 0x93, "No valid recipients for message");
    }
    return;
  }

  // Runs on the validated list, so invalid entries do not use up the sender's limit.
  if (!internal && !MergeWithinRecipientLimit(&recipients)) {
    const std::string text = TooManyRecipientsText();
    WriteDebugLog(kMm1SubmitTag, text.c_str());
    Activity(mm1, sender.account, "", text.c_str());
    if (eaifProvider) {
      SendEaifStatus(http, "400 Too Many Recipients");
    } else {
      SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x91, 0xE1, 0x82), 0x93, text);
    }
    return;
  }

  // A repeat is answered with the success status and the earlier message's id, so the client stops
  // resending, and nothing is counted, charged or delivered again. If the database module lacks
  // the function, or the account is empty, the message is treated as new.
  if (!fingerprint.empty() && !sender.account.empty()) {
    auto known = ModuleEntryAs<int (*)(const char*, const char*, char*)>(BoundModule::kVeldra, "sqlMMSSendTransIDGet");
    char earlier[kVeldraFieldSize] = "";
    if (known != nullptr && known(sender.account.c_str(), fingerprint.c_str(), earlier) != 0 && earlier[0] != '\0') {
      WriteDebugLogF(kMm1SubmitTag, "Duplicate transaction %s from user %s", earlier, sender.account.c_str());
      SendMm1Status(mm1, answerType, 0x80, 0x8B, earlier);
      return;
    }
  }

  if (sender.kind == Mm1SenderKind::kInternal) {
    const std::string argument = Mm1Argument(mm1.addressing, "Sender", kLoopbackSenderMax);
    if (!argument.empty()) sender.senderAddress = argument;
  } else if (sender.kind == Mm1SenderKind::kProvider) {
    // The provider's configured address is used when it is forced or when the message named no
    // sender. If none is configured, the sender stays as it was.
    if (sender.providerForcesSender || sender.senderAddress.empty()) {
      if (!sender.providerSender.empty()) sender.senderAddress = sender.providerSender;
    }
  }
  // Added after the recipient limit, so it cannot push a message over that limit; it is in the
  // list when the quota is checked.
  if (const std::string bcc = TrimRight(ReadGatewaySetting(kAutoBccSetting).text); !bcc.empty()) recipients.push_back("BCC: " + bcc);

  const std::string vaspSender = sender.kind == Mm1SenderKind::kProvider ? sender.senderAddress : std::string();
  NormalizeRecipientList(sender.account, &recipients, vaspSender, sender.senderAddress,
                         static_cast<unsigned>(mm1.pdu.size()));
  if (!internal) MergeRepeatedRecipients(&recipients);
  // Used for the log lines of the refusals below. front() needs an entry here: HasRealRecipient
  // has ensured one, and the normalising and merging in between must not empty the list.
  const std::string firstRecipient = recipients.front().substr(recipients.front().find(':') + 1);
  if (sender.kind != Mm1SenderKind::kInternal) {
    // Checked only: the delivery counts each recipient it hands on, so a message refused by a
    // later check counts nothing and an accepted one counts once.
    std::string text;
    if (CheckMMSAccountQuota(sender.account, static_cast<uint32_t>(recipients.size()), true, &text) == 0) {
      Activity(mm1, sender.account, firstRecipient, "MMS Message Quota Exceeded");
      if (eaifProvider) {
        SendEaifStatus(http, "503 Service Unavailable Quota Exceeded");
      } else {
        SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x91, 0xE1, 0x82), 0x93, "Message rejected");
      }
      return;
    }
  }
  if (sender.kind != Mm1SenderKind::kInternal) {
    std::string reason;
    // Asked after the quota, so a sender over its quota does not reach the accounting callback.
    if (MMSAccountingPreAuthRecipients("MMSSend", sender.account, &recipients, 1, static_cast<unsigned>(mm1.pdu.size()),
                                       vaspSender, http.Headers(), &reason) == 0) {
      Activity(mm1, sender.account, firstRecipient, "Rejected by MMS Accounting Callback");
      if (eaifProvider) {
        SendEaifStatus(http, "503 Service Unavailable Message Rejected");
      } else {
        SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x91, 0xE1, 0x82), 0x93,
                      reason.empty() ? "Message rejected" : reason);
      }
      return;
    }
  }
  // A limit of 0 means none, and a PDU of exactly the limit passes. For a forward the made PDU
  // counts, with the stored message's content in it. The internal account is held to this limit
  // too.
  if (options->messageSizeLimit != 0 && mm1.pdu.size() > options->messageSizeLimit) {
    char text[128];
    snprintf(text, sizeof(text), "Message Size Limit Exceeded:  %u > %u", static_cast<unsigned>(mm1.pdu.size()),
             static_cast<unsigned>(options->messageSizeLimit));
    WriteDebugLog(kMm1SubmitTag, text);
    Activity(mm1, sender.account, firstRecipient, text);
    if (eaifProvider) {
      SendEaifStatus(http, "503 Service Unavailable Size Limit Exceeded");
    } else {
      SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x91, 0xE1, 0x82), 0x93, text);
    }
    return;
  }

  // Content is checked for relay users and for the internal account, but not for providers or
  // requests under the EAIF prefix.
  if (sender.kind != Mm1SenderKind::kProvider && mm1.addressing.prefix != Mm1Prefix::kEaif) {
    if (CheckMMSBlockedContent(mm1.pdu.data(), mm1.pdu.size())) {
      WriteDebugLog(kMm1SubmitTag, "Message Content is not allowed");
      Activity(mm1, sender.account, firstRecipient, "Message Content is not allowed");
      SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x91, 0xE5, 0x87), 0x93, "Message Content is not allowed");
      return;
    }
  }
  if (IsDiameterConfigured() &&
      DiameterChargesMM1Submission(sender.kind == Mm1SenderKind::kProvider, sender.kind == Mm1SenderKind::kInternal)) {
    std::string refusal;
    // A provider's charge goes by the sender address, which differs from message to message, and a
    // user's by the account. The charge stands after the other checks so that a message they
    // refuse is not charged. It can change the recipient list, hence the second look for a real
    // recipient.
    const std::string charged = sender.kind == Mm1SenderKind::kProvider ? sender.senderAddress : sender.account;
    if (!MMSAccountingDiameterChargeArray("", charged, http.peer, &recipients, static_cast<unsigned>(mm1.pdu.size()),
                                          http.Headers(), &refusal) ||
        !HasRealRecipient(recipients)) {
      SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x91, 0xE1, 0x82), 0x93,
                    refusal.empty() ? "Message rejected" : refusal);
      return;
    }
  }

  RelayDeliveryRequest delivery;
  const bool named = NewStoreName(&delivery.pathId, &delivery.randomId);
  std::string messageId = delivery.pathId;
  // The store path keeps its slashes in pathId; only the id shown to clients has them replaced, so
  // "A1/B2" becomes "A1-B2" before the host name is added.
  for (char& c : messageId) {
    if (c == '/') c = '-';
  }
  delivery.messageId = messageId + "@" + GetMMSHostName();
  if (sender.kind == Mm1SenderKind::kProvider) {
    const std::string given = GetHeaderValue(http.Headers(), "X-MMS-Message-ID:");
    // The provider's own id replaces the one in the answer and the duplicate record. The place in
    // the store still follows pathId.
    if (!given.empty()) delivery.messageId = given;
  }
  delivery.recipients = recipients;
  delivery.account = sender.account;
  delivery.sender = sender.senderAddress;
  delivery.fullName = sender.fullName;
  delivery.origin = sender.origin;
  delivery.description = sender.description;
  delivery.internal = sender.kind == Mm1SenderKind::kInternal;
  // Not copied: the delivery request points into the PDU, and for the internal account into the
  // argument list as well, so mm1 must stay unchanged until the call returns.
  delivery.pdu = mm1.pdu.data();
  delivery.length = mm1.pdu.size();
  delivery.requestText = std::string(http.Headers());
  if (delivery.internal) delivery.arguments = &mm1.addressing.arguments;
  // Loaded once, so the pointer tested for null below is the one that is called.
  const RelayDeliverFunction deliver = g_RelayDeliver.load();
  if (!named) {
    WriteDebugLog(kMm1SubmitTag, "Message store folder cannot be created");
    // The same text the delivery stage uses for a message it could not store, so this failure is
    // answered as temporary below. The delivery function is not called without a name.
    delivery.reason = kMessageNotStoredText;
  }
  if (!named || deliver == nullptr || !deliver(delivery)) {
    const std::string reason = delivery.reason.empty() ? "Invalid message recipient" : delivery.reason;
    WriteDebugLog(kMm1SubmitTag, reason.c_str());
    // Not stored whole: a temporary failure, so the client sends it again.
    const bool temporary = reason == kMessageNotStoredText;
    if (eaifProvider) {
      SendEaifStatus(http, EaifDeliveryRefusalStatus(reason));
    } else if (temporary) {
      SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x90, 0xC0, 0x81), 0x93, reason);
    } else {
      SendMm1Status(mm1, answerType, StatusByVersion(mm1, 0x90, 0xE5, 0x83), 0x93, reason);
    }
    return;
  }
  // Remembered only after the delivery accepted the message. A refused one leaves no trace here,
  // so the client's next attempt is handled as new.
  if (!fingerprint.empty() && !sender.account.empty()) {
    auto remember = ModuleEntryAs<int (*)(const char*, const char*, const char*)>(BoundModule::kVeldra,
                                                                                 "sqlMMSSendTransIDAdd");
    if (remember != nullptr) remember(sender.account.c_str(), fingerprint.c_str(), delivery.messageId.c_str());
  }
  if (eaifProvider) {
    SendEaifStatus(http, "204 No Content", "X-Nokia-MMSC-Message-Id: " + delivery.messageId + "\r\n");
    return;
  }
  SendMm1AnswerPdu(http,
                   BuildMm1AnswerPdu(answerType, mm1.pdu.data(), mm1.pdu.size(), mm1.clientVersion, 0x80, 0x8B,
                                     delivery.messageId),
                   delivery.internal ? delivery.extraHeaders : std::string());
}
