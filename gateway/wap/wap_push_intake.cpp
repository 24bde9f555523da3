// Intake of WAP push datagrams at port 2948: MMS notifications become ".Q" entries of the
// connection's inbound MMS queue, MMS delivery and read reports are routed back to where the
// reported MMS came from.
//
// Subtle: every length here comes from a peer. The push header length, the content type's
// value length and every header field are read only through the WSP readers, which stop at
// the end of the data, and the Message-ID rewrite of a report never lets the PDU outgrow the
// datagram buffer (such a report is routed with its original identifier).
#include "gateway/wap/wap_push_intake.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/text_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/wsp_readers.h"
#include "gateway/messaging/inbound/inbound_entry.h"
#include "foundation/files/message_writer.h"
#include "gateway/wap/mms_services.h"
#include "gateway/wap/wap_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr const char* kWapPushIntakeTag = "ThreadProcessInboundSMS";

constexpr unsigned char kPushPduType = 0x06;
constexpr unsigned char kFieldContentLocation = 0x83;
constexpr unsigned char kFieldContentType = 0x84;
constexpr unsigned char kFieldFrom = 0x89;
constexpr unsigned char kFieldMessageId = 0x8B;
constexpr unsigned char kFieldMessageType = 0x8C;
constexpr unsigned char kFieldTo = 0x97;
constexpr unsigned char kNotificationInd = 0x82;
constexpr unsigned char kWapPushIntakeDeliveryInd = 0x86;
constexpr unsigned char kWapPushIntakeReadOrigInd = 0x88;
constexpr unsigned char kAddressPresentToken = 0x80;
constexpr unsigned char kTextQuote = 0x7F;

constexpr size_t kContentLocationMax = 1023;
constexpr size_t kWapPushIntakeAddressMax = 249;
constexpr const char* kMmsContentType = "application/vnd.wap.mms-message";

using Octets = std::vector<unsigned char>;

// The leading hex pairs of text as octets, at most kWapPushMaxOctets; stops at the first
// character that is not a hex digit (a lone last digit is dropped).
Octets HexToOctets(const char* text) {
  Octets octets;
  auto isHex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t i = 0; octets.size() < kWapPushMaxOctets && isHex(text[i]) && isHex(text[i + 1]);
       i += 2) {
    octets.push_back(
        static_cast<unsigned char>(HexDigitValue(text[i]) * 16 + HexDigitValue(text[i + 1])));
  }
  return octets;
}

std::string OctetsToHex(const unsigned char* data, size_t length) {
  std::string hex;
  hex.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    hex.push_back(HexDigitChar(data[i] >> 4));
    hex.push_back(HexDigitChar(data[i] & 0x0F));
  }
  return hex;
}

// A Text-string from cursor: an optional quote octet, then up to the zero octet or end,
// at most maxLength characters.
std::string ReadText(const unsigned char* cursor, const unsigned char* end, size_t maxLength) {
  if (cursor < end && *cursor == kTextQuote) ++cursor;
  std::string text;
  while (cursor < end && *cursor != 0 && text.size() < maxLength) {
    text.push_back(static_cast<char>(*cursor++));
  }
  return text;
}

// The push's content type at cursor (below end): a well-known code, a text, or a value
// length followed by a code or a text.
std::string ReadPushContentType(const unsigned char* cursor, const unsigned char* end) {
  char name[kWSPNameSize] = "";
  if (cursor >= end) return "";
  const unsigned char first = *cursor;
  if (first >= 0x80) {
    GetWSPContentTypeName(first, name, sizeof(name));
    return name;
  }
  if (first >= 32) return ReadText(cursor, end, kWSPNameSize - 1);
  ++cursor;
  uint32_t length = first;
  if (first == 31) {
    length = WSPDecodeValueLength(cursor, end);
  } else if (length > static_cast<uint32_t>(end - cursor)) {
    length = static_cast<uint32_t>(end - cursor);
  }
  const unsigned char* const valueEnd = cursor + length;
  if (cursor >= valueEnd) return "";
  if (*cursor >= 0x80 || *cursor < 31) {
    GetWSPContentTypeName(WSPDecodeInteger(cursor, valueEnd), name, sizeof(name));
    return name;
  }
  return ReadText(cursor, valueEnd, kWSPNameSize - 1);
}

// One header field of the MMS PDU, code octet first; empty when absent.
Octets WapPushIntakeFindField(const Octets& pdu, unsigned char code) {
  Octets field(pdu.size());
  size_t length = 0;
  if (pdu.empty() ||
      !FindWSPHeaderField(pdu.data(), pdu.size(), code, field.data(), length, field.size())) {
    return {};
  }
  field.resize(length);
  return field;
}

// Where the field FindWSPHeaderField gives starts and how long it is, by the same walk (the
// reader copies the field but does not say where it stood). False when absent.
bool LocateField(const Octets& pdu, unsigned char code, size_t* offset, size_t* length) {
  const unsigned char* const begin = pdu.data();
  const unsigned char* const end = begin + pdu.size();
  const unsigned char* cursor = begin;
  while (cursor < end) {
    const unsigned char* const fieldStart = cursor;
    cursor = SkipWSPFieldValue(cursor, end);
    if (cursor < end) cursor = SkipWSPFieldValue(cursor, end);
    if (*fieldStart == code) {
      *offset = static_cast<size_t>(fieldStart - begin);
      *length = static_cast<size_t>(cursor - fieldStart);
      return true;
    }
    if (*fieldStart == kFieldContentType) return false;
  }
  return false;
}

// The X-Mms-Message-Type value octet; -1 when the field is absent.
int ReadMessageType(const Octets& pdu) {
  const Octets field = WapPushIntakeFindField(pdu, kFieldMessageType);
  if (field.empty()) return -1;
  return field.size() > 1 ? field[1] : 0;
}

// An Encoded-string-value: a text, or a value length, a charset and a text.
std::string ReadEncodedString(const unsigned char* cursor, const unsigned char* end) {
  if (cursor >= end) return "";
  if (*cursor >= 32 || *cursor == 0) return ReadText(cursor, end, kWapPushIntakeAddressMax);
  uint32_t length = *cursor++;
  if (length == 31) {
    length = WSPDecodeValueLength(cursor, end);
  } else if (length > static_cast<uint32_t>(end - cursor)) {
    length = static_cast<uint32_t>(end - cursor);
  }
  const unsigned char* const valueEnd = cursor + length;
  if (cursor >= valueEnd) return "";
  char charset[kWSPNameSize] = "";
  GetCharsetName(WSPDecodeInteger(cursor, valueEnd), charset, sizeof(charset));
  WriteDebugLogF("CheckSMSEMailLookup", "Charset %s", charset);
  return ReadText(cursor, valueEnd, kWapPushIntakeAddressMax);
}

// The From value: a value length, the address-present token and an encoded string.
std::string ReadFromAddress(const Octets& field) {
  if (field.size() < 2) return "";
  const unsigned char* cursor = field.data() + 1;
  const unsigned char* end = field.data() + field.size();
  uint32_t length = *cursor++;
  if (length == 31) {
    if (cursor >= end) return "";
    length = WSPDecodeValueLength(cursor, end);
  } else if (length > 31) {
    return "";
  } else if (length > static_cast<uint32_t>(end - cursor)) {
    length = static_cast<uint32_t>(end - cursor);
  }
  end = cursor + length;
  if (cursor >= end || *cursor != kAddressPresentToken) return "";
  return ReadEncodedString(cursor + 1, end);
}

std::string WapPushIntakeCutAtType(std::string text) {
  if (const char* type = FindNoCase(text.c_str(), "/TYPE"))
    text.resize(static_cast<size_t>(type - text.c_str()));
  return text;
}

// The SMS user file, open for reading for one look-up.
class UserFileReader {
 public:
  UserFileReader() {
    if (!SMSOpenUserFile(&handle_, 0)) handle_ = nullptr;
  }
  ~UserFileReader() {
    if (handle_ != nullptr) SMSCloseUserFile(handle_);
  }
  UserFileReader(const UserFileReader&) = delete;
  UserFileReader& operator=(const UserFileReader&) = delete;
  bool Find(const std::string& account, SmsAccountRecord* record) {
    return handle_ != nullptr && SMSFindUserRecord(handle_, account.c_str(), record->data()) != 0;
  }

 private:
  SmsUserFile* handle_ = nullptr;
};

// The VASP's "VASP.INI" in its folder of "VASPOUT" (folder and file looked up exactly, then
// ignoring case). *path is the file's path for the log either way; false when it is not
// there or the name cannot be a folder name (a route from a store never leaves VASPOUT).
bool FindVaspConfiguration(const std::string& vasp, std::string* path) {
  const std::string vaspOut = ProgramDataDirectory() + "VASPOUT/";
  *path = vaspOut + vasp + "/VASP.INI";
  const std::string folder = ResolveNameInFolder(vaspOut, vasp);
  if (folder.empty()) return false;
  const std::string file = ResolveNameInFolder(folder + "/", "VASP.INI");
  if (file.empty()) return false;
  *path = file;
  struct stat info;
  return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// "localuser:<name>" to name@domain when the user may receive; empty otherwise.
std::string LocalUserMailAddress(std::string_view user) {
  std::string account;
  for (char c : user) account.push_back(CharToLower(c));
  if (!IsSafeNameComponent(account)) return "";
  SmsAccountRecord record;
  if (!UserFileReader().Find(account, &record) || !record.ReceiveEnabled()) return "";
  return account + "@" + ReadGatewaySetting(OrlixDomainNameSetting()).text;
}

using RemoteIdGetFunction = int (*)(char* messageId);
using LocalIdGetFunction = int (*)(const char* messageId, char* recipient, char* route);

// The bridge's text buffers, zero-forced at their ends whatever the bridge wrote.
std::string TerminatedText(char* buffer, size_t size) {
  buffer[size - 1] = '\0';
  return buffer;
}

// A delivery or read report: routed to the VASP or e-mail address the reported MMS came
// from, else decoded for the 2-way MMS thread. Always taken in.
WapPushOutcome ProcessMMSReport(const SmsMessageRecord& message, Octets pdu,
                                std::string recipient) {
  const std::string connection = message.ModemName;
  const Octets idField = WapPushIntakeFindField(pdu, kFieldMessageId);
  std::string messageId =
      idField.size() > 1
          ? ReadText(idField.data() + 1, idField.data() + idField.size(), kMessageIdFieldSize - 1)
          : "";
  WriteDebugLogF(kWapPushIntakeTag, "Processing remote receipt id %s", messageId.c_str());

  std::string route;
  const bool bridgeBound = BindSqlLibrary() != nullptr;
  const auto remoteIdGet =
      bridgeBound ? ModuleEntryAs<RemoteIdGetFunction>(BoundModule::kVeldra, "sqlMMSRemoteIDGet")
                  : nullptr;
  const auto localIdGet =
      bridgeBound ? ModuleEntryAs<LocalIdGetFunction>(BoundModule::kVeldra, "sqlMMSLocalIDGet")
                  : nullptr;
  if (remoteIdGet != nullptr && localIdGet != nullptr) {
    char idBuffer[kMessageIdFieldSize] = {};
    messageId.copy(idBuffer, sizeof(idBuffer) - 1);
    if (remoteIdGet(idBuffer) != 0) {
      const std::string localId = TerminatedText(idBuffer, sizeof(idBuffer));
      if (!localId.empty() && localId != messageId) {
        messageId = localId;
        if (!ReplaceMMSMessageId(&pdu, localId, kWapPushMaxOctets)) {
          WriteDebugLog(kWapPushIntakeTag,
                        "Local receipt id does not fit the PDU, routing it with the remote id");
        }
        WriteDebugLogF(kWapPushIntakeTag, "Processing local receipt id %s", messageId.c_str());
      }
    }
    char recipientBuffer[kMessageIdFieldSize] = {};
    char routeBuffer[kMessageIdFieldSize] = {};
    if (localIdGet(messageId.c_str(), recipientBuffer, routeBuffer) != 0) {
      const std::string storedRecipient = TerminatedText(recipientBuffer, sizeof(recipientBuffer));
      route = TerminatedText(routeBuffer, sizeof(routeBuffer));
      if (!route.empty()) {
        WriteDebugLogF(kWapPushIntakeTag, "Routing receipt to %s", route.c_str());
        std::string configuration;
        if (!FindVaspConfiguration(route, &configuration)) {
          WriteDebugLogF(kWapPushIntakeTag, "Missing configuration file %s", configuration.c_str());
          route.clear();
        }
      }
      if (storedRecipient.find('@') != std::string::npos) route = storedRecipient;
      if (!storedRecipient.empty()) {
        recipient = storedRecipient;
      } else if (message.PhoneNumber[0] != '\0') {
        recipient = std::string(message.PhoneNumber) + "/TYPE=PLMN";
      }
    }
  }

  if (route.empty() && !connection.empty()) {
    route = ReadSetting(kMmsRoutingSetting, ConnectionSettingsSource(connection)).text;
    if (!route.empty()) WriteDebugLogF(kWapPushIntakeTag, "Routing receipt to default route %s", route.c_str());
  }
  route = CheckInboundMMSRoute(route, kWapPushIntakeTag);

  IncrementStatCounter(MMSIN_MODEM);
  CheckEmbedSenderAddress(pdu.data(), 0, pdu.size(), &route);

  std::string email;
  std::string subject;
  std::string mailMessageId;
  std::string references;
  if (CheckSMSEMailLookup(message, pdu.data(), pdu.size(), &email, &subject, &mailMessageId,
                          &references)) {
    route = email;
  }
  // A report neither handed on nor stored stays in the inbound queue for a later attempt (and
  // is moved aside after the last one): taken in, it would be lost.
  if (!route.empty()) {
    const int routed =
        RouteInboundMMSToVASP(route.c_str(), recipient.c_str(), pdu.data(), pdu.size(), nullptr, 0,
                              0, subject.c_str(), mailMessageId.c_str(), references.c_str());
    WriteDebugLogF(kWapPushIntakeTag, "RouteInboundMMSToVASP returned %d", routed);
    if (routed == 0) return WapPushOutcome::kFailed;
  } else if (ParseInboundMMS(recipient.c_str(), pdu.data(), pdu.size(), nullptr, 0, 0,
                             connection.c_str()) == 0) {
    WriteDebugLog("ThreadProcessInboundMMS", "ParseInboundMMS failed");
    return WapPushOutcome::kFailed;
  }
  return WapPushOutcome::kTakenIn;
}

// An m-notification-ind: queued once per connection and content location.
WapPushOutcome ProcessMMSNotification(const SmsMessageRecord& message, const Octets& pdu,
                                      const std::string& recipient) {
  const Octets field = WapPushIntakeFindField(pdu, kFieldContentLocation);
  if (field.empty()) {
    WriteDebugLog(kWapPushIntakeTag, "MMS Content-location header missing");
    return WapPushOutcome::kNotMms;
  }
  if (field.size() < 2 || field[1] < 31 || field[1] >= 128) {
    WriteDebugLog(kWapPushIntakeTag, "MMS Content-location is invalid");
    return WapPushOutcome::kNotMms;
  }
  std::string location;
  for (size_t i = 1; i < field.size() && field[i] != 0 && location.size() < kContentLocationMax;
       ++i) {
    location.push_back(static_cast<char>(field[i]));
  }
  WriteDebugLogF(kWapPushIntakeTag, "MMS Content-location: %s", location.c_str());

  const std::string connection = message.ModemName;
  if (MMSNotificationExist(connection.c_str(), location.c_str())) {
    WriteDebugLog(kWapPushIntakeTag, "MMS Notification is a duplicate, discarding...");
    WriteDebugLog(kWapPushIntakeTag, location.c_str());
    return WapPushOutcome::kTakenIn;
  }

  char folder[kQuillonPathSize] = "";
  char name[kQuillonPathSize] = "";
  SharedFile file;
  if (!GetMMSInQDir(folder, connection.c_str()) ||
      !CreateUniqueTempFile(name, folder, "Q", &file)) {
    WriteDebugLogF(kWapPushIntakeTag, "Error creating MMS queue file in %s", folder);
    return WapPushOutcome::kFailed;
  }
  MessageFileText text;
  text.AddSection(MessageSection::kMmsNotification);
  if (!recipient.empty()) text.AddKey(kKeyMmsTo, recipient);
  if (!connection.empty()) text.AddKey(kKeyModemName, connection);
  text.AddKey(kKeyMmsNotification, OctetsToHex(pdu.data(), pdu.size()));
  text.AddKey(kKeyMmsContentLocation, location);
  if (!WriteMessageFile(file, text)) {
    WriteDebugLogF(kWapPushIntakeTag, "Error writing MMS queue file %s", name);
    return WapPushOutcome::kFailed;
  }
  MMSNotificationAdd(connection.c_str(), location.c_str());
  if (!connection.empty()) StartInboundMMSThread(connection.c_str());
  return WapPushOutcome::kTakenIn;
}

}  // namespace

std::string CheckInboundMMSRoute(std::string route, const char* tag) {
  if (StartsWithNoCase(route, "localuser:")) {
    const std::string address = LocalUserMailAddress(std::string_view(route).substr(10));
    if (!address.empty()) route = address;
    if (StartsWithNoCase(route, "localuser:")) route.clear();
  }
  if (!route.empty() && route.find('@') == std::string::npos) {
    std::string configuration;
    char protocol[kQuillonPathSize] = "";
    if (FindVaspConfiguration(route, &configuration)) {
      CachedIniGetProfileString("VASP", "Protocol", "", protocol, sizeof(protocol),
                                configuration.c_str());
    }
    if (protocol[0] == '\0') {
      WriteDebugLogF(tag, "Missing protocol in configuration file %s", configuration.c_str());
      route.clear();
    }
  }
  return route;
}

WapPushOutcome ProcessWAPPushMessage(const SmsMessageRecord& message) {
  WriteDebugLog(kWapPushIntakeTag, "Processing WAP Push Message");
  const Octets push = HexToOctets(message.Data);
  if (push.size() < 2 || push[1] != kPushPduType) {
    WriteDebugLog(kWapPushIntakeTag, "WAP Push header is missing");
    return WapPushOutcome::kNotMms;
  }
  const size_t bodyStart = push.size() > 2 ? 3 + static_cast<size_t>(push[2]) : push.size();
  if (bodyStart >= push.size()) {
    WriteDebugLog(kWapPushIntakeTag, "WAP Push data missing");
    return WapPushOutcome::kNotMms;
  }
  const std::string contentType = ReadPushContentType(push.data() + 3, push.data() + bodyStart);
  if (!EqualsNoCase(contentType, kMmsContentType)) {
    WriteDebugLogF(kWapPushIntakeTag, "Content type not processed:  %s", contentType.c_str());
    return WapPushOutcome::kNotMms;
  }
  WriteDebugLog(kWapPushIntakeTag, "Processing MMS message");

  const std::string recipient =
      message.PhoneNumber[0] != '\0' ? std::string(message.PhoneNumber) + "/TYPE=PLMN" : "";
  const Octets pdu(push.begin() + static_cast<std::ptrdiff_t>(bodyStart), push.end());
  const int type = ReadMessageType(pdu);
  if (type < 0) {
    WriteDebugLog(kWapPushIntakeTag, "MMS Message-type header missing");
    return WapPushOutcome::kNotMms;
  }
  if (type == kWapPushIntakeDeliveryInd || type == kWapPushIntakeReadOrigInd)
    return ProcessMMSReport(message, pdu, recipient);
  if (type != kNotificationInd) {
    WriteDebugLogF(kWapPushIntakeTag, "MMS Message-type %u invalid, should be m-notification-ind",
                   static_cast<unsigned>(type));
    return WapPushOutcome::kNotMms;
  }
  return ProcessMMSNotification(message, pdu, recipient);
}

bool CheckSMSEMailLookup(const SmsMessageRecord& message, const uint8_t* pdu, size_t length,
                         std::string* email, std::string* subject, std::string* messageId,
                         std::string* references) {
  email->clear();
  subject->clear();
  messageId->clear();
  references->clear();
  const Octets octets(pdu, pdu + length);
  std::string address;
  if (ReadMessageType(octets) == kWapPushIntakeDeliveryInd) {
    WriteDebugLog("CheckSMSEMailLookup", "delivery report");
    const Octets to = WapPushIntakeFindField(octets, kFieldTo);
    if (to.size() > 1) address = ReadEncodedString(to.data() + 1, to.data() + to.size());
  } else {
    address = ReadFromAddress(WapPushIntakeFindField(octets, kFieldFrom));
  }
  WriteDebugLogF("CheckSMSEMailLookup", "Address %s, PhoneNumber %s", address.c_str(),
                 message.PhoneNumber);
  if (address.empty()) return false;
  const std::string tracked = WapPushIntakeCutAtType(message.PhoneNumber);
  address = WapPushIntakeCutAtType(address);
  return SMSEMailLookupEMail(tracked.c_str(), address.c_str(), email, subject, messageId,
                             references);
}

bool ReplaceMMSMessageId(std::vector<uint8_t>* pdu, const std::string& localId, size_t capacity) {
  size_t offset = 0;
  size_t oldLength = 0;
  if (!LocateField(*pdu, kFieldMessageId, &offset, &oldLength)) return false;
  Octets field;
  field.push_back(kFieldMessageId);
  if (!localId.empty() && static_cast<unsigned char>(localId[0]) >= 0x80)
    field.push_back(kTextQuote);
  field.insert(field.end(), localId.begin(), localId.end());
  field.push_back(0);
  if (pdu->size() - oldLength + field.size() > capacity) return false;
  const auto at = pdu->begin() + static_cast<std::ptrdiff_t>(offset);
  pdu->erase(at, at + static_cast<std::ptrdiff_t>(oldLength));
  pdu->insert(pdu->begin() + static_cast<std::ptrdiff_t>(offset), field.begin(), field.end());
  return true;
}
