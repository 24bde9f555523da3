// Push PDUs for phones, the transport choice and the gateway SMS files, notification and
// report bodies, the MMS-IN hand-off and the loop-back text SMS.
#include "relay/delivery/notify/phone_notify.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/message_writer.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/spool_settings.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/client/gateway_loopback.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/http_settings.h"
#include "foundation/log/activity_logs.h"
#include "foundation/mime/relay_mail_file.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/mms/push_routes.h"
#include "foundation/mms/receive_mms_callback.h"
#include "foundation/settings/relay/relay_delivery_settings.h"
#include "foundation/settings/relay/relay_name_settings.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/date_text.h"
#include "foundation/text/relay_codes.h"
#include "foundation/text/templates.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/quillon/quillon.h"
#include "relay/content/mms_decode.h"
#include "relay/delivery/accounting/handoff_bookkeeping.h"
#include "relay/delivery/notify/ip_notify.h"
#include "relay/delivery/store/message_status.h"
#include "relay/delivery/store/message_store.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/foundation/generated_mail.h"
#include "relay/foundation/relay_alerts.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_settings.h"

namespace {

// Turns MMS events into binary PDUs for phones and queues them as files. A body is built byte by
// byte, hex encoded behind MmsPushHeaderHex and given to SendPushToPhone, which picks the push
// proxy queue, the IP notification queue or the gateway's SMS folder. NotifyStoredMessage only
// queues and fills a NotifyOutcome, which then feeds CommitNotifications for logs and accounting
// or TakeBackNotifications to delete the files. Delivery and read reports mostly go through
// PushBody, which queues and accounts in one step. Separate entry points hand a message to MMS-IN
// or send a plain text SMS.
constexpr const char* kPhoneNotifyTag = "DeliverMMSMessage";
constexpr const char* kMmsContentType = "application/vnd.wap.mms-message";
using Bytes = std::vector<unsigned char>;

// The size is compared first because a string_view has no closing zero byte and strncasecmp could
// otherwise read past its end. Case is ignored, so "vasp:news" counts as a VASP submitter.
bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Cuts at the first "/TYPE=" in any case: "+123/TYPE=PLMN" gives "+123", and an address without
// the suffix comes back whole. The bound i + 6 keeps the comparison inside the view.
std::string WithoutSuffix(std::string_view address) {
  for (size_t i = 0; i + 6 <= address.size(); ++i) {
    if (strncasecmp(address.data() + i, "/TYPE=", 6) == 0) return std::string(address.substr(0, i));
  }
  return std::string(address);
}

// Two upper-case digits per byte. From here on a push is handled as this text, so lengths in
// SplitPushIntoSegments count digits, not bytes.
std::string Hex(const Bytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// What could not be done, with the system's reason when it gave one.
std::string FailureText(const std::string& what) {
  // errno is saved before any string is built, because an allocation on the way could change it.
  const int error = errno;
  return error == 0 ? what : what + " (" + std::strerror(error) + ")";
}

void AppendText(Bytes* out, std::string_view text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

void AppendLongInteger(Bytes* out, uint32_t value) {
  unsigned char buffer[8];
  uint32_t position = 0;
  WSPEncodeLongInteger(value, buffer, position);
  out->insert(out->end(), buffer, buffer + position);
}

// The field of the submitted PDU (code first); empty when absent.
Bytes Field(const Bytes& pdu, unsigned char code) {
  // The buffer is also the size limit handed to the finder, which reports the real length for the
  // resize below. The empty PDU is tested first, so no null data pointer is passed on.
  Bytes field(2048);
  size_t length = 0;
  if (pdu.empty() || !FindWSPHeaderField(pdu.data(), pdu.size(), code, field.data(), length, field.size())) return {};
  field.resize(length);
  return field;
}

// The field size includes the code byte, so the default of 1 asks for at least one byte of value.
// Text fields pass 2 to refuse an empty text as well: 96 00 is two bytes long and is not copied. A
// false result lets the caller write a default in its place.
bool CopyField(Bytes* out, const Bytes& pdu, unsigned char code, size_t longerThan = 1) {
  const Bytes field = Field(pdu, code);
  if (field.size() <= longerThan) return false;
  out->insert(out->end(), field.begin(), field.end());
  return true;
}

// An address field: value-length, 0x80 (address present), the text and its zero byte.
void AppendAddressField(Bytes* out, unsigned char code, std::string_view text) {
  out->push_back(code);
  // The two extra bytes are the 0x80 marker and the closing zero. "+123/TYPE=PLMN" has 14
  // characters, so its length byte is 16 (0x10).
  const uint32_t length = static_cast<uint32_t>(text.size() + 2);
  // One byte can hold a length up to 30, since 31 (0x1F) is the mark that a uintvar length
  // follows. A text of 28 characters still takes the short form; one of 29 is written as 1F 1F.
  if (length <= 30) {
    out->push_back(static_cast<unsigned char>(length));
  } else {
    out->push_back(0x1F);
    unsigned char buffer[8];
    uint32_t position = 0;
    WSPEncodeUintvar(length, buffer, position);
    out->insert(out->end(), buffer, buffer + position);
  }
  out->push_back(0x80);
  AppendText(out, text);
}

// "/TYPE=PLMN" for a number (no "@", no suffix).
std::string AsPhoneAddress(std::string text) {
  // An empty text stays empty, and a mail address or an address that already has a type is left
  // alone, so applying this twice does no harm.
  if (!text.empty() && text.find('@') == std::string::npos && text.find("/TYPE=") == std::string::npos) {
    text += "/TYPE=PLMN";
  }
  return text;
}

std::string FromText(const MmsDeliveryCall& call) {
  // The sender wins over the submitter. A conversion to the local form happens before the suffix
  // is added, so the suffix test in AsPhoneAddress sees the converted text.
  std::string text = call.sender.empty() ? call.submitter : call.sender;
  if (UsesLocalNumberForm(call.submitter, call.recipients)) text = ConvertToLocalNumber(text);
  return AsPhoneAddress(text);
}

std::string ProgramDataFolder(const char* name) {
  char folder[kQuillonPathSize];
  GetProgramDataDirectory(folder);
  // The folder name is joined without a separator, so the program data directory has to end with a
  // slash.
  return std::string(folder) + name + "/";
}

std::string FileNameOf(std::string_view path) {
  const size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

void AppendRecipientInfo(std::string* info, const std::string& path, std::string_view number) {
  if (info == nullptr) return;
  std::string name = FileNameOf(path).substr(0, 149);
  // Only the part before the first dot is reported: "ab12.req" gives MessageID=ab12. A name
  // without a dot is kept whole, because find then gives npos.
  name = name.substr(0, name.find('.'));
  *info += "X-SarvoSMS-RecipInfo: MessageID=" + name + ", Recipient=" + std::string(number) + "\r\n";
}

const char* TransportSmsLogEvent(PushTransport transport) {
  return transport == PushTransport::kPushProxy ? "SendMMS" : "SMSSubmit";
}

MessageFileText GatewayFileText(const MmsDeliveryCall& call, std::string_view number, const PushSegment& segment) {
  MessageFileText text;
  // The section comes first because the keys that follow belong to it.
  text.AddSection(MessageSection::kSms);
  if (!call.submittedBy.empty()) text.AddKey(kKeySubmittedBy, call.submittedBy);
  text.AddKey(kKeySubmitUser, call.submitUser.empty() ? std::string("localsystem-orlix") : call.submitUser);
  text.AddKey(kKeyPhoneNumber, number);
  if (!call.smsSender.empty()) text.AddKey(kKeySender, call.smsSender);
  text.AddKey(kKeyData, segment.data);
  text.AddKey(kKeyUdh, segment.udh);
  text.AddKeyHexByte(kKeyPid, 0);
  text.AddKeyHexByte(kKeyDcs, RelaySettings()->binaryDcs);
  text.AddKey(kKeyBinary, "1");
  for (const std::string& option : call.copiedOptions) {
    // The split is at the first equals sign, so "A=b=c" gives key A with value "b=c". An option
    // without one is skipped.
    const size_t equals = option.find('=');
    if (equals == std::string::npos) continue;
    text.AddRequestKey(std::string_view(option).substr(0, equals), std::string_view(option).substr(equals + 1));
  }
  return text;
}

// The recipients notified per delivery: numbers of "/TYPE=PLMN" entries with their position.
struct PhoneRecipient {
  std::string original;  // as it stood, without prefix and suffix
  std::string number;    // normalised
  // Index in the full recipient list, counting entries that were skipped. It ends up as the count
  // given to GetGatewayQueueDirectory.
  unsigned position = 0;
};

std::vector<PhoneRecipient> PhoneRecipients(const MmsDeliveryCall& call) {
  std::vector<PhoneRecipient> out;
  unsigned position = 0;
  for (const std::string& entry : call.recipients) {
    // The counter moves before the tests below, so a phone that follows two skipped entries gets
    // position 2, not 0.
    const unsigned here = position++;
    const MmsRecipientEntry split = SplitRecipientEntry(entry);
    if (split.prefix == "D-TO" || split.prefix == "D-CC") continue;
    if (!split.hasRoute || !StartsNoCase(split.route, "PLMN")) continue;
    PhoneRecipient recipient;
    recipient.original = split.address;
    // Both forms are needed: original is the key in the message's status records and goes into the
    // content location, while number is what the transports send to. The submitter's own address,
    // without its suffix, is the reference for the normalisation.
    recipient.number = split.address;
    NormalizePhoneNumber(WithoutSuffix(call.submitter), &recipient.number);
    recipient.position = here;
    out.push_back(std::move(recipient));
  }
  return out;
}

unsigned RelayWebPort() {
  const int64_t port = ReadGatewaySetting(kRelayWebPortSetting).number;
  // A port that is not usable, such as 0 or 70000, becomes 8080, so the URLs sent to phones always
  // carry a port from 1 to 65535.
  return port <= 0 || port > 65535 ? 8080u : static_cast<unsigned>(port);
}

std::string VersionText(unsigned char version) {
  // The low two bits above 0x90 are the minor version: 0x92 gives "1.2".
  char text[8];
  snprintf(text, sizeof text, "1.%u", static_cast<unsigned>(version - 0x90) & 3u);
  return text;
}

std::string HostQualified(const MmsDeliveryCall& call) {
  // A message id is used as it stands. Otherwise the store name gets "@" and the host name, unless
  // it already has an "@" or no host name is known.
  if (!call.messageId.empty()) return call.messageId;
  std::string id = call.storeName;
  const std::string host = GetMMSHostName();
  if (id.find('@') == std::string::npos && !host.empty()) id += "@" + host;
  return id;
}

void WriteActivity(const char* event, const MmsDeliveryCall& call, std::string_view number, const std::string& file) {
  // Id and party fall back to the store name and the sender. The size logged is that of the
  // submitted PDU, not of the push that was sent.
  const std::string id = call.messageId.empty() ? call.storeName : call.messageId;
  const std::string& who = call.submitter.empty() ? call.sender : call.submitter;
  WriteActivityLogEntry(event, id.c_str(), who.c_str(), std::string(number).c_str(), call.origin.c_str(),
                        FileNameOf(file).c_str(), static_cast<unsigned>(call.pdu.size()));
}

// The activity line of one push to a phone: one line however many segments it left in (a
// phone gets one message), naming the first segment's file (none for the push proxy).
void WritePushActivity(const char* event, const MmsDeliveryCall& call, std::string_view number,
                       const PushWritten& written) {
  const bool named = written.transport != PushTransport::kPushProxy && !written.files.empty();
  WriteActivity(event, call, number, named ? written.files.front() : std::string());
}

// Sends one report or notification body; its activity line and bookkeeping once.
bool PushBody(const MmsDeliveryCall& call, const PhoneRecipient& recipient, const Bytes& body,
              std::string_view messageId, const char* activityEvent, const char* accountingEvent,
              std::string_view extra, std::string* info, PushWritten* written) {
  // The same number goes into the push header and, for a push that needs several SMS, into each
  // segment's concatenation header. Nothing is logged or accounted unless the push was queued.
  const uint8_t transactionId = GetNextMessageRef();
  const std::string pushHex = MmsPushHeaderHex(transactionId, GatewayOptionsSnapshot()->nokia3510Compatible) + Hex(body);
  if (!SendPushToPhone(call, recipient.number, recipient.original, recipient.position, pushHex, messageId,
                       transactionId, info, written)) {
    return false;
  }
  WritePushActivity(activityEvent, call, recipient.number, *written);
  RecordHandedOnRecipient(call, recipient.number, accountingEvent, TransportSmsLogEvent(written->transport), true,
                          {}, extra);
  return true;
}

const char* StatusName(unsigned char status) {
  static const char* const names[] = {"Expired",      "Retrieved",     "Rejected",  "Deferred",
                                      "Unrecognised", "Indeterminate", "Forwarded", "Unreachable"};
  // The range is checked before indexing. 0x81 gives "Retrieved"; the 0 that
  // SendDeliveryReportToPhones uses for a missing status field gives "Unknown".
  return status >= 0x80 && status <= 0x87 ? names[status - 0x80] : "Unknown";
}

}  // namespace

// The third byte counts the header bytes after it. The text form has 31 characters, a zero byte
// and the last two bytes, which makes 34 (0x22); the short form has 3. If kMmsContentType changes,
// 0x22 must change with it. Transaction id 5 in the short form gives 050603BEAF84.
std::string MmsPushHeaderHex(uint8_t transactionId, bool contentTypeAsText) {
  Bytes header{transactionId, 0x06};
  if (contentTypeAsText) {
    header.push_back(0x22);
    AppendText(&header, kMmsContentType);
  } else {
    header.push_back(0x03);
    header.push_back(0xBE);
  }
  header.push_back(0xAF);
  header.push_back(0x84);
  return Hex(header);
}

std::vector<PushSegment> SplitPushIntoSegments(std::string_view pushHex, uint8_t reference,
                                               unsigned maxSegmentBytes, bool sendAsIs, bool ref16Bit) {
  std::vector<PushSegment> segments;
  const size_t total = pushHex.size();
  // All figures are hex digits. With 140 bytes a push of up to 266 digits (133 bytes) fits into
  // one SMS beside the 7 byte header 0605040B8423F0. With sendAsIs the push is never split here,
  // whatever its length.
  if (sendAsIs || total <= 2 * static_cast<size_t>(maxSegmentBytes) - 14) {
    segments.push_back({std::string(pushHex), "0605040B8423F0"});
    return segments;
  }
  // The concatenation header takes 12 bytes, or 13 with a 16-bit reference, leaving 256 or 254
  // digits of 140 bytes. The result is even, so no byte is split between segments. The limit must
  // be above 13 bytes for this to stay positive; WritePushSmsFiles replaces anything below 40 with
  // 140.
  const size_t per = 2 * static_cast<size_t>(maxSegmentBytes) - 24 - (ref16Bit ? 2 : 0);
  // Rounds up: 600 digits at 256 each give 3 segments of 256, 256 and 88, while 512 give exactly
  // 2. An empty push has already returned above, so total - 1 does not wrap.
  const size_t count = (total - 1) / per + 1;
  for (size_t i = 0; i < count; ++i) {
    char udh[40];
    if (ref16Bit) {
      // The reference is eight bits wide in both forms; here it is only padded, so 7 is written as
      // 0007. Segment numbers start at 1.
      snprintf(udh, sizeof udh, "0C05040B8423F00804%04X%02X%02X", static_cast<unsigned>(reference),
               static_cast<unsigned>(count & 0xFF), static_cast<unsigned>((i + 1) & 0xFF));
    } else {
      snprintf(udh, sizeof udh, "0B05040B8423F00003%02X%02X%02X", static_cast<unsigned>(reference),
               static_cast<unsigned>(count & 0xFF), static_cast<unsigned>((i + 1) & 0xFF));
    }
    segments.push_back({std::string(pushHex.substr(i * per, per)), udh});
  }
  return segments;
}

std::string GetGatewayQueueDirectory(std::string_view routeName, unsigned count) {
  std::string root = ReadGatewaySetting(kQueueDirSetting).text.substr(0, 259);
  for (char& c : root) {
    if (c == '\\') c = '/';
  }
  // The folder built below is appended directly to the root, so both branches leave it ending in a
  // slash.
  if (root.empty()) {
    root = ProgramDataFolder("Q");
  } else if (root.back() != '/') {
    root += '/';
  }
  CreateDirectoryPath(root);
  std::string name = "MMSQ__" + std::string(routeName);
  // The route becomes one folder name and must not add levels to the path: "VASP:news" gives
  // "MMSQ__VASP-news".
  for (char& c : name) {
    if (c == ':' || c == '/' || c == '\\') c = '-';
  }
  if (name == "MMSQ__." || name == "MMSQ__..") name = "MMSQ__";
  // At least 1, because the count is divided by it below.
  const unsigned limit = std::max(1u, GatewayOptionsSnapshot()->maxQDirEntries);
  std::string folder = root + name;
  // Spreads a long recipient list over several folders. With a limit of 100, positions 0 to 99 use
  // the plain folder and position 250 uses the one ending in "###2". If a folder cannot be made,
  // the choice falls back to the plain folder and then to the root.
  if (count >= limit) {
    const std::string bucket = folder + "###" + std::to_string(count / limit) + "/";
    if (CreateDirectoryPath(bucket)) return bucket;
  }
  if (CreateDirectoryPath(folder + "/")) return folder + "/";
  return root;
}

bool SendPushToPhone(const MmsDeliveryCall& call, std::string_view number, std::string_view originalRecipient,
                     unsigned position, std::string_view pushHex, std::string_view messageId,
                     uint8_t transactionId, std::string* recipientInfo, PushWritten* written) {
  // The result object is reset here, so files and failure describe this call alone, even if the
  // caller uses the object again.
  written->files.clear();
  written->failure.clear();
  std::string path;
  // The order of the tests is the transport choice: a configured push proxy takes every number,
  // then an IP notification registration is looked up, and what remains goes out as binary SMS. A
  // failure in the chosen queue is returned and not tried by the next transport.
  if (!RelayGetWAPPPGURL().empty()) {
    written->transport = PushTransport::kPushProxy;
    // Cleared so that FailureText adds a system reason only if this write set one.
    errno = 0;
    if (!WritePpgQueueFile(number, kMmsContentType, pushHex, &path, "x-wap-application:mms.ua")) {
      written->failure = FailureText("the push proxy queue cannot be written");
      return false;
    }
    written->files.push_back(path);
    return true;
  }
  char address[kIPNotifyAddressSize] = {};
  // The lookup takes a zero-terminated string, which a string_view does not promise.
  const std::string key(number);
  if (LookupIPNotify(key.c_str(), address)) {
    written->transport = PushTransport::kIpNotify;
    errno = 0;
    if (!WriteIpNotifyQueueFile(number, originalRecipient, pushHex, messageId, &path)) {
      written->failure = FailureText("the IP notification queue cannot be written");
      return false;
    }
    written->files.push_back(path);
    return true;
  }
  written->transport = PushTransport::kGatewaySms;
  // Failure text, not the number of files, tells that something went wrong, since some segments
  // may have been written before another failed. Of the three transports only this one adds
  // recipient info lines, one for each file.
  WritePushSmsFiles(call, number, position, pushHex, transactionId, &written->files, &written->failure);
  if (!written->failure.empty()) {
    // A notification short of a segment is none: the phone never joins it.
    for (const std::string& file : written->files) unlink(file.c_str());
    written->files.clear();
    return false;
  }
  for (const std::string& file : written->files) AppendRecipientInfo(recipientInfo, file, number);
  return !written->files.empty();
}

void WritePushSmsFiles(const MmsDeliveryCall& call, std::string_view number, unsigned position,
                       std::string_view pushHex, uint8_t transactionId, std::vector<std::string>* files,
                       std::string* failure) {
  const std::string key(number);
  const GatewayOptionsPtr gateway = GatewayOptionsSnapshot();
  // The transaction id doubles as the concatenation reference, so the segments of one push share
  // it with the push header.
  const std::vector<PushSegment> segments =
      SplitPushIntoSegments(pushHex, transactionId, gateway->maxSMSSegmentLengthBinary < 40 ? 140 : gateway->maxSMSSegmentLengthBinary,
                            gateway->sendLongMessagesAsIs, gateway->concatRef16Bit);
  // A VASP gets a folder of its own only when separate queues are switched on. Otherwise the empty
  // route name selects the common "MMSQ__" folder.
  const bool ownQueue = gateway->separateUserQueues && StartsNoCase(call.submitter, "VASP:");
  const std::string folder = GetGatewayQueueDirectory(ownQueue ? std::string_view(call.submitter) : "", position);
  for (size_t i = 0; i < segments.size(); ++i) {
    SharedFile file;
    std::string path;
    char name[kQuillonPathSize] = {};
    bool created = false;
    // A single SMS needs just a unique name. Segments are named from the number, the reference,
    // the segment count and their own index, which ties the files of one push together.
    if (segments.size() == 1) {
      created = CreateUniqueQueueFile(&path, folder, "req", &file);
    } else {
      created = CreateSARRequestFile(name, folder.c_str(), key.c_str(), transactionId,
                                     static_cast<unsigned>(segments.size()), static_cast<unsigned>(i + 1), &file);
      path = name;
    }
    if (!created) {
      // The loop goes on with the remaining segments, and a later failure overwrites this text.
      // The caller must therefore treat any failure as a failure of the whole push, as
      // SendPushToPhone does.
      if (failure != nullptr) *failure = FailureText("no file can be created in the gateway's queue folder " + folder);
      continue;
    }
    if (!WriteMessageFile(file, GatewayFileText(call, number, segments[i]))) {
      if (failure != nullptr) *failure = FailureText("a file of the gateway's queue folder " + folder + " cannot be written");
      continue;
    }
    files->push_back(path);
  }
}

std::string MmsContentLocation(std::string_view hostName, unsigned webPort, std::string_view storeName,
                               std::string_view recipient, bool compact) {
  std::string url = "http://" + std::string(hostName);
  if (webPort != 80) url += ":" + std::to_string(webPort);
  url += "/";
  // The compact form reads fixed positions of the store name, so it is used only for names of 20
  // characters that start with 20 or 21. Other names take the long form even when compact is set.
  const bool compactForm = compact && storeName.size() == 20 && storeName[0] == '2' &&
                           (storeName[1] == '0' || storeName[1] == '1');
  auto escaped = [&](bool plusAsI) {
    std::string out;
    for (unsigned char c : recipient) {
      // In the compact form a plus sign becomes the single letter I: "+49" is written as I49 there
      // and as %2b49 in the long form.
      if (plusAsI && c == '+') {
        out += 'I';
      } else if (isalnum(c)) {
        out += static_cast<char>(c);
      } else {
        char code[4];
        snprintf(code, sizeof code, "%%%02x", c);
        out += code;
      }
    }
    return out;
  };
  if (compactForm) {
    // Three year digits are read so that years from 2100 on stay distinct. The digits 025 give 19
    // in hex and month 03 gives 3, so the head is 193. Day and hour take one base 62 digit each,
    // and the last eight characters of the name follow unchanged.
    const unsigned year = static_cast<unsigned>(std::atoi(std::string(storeName.substr(1, 3)).c_str()));
    const unsigned month = static_cast<unsigned>(std::atoi(std::string(storeName.substr(4, 2)).c_str()));
    const unsigned day = static_cast<unsigned>(std::atoi(std::string(storeName.substr(6, 2)).c_str()));
    const unsigned hour = static_cast<unsigned>(std::atoi(std::string(storeName.substr(9, 2)).c_str()));
    char head[8];
    snprintf(head, sizeof head, "%02X%X", year & 0xFF, month & 0xF);
    url += head;
    url += Base62DigitChar(day);
    url += Base62DigitChar(hour);
    url += std::string(storeName.substr(12, 8)) + "?" + escaped(true);
    return url;
  }
  url += std::string(storeName) + ".MMS?id=" + escaped(false);
  return url;
}

unsigned char PhoneMmsVersion(std::string_view number, bool lookUp) {
  // The configured default is returned for each case the user record cannot answer: no lookup
  // wanted, no record, a record without the version mark, or a version outside 0x90 to 0x93 (1.0
  // to 1.3).
  const unsigned char fallback = RelaySettings()->defaultMmsVersion;
  if (!lookUp) return fallback;
  unsigned char record[kOrlixUserRecordSize] = {};
  const std::string key(number);
  if (!ORLIXFindUserRecord(key.c_str(), record)) return fallback;
  if (record[kOrlixMmsVersionMarkOffset] != kOrlixMmsVersionMark) return fallback;
  const unsigned char version = record[kOrlixMmsVersionOffset];
  return version >= 0x90 && version <= 0x93 ? version : fallback;
}

namespace {

// The m-notification-ind of a stored message for one recipient (its content location names
// the recipient as it stood in the list).
Bytes NotificationBody(const MmsDeliveryCall& call, const StoredMessageFacts& facts, unsigned char version,
                       std::string_view recipient) {
  const RelayOptionsPtr relay = RelaySettings();
  const GatewayOptionsPtr gateway = GatewayOptionsSnapshot();
  const bool noFrom = gateway->shortMMSNotification || gateway->mmsNotificationNoSender;
  const bool noSubject = gateway->shortMMSNotification || gateway->mmsNotificationNoSubject;
  char transaction[16];
  if (relay->compactMmsUrl) {
    // The compact form keeps the low three hex digits of the message number: 0x0000ABCD gives
    // "BCD" instead of "0000ABCD".
    snprintf(transaction, sizeof transaction, "%03X", call.messageNumber & 0xFFF);
  } else {
    snprintf(transaction, sizeof transaction, "%08X", call.messageNumber);
  }
  // The phone's minor version decides which optional fields it gets. The steps below add fields at
  // 1, 2 and 3 and copy them from the submitted PDU only if they are there, so a 1.0 phone sees
  // none of them.
  const unsigned minor = version - 0x90u;
  Bytes body{0x8C, 0x82, 0x98};
  AppendText(&body, transaction);
  body.push_back(0x8D);
  body.push_back(version);
  if (!noFrom) AppendAddressField(&body, 0x89, FromText(call));
  // The limit of 2 leaves out a subject that is only a code and a zero byte.
  if (!noSubject) CopyField(&body, call.pdu, 0x96, 2);
  if (minor >= 1) CopyField(&body, call.pdu, 0x86);
  if (!CopyField(&body, call.pdu, 0x8A)) body.insert(body.end(), {0x8A, 0x80});
  if (minor >= 2) CopyField(&body, call.pdu, 0x8F);
  // A size carried by the submitted PDU wins over the size of the stored message.
  if (!CopyField(&body, call.pdu, 0x8E)) {
    body.push_back(0x8E);
    AppendLongInteger(&body, facts.size);
  }
  // The default expiry is relative: 03 09 3A 80 is a three byte integer, 0x093A80, which is 604800
  // seconds or 7 days.
  if (!CopyField(&body, call.pdu, 0x88)) body.insert(body.end(), {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80});
  if (minor >= 1) {
    for (unsigned char code : {0x9C, 0x9D, 0x9F, 0x9E}) CopyField(&body, call.pdu, code);
  }
  if (minor >= 2) CopyField(&body, call.pdu, 0xB1);
  if (minor >= 3) {
    for (unsigned char code : {0xB4, 0xB5, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBD}) CopyField(&body, call.pdu, code);
  }
  body.push_back(0x83);
  // The recipient goes into the URL as it stood in the list, so that the request for the message
  // names the same recipient as the status records.
  AppendText(&body, MmsContentLocation(call.hostName, RelayWebPort(), call.storeName, recipient, relay->compactMmsUrl));
  return body;
}

void AddNotificationRecord(const MmsDeliveryCall& call, std::string_view recipient, uint8_t transactionId,
                           const std::string& pushHex, DeliveryStatusSections* sections) {
  // Collects text lines only; NotifyStoredMessage writes them to the store in one call after the
  // last recipient. The transaction id is kept beside the PDU because a resend needs it as the
  // concatenation reference. The submitter is recorded just for a VASP.
  const std::string key(recipient);
  sections->notifyIds += key + "=" + std::to_string(transactionId) + "\r\n";
  sections->notifyPdus += key + "=" + pushHex + "\r\n";
  if (StartsNoCase(call.submitter, "VASP:")) sections->submitUsers += key + "=" + call.submitter + "\r\n";
}

void NotifyPhoneRecipients(const MmsDeliveryCall& call, const StoredMessageFacts& facts, std::string* recipientInfo,
                           DeliveryStatusSections* sections, bool recordUnqueued, NotifyOutcome* outcome) {
  const RelayOptionsPtr relay = RelaySettings();
  const GatewayOptionsPtr gateway = GatewayOptionsSnapshot();
  // With 100 or more recipients the user records are not read and each phone gets the default
  // version, which saves a lookup per recipient on large lists.
  const bool lookUp = call.recipients.size() < 100 && !relay->disableMmsDirectDelivery && ORLIXGetUserCount() > 0;
  const MessageStoreSteps steps = GetMessageStoreSteps();
  for (const PhoneRecipient& phone : PhoneRecipients(call)) {
    const unsigned char version = PhoneMmsVersion(phone.number, lookUp);
    // The recipient is marked pending before its push is queued. A store without this step counts
    // as success.
    const bool pending = steps.setRecipientPending == nullptr || steps.setRecipientPending(call.storeName, phone.original);
    sections->versions += phone.original + "=" + VersionText(version) + "\r\n";
    const Bytes body = NotificationBody(call, facts, version, phone.original);
    const uint8_t transactionId = GetNextMessageRef();
    const std::string pushHex = MmsPushHeaderHex(transactionId, gateway->nokia3510Compatible) + Hex(body);
    NotifiedPhone done;
    done.number = phone.number;
    if (SendPushToPhone(call, phone.number, phone.original, phone.position, pushHex, call.storeName, transactionId,
                        recipientInfo, &done.written)) {
      // Only a push that went to the gateway is recorded. For the other transports the retries
      // build the notification again with RebuildStoredMessageNotification.
      if (done.written.transport == PushTransport::kGatewaySms) {
        AddNotificationRecord(call, phone.original, transactionId, pushHex, sections);
      }
      // The file names are copied before the move in the next line, which would leave done empty.
      // This flat list is what TakeBackNotifications deletes.
      outcome->files.insert(outcome->files.end(), done.written.files.begin(), done.written.files.end());
      outcome->notified.push_back(std::move(done));
      continue;
    }
    WriteDebugLogF(kPhoneNotifyTag, "No notification for %s: %s", EscapeLineValue(phone.number).c_str(),
                   EscapeLineValue(done.written.failure).c_str());
    UnqueuedNotification unqueued;
    unqueued.number = phone.number;
    unqueued.recipient = phone.original;
    unqueued.reason = done.written.failure;
    // Kept for the notification retries: the recipient is pending and its notification is
    // recorded as if it had gone out by the gateway (the retry sends it by the transport
    // choice of its day).
    unqueued.recorded = recordUnqueued && pending;
    // The PDU recorded here is the one that failed to queue, with its transaction id, so a retry
    // sends the same notification and not a new one.
    if (unqueued.recorded) AddNotificationRecord(call, phone.original, transactionId, pushHex, sections);
    outcome->unqueued.push_back(std::move(unqueued));
  }
}

}  // namespace

bool NotifyStoredMessage(const MmsDeliveryCall& call, const StoredMessageFacts& facts,
                         const std::vector<std::string>& pushPending, std::string* recipientInfo,
                         bool recordUnqueued, NotifyOutcome* outcome) {
  const MessageStoreSteps steps = GetMessageStoreSteps();
  DeliveryStatusSections sections;
  for (const std::string& number : pushPending) {
    if (steps.setRecipientPending != nullptr) steps.setRecipientPending(call.storeName, number);
    // These numbers get a version line of 1.0 and a pending mark, but no notification is sent to
    // them here.
    sections.versions += number + "=1.0\r\n";
  }
  NotifyPhoneRecipients(call, facts, recipientInfo, &sections, recordUnqueued, outcome);
  // Written once for all recipients. Having nothing to write, or no such step in the store, counts
  // as written.
  const bool recordsWritten =
      sections.Empty() || steps.appendSections == nullptr || steps.appendSections(call.storeName, sections);
  bool complete = true;
  for (UnqueuedNotification& unqueued : outcome->unqueued) {
    // The recorded flag was set before the write, so it is taken back if the write failed. The
    // result is true when each phone has either a queued push or a record that the retries can
    // use.
    if (!recordsWritten) unqueued.recorded = false;
    if (!unqueued.recorded) complete = false;
  }
  return complete;
}

void CommitNotifications(const MmsDeliveryCall& call, const NotifyOutcome& outcome) {
  // Logging and accounting are kept apart from queuing, so a caller that takes the notifications
  // back has not yet logged or counted them.
  for (const NotifiedPhone& done : outcome.notified) {
    WritePushActivity("MMSIN", call, done.number, done.written);
    RecordHandedOnRecipient(call, done.number, "MMSSend", TransportSmsLogEvent(done.written.transport), true);
  }
  // A notification kept for the retries is the message handed on: the retry sends it.
  for (const UnqueuedNotification& unqueued : outcome.unqueued) {
    if (!unqueued.recorded) continue;
    WriteActivity("MMSIN", call, unqueued.number, "");
    // Accounted as a gateway SMS, in line with the record that was kept for it. Phones with no
    // record are passed over above and are left to ReportUnqueuedNotifications.
    RecordHandedOnRecipient(call, unqueued.number, "MMSSend", "SMSSubmit", true);
  }
}

void ReportUnqueuedNotifications(const MmsDeliveryCall& call, const NotifyOutcome& outcome, int eventType,
                                 std::string_view fate) {
  if (outcome.unqueued.empty()) return;
  // Keeps the event text short on large lists: with 8 failures five numbers are named, followed by
  // "and 3 more". The reason given is that of the first failure; the early return above makes
  // front() valid.
  constexpr size_t kNumbersNamed = 5;
  std::string numbers;
  for (size_t i = 0; i < outcome.unqueued.size() && i < kNumbersNamed; ++i) {
    numbers += (i == 0 ? "" : ", ") + outcome.unqueued[i].number;
  }
  if (outcome.unqueued.size() > kNumbersNamed) {
    numbers += " and " + std::to_string(outcome.unqueued.size() - kNumbersNamed) + " more";
  }
  const std::string id = call.messageId.empty() ? call.storeName : call.messageId;
  const std::string& party = call.submitter.empty() ? call.sender : call.submitter;
  const std::string text = "MMS message " + id + " from " + party + ": the notification for " + numbers +
                           " cannot be queued (" + outcome.unqueued.front().reason + "); " + std::string(fate);
  WriteDebugLog(kPhoneNotifyTag, EscapeLineValue(text).c_str());
  ReportMessageEvent(eventType, text.c_str());
}

void TakeBackNotifications(const NotifyOutcome& outcome) {
  for (const std::string& file : outcome.files) {
    // A file that is already gone was probably picked up by its reader, so ENOENT is not logged.
    if (unlink(file.c_str()) != 0 && errno != ENOENT) {
      WriteDebugLogF(kPhoneNotifyTag, "Cannot take back %s", EscapeLineValue(file).c_str());
    }
  }
}

bool RebuildStoredMessageNotification(std::string_view storeName, std::string_view recipient,
                                      std::string_view submitter, std::string* pushHex, uint8_t* transactionId) {
  // Has to come first: the name is turned into paths, and substr(12) below throws on a name
  // shorter than 12 characters.
  if (!IsStoreName(storeName)) return false;
  const std::string stored = StoredMessagePath(storeName);
  const std::string status = MessageStatusIniPath(storeName);
  if (stored.empty() || status.empty()) return false;
  std::string pdu;
  {
    const UniqueFd file(open(stored.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.Valid() || !ReadWholeFileContents(file.Get(), &pdu) || pdu.empty()) return false;
  }
  MmsDeliveryCall call;
  call.pdu.assign(pdu.begin(), pdu.end());
  call.sender = IniGetStringUncached(status, "Message", "Sender", "");
  call.submitter.assign(submitter);
  call.storeName.assign(storeName);
  // The text from position 12 is the message number in hex, so a name ending in 0000ABCD gives
  // 0xABCD. NotificationBody makes the transaction text from it.
  call.messageNumber = static_cast<uint32_t>(strtoul(std::string(storeName.substr(12)).c_str(), nullptr, 16));
  call.hostName = DeliveryHostName(call.sender);
  StoredMessageFacts facts;
  facts.size = AnnouncedMessageSize(pdu.size());
  // The version comes from the message's own records rather than from the user's present record.
  // The two outputs are set only after this point, so they stay untouched on failure.
  const Bytes body = NotificationBody(call, facts, GetRecipientMMSVersion(storeName, recipient), recipient);
  *transactionId = GetNextMessageRef();
  *pushHex = MmsPushHeaderHex(*transactionId, GatewayOptionsSnapshot()->nokia3510Compatible) + Hex(body);
  return true;
}

bool SendDeliveryReportToPhones(const MmsDeliveryCall& call, std::string* recipientInfo) {
  // The field is held with its code byte, so the value is at index 1 and the whole field can be
  // appended to each body unchanged. If the PDU has none, nothing is appended.
  const Bytes status = Field(call.pdu, 0x95);
  const unsigned char statusValue = status.size() >= 2 ? status[1] : 0;
  const std::string extra = std::string("MMSStatus=") + StatusName(statusValue);
  bool ok = true;
  for (const PhoneRecipient& phone : PhoneRecipients(call)) {
    // Each phone gets its own body because the version byte differs. One failure makes the result
    // false, but the remaining phones are still served.
    Bytes body{0x8C, 0x86, 0x8D, PhoneMmsVersion(phone.number, true), 0x8B};
    AppendText(&body, HostQualified(call));
    body.push_back(0x97);
    AppendText(&body, FromText(call));
    body.push_back(0x85);
    AppendLongInteger(&body, static_cast<uint32_t>(time(nullptr)));
    body.insert(body.end(), status.begin(), status.end());
    PushWritten written;
    // A report keeps nothing in the store: a push that was not written is the report lost.
    if (!PushBody(call, phone, body, "", "MMSIN-DeliveryReport", "MMSDeliveryReport", extra, recipientInfo, &written)) {
      ok = false;
    }
  }
  return ok;
}

namespace {

// A read report for an MMS 1.0 phone: a stored message of its own and its notification.
bool StoreReadReportMessage(const MmsDeliveryCall& call, const PhoneRecipient& phone, unsigned char version,
                            std::string* recipientInfo) {
  std::string storeName;
  uint32_t number = 0;
  if (!NewStoreName(&storeName, &number)) return false;
  const time_t now = time(nullptr);
  // The reported message's subject from its status file, when its ID names a stored message.
  std::string subject;
  const Bytes idField = Field(call.pdu, 0x8B);
  // The first byte is the field code and the last the closing zero, so more than 2 bytes means
  // there is an id to read. Only the part before "@" is matched against the store.
  const std::string reported = idField.size() > 2 ? std::string(reinterpret_cast<const char*>(idField.data() + 1)) : "";
  std::string reportedName;
  if (StoreNameFromMessageId(reported.substr(0, reported.find('@')), &reportedName)) {
    const std::string ini = MessageStatusIniPath(reportedName);
    if (!ini.empty()) subject = IniGetStringUncached(ini, "Message", "Subject", "").substr(0, 499);
  }
  const std::string messageId = storeName + "@" + GetMMSHostName();
  const std::string text = "Message read:  " + subject + "\r\n" + FormatLocalDateText() + " @ " + FormatLocalTimeText();
  Bytes pdu{0x8C, 0x84, 0x8D, version, 0x8B};
  AppendText(&pdu, messageId);
  pdu.push_back(0x85);
  AppendLongInteger(&pdu, static_cast<uint32_t>(now));
  AppendAddressField(&pdu, 0x89, FromText(call));
  pdu.push_back(0x97);
  AppendText(&pdu, AsPhoneAddress(phone.original));
  pdu.push_back(0x96);
  AppendText(&pdu, "Read: " + subject);
  // The last two bytes announce one part with one byte of headers. The length written next covers
  // the text alone; the 0x83 pushed after it is that header byte, so the order of these pushes
  // matters.
  pdu.insert(pdu.end(), {0x8A, 0x83, 0x84, 0xA3, 0x01, 0x01});
  unsigned char buffer[8];
  uint32_t position = 0;
  WSPEncodeUintvar(static_cast<uint32_t>(text.size()), buffer, position);
  pdu.insert(pdu.end(), buffer, buffer + position);
  pdu.push_back(0x83);
  pdu.insert(pdu.end(), text.begin(), text.end());
  const std::string path = StoredMessagePath(storeName);
  SharedFile file;
  // The message has to be in the store before the notification goes out, since the phone answers
  // the notification by fetching it. Without the file there is no push.
  if (CreateFileWithRetry(path, FileOpenMode::kCreateAlways, 1000, &file) != FileStatus::kOk ||
      !WriteMessageFile(file, std::string_view(reinterpret_cast<const char*>(pdu.data()), pdu.size()))) {
    if (RelaySettings()->debugConsole) fprintf(stderr, "Error creating file %s\r\n", path.c_str());
    return false;
  }
  const MessageStoreSteps steps = GetMessageStoreSteps();
  if (steps.writeStatusHeader != nullptr) {
    steps.writeStatusHeader(storeName, call.sender.empty() ? call.submitter : call.sender, "Read: " + subject, "");
  }
  // The phone is entered under its original form, the same one used in the version line and in the
  // content location further down.
  if (steps.setRecipientPending != nullptr) steps.setRecipientPending(storeName, phone.original);
  if (steps.appendSections != nullptr) {
    DeliveryStatusSections sections;
    sections.versions = phone.original + "=" + VersionText(version) + "\r\n";
    steps.appendSections(storeName, sections);
  }
  char transaction[16];
  snprintf(transaction, sizeof transaction, "%08X", number);
  Bytes body{0x8C, 0x82, 0x98};
  AppendText(&body, transaction);
  body.push_back(0x8D);
  body.push_back(version);
  const GatewayOptionsPtr gateway = GatewayOptionsSnapshot();
  // The same switches as in NotificationBody decide whether sender and subject are left out.
  if (!(gateway->shortMMSNotification || gateway->mmsNotificationNoSender)) AppendAddressField(&body, 0x89, FromText(call));
  if (!(gateway->shortMMSNotification || gateway->mmsNotificationNoSubject)) {
    body.push_back(0x96);
    AppendText(&body, "Read: " + subject);
  }
  body.insert(body.end(), {0x8A, 0x83, 0x8E});
  // A fixed size of 500 is announced; it is not measured from the stored report.
  AppendLongInteger(&body, 500);
  body.insert(body.end(), {0x88, 0x05, 0x81, 0x03, 0x09, 0x3A, 0x80, 0x83});
  AppendText(&body, MmsContentLocation(call.hostName, RelayWebPort(), storeName, phone.original,
                                       RelaySettings()->compactMmsUrl));
  PushWritten written;
  // A notification that cannot be queued skips this recipient; the stored message stays.
  PushBody(call, phone, body, storeName, "MMSIN-ReadReport", "MMSReadReport", "", recipientInfo, &written);
  return true;
}

}  // namespace

bool SendReadReportToPhones(const MmsDeliveryCall& call, std::string* recipientInfo) {
  bool ok = true;
  for (const PhoneRecipient& phone : PhoneRecipients(call)) {
    const unsigned char version = PhoneMmsVersion(phone.number, true);
    // Version 1.0 phones get the report as an ordinary stored message to fetch; later versions get
    // a read report PDU pushed directly.
    if (version == 0x90) {
      if (!StoreReadReportMessage(call, phone, version, recipientInfo)) ok = false;
      continue;
    }
    Bytes body{0x8C, 0x88, 0x8D, version};
    CopyField(&body, call.pdu, 0x8B, 2);
    body.push_back(0x97);
    AppendText(&body, AsPhoneAddress(phone.original));
    AppendAddressField(&body, 0x89, FromText(call));
    // Without a usable date in the submitted PDU the current time is sent. The read status below
    // likewise falls back to 0x80.
    if (!CopyField(&body, call.pdu, 0x85, 2)) {
      body.push_back(0x85);
      AppendLongInteger(&body, static_cast<uint32_t>(time(nullptr)));
    }
    if (!CopyField(&body, call.pdu, 0x9B)) body.insert(body.end(), {0x9B, 0x80});
    PushWritten written;
    if (!PushBody(call, phone, body, "", "MMSIN-ReadReport", "MMSReadReport", "", recipientInfo, &written)) ok = false;
  }
  return ok;
}

bool HandOffToMmsInbox(const MmsDeliveryCall& call) {
  char folder[kQuillonPathSize];
  char inbox[kQuillonPathSize];
  if (!GetMMSInBulkDirectory(folder) || !GetMMSInDirectory(inbox)) return false;
  std::string path;
  // Draws names until one is not in use, so an earlier message in the folder is not overwritten.
  for (;;) {
    char name[16];
    snprintf(name, sizeof name, "%08x.hdr", GetNextRandomId());
    path = std::string(folder) + name;
    if (access(path.c_str(), F_OK) != 0) break;
  }
  const bool vaspSubmitter = StartsNoCase(call.submitter, "VASP:");
  DumpPacketHex(kPhoneNotifyTag, call.pdu.data(), call.pdu.size());
  MmsDecodeRequest request;
  request.pdu = call.pdu.data();
  request.length = call.pdu.size();
  // Drops the five characters of "VASP:", leaving the bare name.
  if (vaspSubmitter) request.vaspName = call.submitter.substr(5);
  request.sender = call.sender.empty() ? call.submitter : call.sender;
  request.recipients = call.recipients;
  request.textFilePath = path;
  if (!ParseMMSMessageToFile(request)) {
    WriteDebugLog(kPhoneNotifyTag, "The message cannot be handed to MMS-IN");
    return false;
  }
  // Runs only after the text file was written, as the callback is given its path.
  RelayExecReceiveMMSCallback(path);
  const char* event = call.kind == MmsDeliveryKind::kDeliveryReport ? "MMSIN-DeliveryReport"
                      : call.kind == MmsDeliveryKind::kReadReport   ? "MMSIN-ReadReport"
                                                                    : "MMSIN";
  // Strips the inbox path to log a relative name: with the inbox "/d/in/", the file
  // "/d/in/bulk/0000002a.hdr" becomes "bulk/0000002a.hdr". The min keeps substr from throwing when
  // the path is the shorter one.
  const std::string relative = path.substr(std::min(path.size(), std::strlen(inbox)));
  const std::string id = call.messageId.empty() ? call.storeName : call.messageId;
  const std::string& who = call.submitter.empty() ? call.sender : call.submitter;
  const Bytes report = Field(call.pdu, 0x86);
  // A report mail is made only if the sender asked for one (value 0x80) and the setting does not
  // suppress it. The activity line and the counter below are written in either case.
  const bool wantsReport = report.size() >= 2 && report[1] == 0x80 && !RelaySettings()->suppressMmsInDeliveryReport;
  for (const std::string& entry : call.recipients) {
    const MmsRecipientEntry split = SplitRecipientEntry(entry);
    if (split.address.empty() || split.prefix == "D-TO" || split.prefix == "D-CC") continue;
    WriteActivityLogEntry(event, id.c_str(), who.c_str(), split.address.c_str(), call.origin.c_str(), relative.c_str(),
                          static_cast<unsigned>(call.pdu.size()));
    IncrementStatCounter(vaspSubmitter ? StatCounter::MMSIN_VASP : StatCounter::MMSIN_USER);
    if (!wantsReport) continue;
    const std::string recipient = split.address.substr(0, 249);
    const std::string domain = ReadGatewaySetting(OrlixDomainNameSetting()).text;
    RelayMailFile mail;
    // A mail that cannot be created costs this recipient's report only; the hand-off itself is
    // done and the function still returns true.
    if (!mail.Create(vaspSubmitter ? "ORLIXIN" : "ORLIXOUT")) continue;
    mail.Header("X-Mms-3GPP-MMS-Version", "5.3.0");
    mail.Header("X-Mms-Message-Type", "MM4_delivery_report.REQ");
    if (vaspSubmitter) {
      mail.Header("X-ORLIX-RCPT-TO", call.sender);
      // A sender already in VASP form is used as it is; others are made into a mail address with
      // the configured domain.
      mail.Header("To", call.sender.find("/TYPE=VASP:") != std::string::npos ? call.sender : call.sender + "@" + domain);
    } else {
      mail.Header("To", call.sender);
    }
    if (!call.messageId.empty()) mail.Header("X-Mms-Message-ID", "\"" + call.messageId + "\"");
    mail.Header("X-Mms-MM-Status-Code", "retrieved");
    mail.Header("X-Mms-Status", "retrieved");
    mail.Header("X-ORLIX-Auth-User", "localsystem");
    std::string systemUser = ReadGatewaySetting(kSystemUserSetting, 1).text;
    if (systemUser.empty()) systemUser = "system-user";
    mail.Header("Sender", systemUser + "@" + GetDomainName());
    WriteGeneratedMailHeaders(mail, recipient);
    mail.Header("Subject", "Message Delivered");
    mail.Text("\r\n");
    mail.Text("The MMS message that you sent to \"" + OptionLineValue(recipient) +
              "\" was delivered to the recipient on " + FormatLocalDateText() + " @ " + FormatLocalTimeText());
    if (!mail.Publish()) continue;
    if (!vaspSubmitter) {
      std::error_code ignored;
      // The error_code overload is used so that a mail file already taken by its reader does not
      // raise an exception; size 0 is logged then.
      const auto size = std::filesystem::file_size(mail.Path(), ignored);
      // The parties are swapped for the report: the recipient of the message is its sender, and
      // the original sender receives it.
      WriteActivityLogEntry("MMSIN-DeliveryReport", "", recipient.c_str(), call.sender.c_str(), id.c_str(),
                            FileNameOf(mail.Path()).c_str(), ignored ? 0u : static_cast<unsigned>(size));
    }
  }
  return true;
}

void RelayExecReceiveMMSCallback(const std::string& path) { ExecReceiveMMSCallback(path.c_str()); }

std::string TextSmsRequestUrl(std::string_view sender, std::string_view number, std::string_view text) {
  std::string query = "?PhoneNumber=" + URLEncodeValue(number) + "&Text=" + URLEncodeValue(text);
  // The Sender parameter is left out when empty rather than sent blank.
  if (!sender.empty()) query += "&Sender=" + URLEncodeValue(sender);
  return GatewayLoopbackUrl(query.substr(0, 4095));
}

void SendTextSMS(std::string_view sender, std::string_view number, std::string_view text) {
  std::string query = "?PhoneNumber=" + URLEncodeValue(number) + "&Text=" + URLEncodeValue(text);
  if (!sender.empty()) query += "&Sender=" + URLEncodeValue(sender);
  HttpClientResult result;
  // The caller gets no result: a failed request leaves only a debug log line, and the text is not
  // kept for another try.
  if (!GatewayLoopbackRequest(query.substr(0, 4095), &result, kRelayHttpDefaultTimeoutSeconds)) {
    WriteDebugLog("SendTextSMS", "Internal Error - Unable to connect to SMS Gateway to send message");
  }
}
