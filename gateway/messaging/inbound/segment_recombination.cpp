// Long received messages: UDH reading, parking of segments as ".SAR" files and the joining
// pass of the role-1 inbound worker.
//
// Subtle: the pass works from a snapshot of the folder, so it meets every segment of a group
// it has just joined again; each group is therefore re-checked (its scanned file must still
// exist) once its lock is held, or a joined group would come back as a message of empty parts.
#include "gateway/messaging/inbound/segment_recombination.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/files/spool_directories.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/text_helpers.h"
#include "foundation/files/unique_files.h"
#include "gateway/messaging/file/message_file.h"
#include "foundation/files/message_writer.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kParkTag = "ThreadProcessInboundSMS";
constexpr const char* kJoinTag = "RecombineSARMessages";

constexpr unsigned kMaxUdhWalkOctets = 399;
// The fix takes a plain text as a segment above this length (one message less a margin).
constexpr size_t kUsaSegmentTextLength = 147;
// Each segment's text in the joined message.
constexpr size_t kMaxSegmentDataLength = 1023;
// The encoded sender in names: leaves room for the rest of the name and the temporary form
// within the 255 bytes of a file name.
constexpr size_t kMaxEncodedSenderLength = 200;
constexpr unsigned kDefaultLongMessageWaitSeconds = 120;
constexpr unsigned kPlaceholderWaitSeconds = 60;

// Octets of the hex text after the length octet, up to length octets; stops at the first
// pair that is not hex.
std::vector<uint8_t> ReadHexOctets(const char* hex, size_t length) {
  std::vector<uint8_t> octets;
  for (size_t i = 0; octets.size() < length; i += 2) {
    const int high = HexDigitOrNone(hex[i]);
    if (high < 0) break;
    const int low = HexDigitOrNone(hex[i + 1]);
    if (low < 0) break;
    octets.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return octets;
}

std::string InboundFolder() {
  char folder[kQuillonPathSize] = "";
  if (!GetSMSInDirectory(folder)) return "";
  return folder;
}

// ---- Segment names -------------------------------------------------------------------------

struct SegmentName {
  std::string sender;  // as in the name (encoded)
  uint32_t reference = 0;
  unsigned count = 0;
  unsigned number = 0;
};

bool ParseDecimal(std::string_view text, unsigned* value) {
  if (text.empty() || text.size() > 9) return false;
  unsigned result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<unsigned>(c - '0');
  }
  *value = result;
  return true;
}

// "<sender>-<hex>-<count>-<number>.SAR"; false for anything else.
bool ParseSegmentFileName(std::string_view name, SegmentName* out) {
  constexpr std::string_view kExtension = ".SAR";
  if (name.size() <= kExtension.size() ||
      !EqualsNoCase(name.substr(name.size() - kExtension.size()), kExtension)) {
    return false;
  }
  name.remove_suffix(kExtension.size());
  const size_t first = name.find('-');
  if (first == std::string_view::npos) return false;
  out->sender = std::string(name.substr(0, first));
  name.remove_prefix(first + 1);
  const size_t second = name.find('-');
  if (second == std::string_view::npos) return false;
  const std::string_view referenceText = name.substr(0, second);
  if (referenceText.empty() || referenceText.size() > 8) return false;
  uint32_t reference = 0;
  for (char c : referenceText) {
    const int digit = HexDigitOrNone(c);
    if (digit < 0) return false;
    reference = reference * 16 + static_cast<uint32_t>(digit);
  }
  out->reference = reference;
  name.remove_prefix(second + 1);
  const size_t third = name.find('-');
  if (third == std::string_view::npos) return false;
  return ParseDecimal(name.substr(0, third), &out->count) &&
         ParseDecimal(name.substr(third + 1), &out->number);
}

// The name with the sender already encoded.
std::string SegmentFileNameOf(std::string_view encodedSender, uint32_t reference, unsigned count,
                              unsigned number) {
  char tail[64];
  snprintf(tail, sizeof tail, "-%x-%u-%u.SAR", reference, count, number);
  return std::string(encodedSender) + tail;
}

std::string GroupLockNameOf(std::string_view encodedSender, uint32_t reference, unsigned count) {
  char tail[48];
  snprintf(tail, sizeof tail, "-%x-%u.LCK", reference, count);
  return std::string(encodedSender) + tail;
}

// ---- Archive -------------------------------------------------------------------------------

void ArchiveUnparsableSegment(const std::string& folder, const std::string& name) {
  char archive[kQuillonPathSize] = "";
  if (!GetDatedSMSInDirectory(archive)) {
    WriteDebugLogF(kJoinTag, "No archive folder for %s", name.c_str());
    return;
  }
  const size_t dot = name.rfind('.');
  const std::string target = std::string(archive) + name.substr(0, dot) + ".SMS";
  if (rename((folder + name).c_str(), target.c_str()) != 0) {
    WriteDebugLogF(kJoinTag, "Cannot archive %s (%s)", name.c_str(), strerror(errno));
  } else {
    WriteDebugLogF(kJoinTag, "Archived unusable segment %s", name.c_str());
  }
}

// ---- Joining one group ---------------------------------------------------------------------

// The text of one segment as it goes into the joined "Data=".
std::string SegmentText(const SmsMessageRecord& segment) {
  std::string data(segment.Data, strnlen(segment.Data, sizeof segment.Data));
  if (data.size() > kMaxSegmentDataLength) data.resize(kMaxSegmentDataLength);
  if (segment.UDH[0] != '\0' && segment.Binary != 0 && IsDCSDefaultAlphabet(segment.Dcs)) {
    // Packed septets behind the segment's own header: the joined message is plain text.
    auto text = std::make_unique<char[]>(8192);
    const int length = GSM7ToUTF8String(segment.UDH, data.c_str(), text.get());
    data.assign(text.get(), length > 0 ? static_cast<size_t>(length) : 0);
  }
  return data;
}

std::string JoinedUdh(const SmsMessageRecord& header) {
  if (header.UDH[0] == '\0') return "";
  InboundUdhInfo info;
  ReadInboundUDH(header.UDH, &info);
  if (!info.valid) return header.UDH;  // unreadable: copied unchanged
  if (info.hasPorts && (info.destinationPort != 0 || info.sourcePort != 0)) {
    char udh[32];
    snprintf(udh, sizeof udh, "060504%02X%02X%02X%02X", info.destinationPort >> 8,
             info.destinationPort & 0xFF, info.sourcePort >> 8, info.sourcePort & 0xFF);
    return udh;
  }
  return "";
}

MessageFileText BuildJoinedMessage(const std::string& sender, const SmsMessageRecord& header,
                                   const std::string& data) {
  const std::string udh = JoinedUdh(header);
  const bool gsm = IsDCSDefaultAlphabet(header.Dcs);
  MessageFileText text;
  text.AddSection(MessageSection::kSmsIn);
  text.AddKey(kKeySender, sender);
  if (header.PhoneNumber[0] != '\0') text.AddKey(kKeyPhoneNumber, header.PhoneNumber);
  if (header.ModemName[0] != '\0') text.AddKey(kKeyModemName, header.ModemName);
  if (!udh.empty()) text.AddKey(kKeyUdh, udh);
  if (header.Pid != 0) text.AddKeyHex(kKeyPid, header.Pid);
  if (header.Dcs != 0) text.AddKeyHex(kKeyDcs, header.Dcs);
  if (!gsm) text.AddKey(kKeyBinary, header.Binary != 0 ? "1" : "0");
  text.AddKey(kKeyRecombineFlag, "Yes");
  if (header.ReceivedSMSC[0] != '\0') text.AddKey(kKeyReceivedSmsc, header.ReceivedSMSC);
  if (header.ServiceType[0] != '\0') text.AddKey(kKeyServiceType, header.ServiceType);
  if (header.SMPPOptions[0] != '\0') text.AddKey(kKeySmppOptions, header.SMPPOptions);
  if (header.Flags & kSmsFlagReceiptRequested) text.AddKey(kKeyReceiptRequested, "Yes");
  if (header.Flags & kSmsFlagNonDelReceiptRequested) text.AddKey(kKeyNonDelReceiptRequested, "Yes");
  if (header.Flags & kSmsFlagIsReceipt) {
    if (header.Flags & kSmsFlagReceiptIntransit) {
      text.AddKey(kKeyReceiptIntransit, "Yes");
    } else if (header.Flags & kSmsFlagReceiptFailed) {
      text.AddKey(kKeyReceiptFailed, "Yes");
    } else if (header.Flags & kSmsFlagReceiptDelivered) {
      text.AddKey(kKeyReceiptDelivered, "Yes");
    }
    text.AddKey(kKeyReceiptMessageId, header.ReceiptMessageId);
  }
  text.AddKey(kKeyData, data);
  return text;
}

struct JoinLimits {
  FileTime longLimit = 0;
  FileTime shortLimit = 0;
};

// One group under its lock, met through its segment file entry. Leaves everything in place
// when the group cannot be joined now.
void JoinLockedGroup(const std::string& folder, const FolderEntry& entry,
                     const SegmentName& name, const JoinLimits& limits) {
  // Joined already by this pass (the snapshot still lists it), or taken meanwhile.
  if (!PathExists(folder + entry.name)) return;

  const bool placeholderGroup =
      name.reference == kUsaSegmentFixReference && name.count == kUsaSegmentFixCount;
  const bool waitedLong = entry.lastWriteTime < limits.longLimit;
  const bool waitedShort = placeholderGroup && entry.lastWriteTime < limits.shortLimit;

  std::vector<SharedFile> segments(name.count);
  for (unsigned number = 1; number <= name.count; ++number) {
    const std::string path =
        folder + SegmentFileNameOf(name.sender, name.reference, name.count, number);
    FileStatus status = ClaimFile(path, &segments[number - 1]);
    if (status == FileStatus::kNotFound && (waitedLong || waitedShort)) {
      SharedFile empty;
      if (CreateNewFile(path, &empty) == FileStatus::kOk && empty.Close() == FileStatus::kOk) {
        WriteDebugLogF(kJoinTag, "Stopped waiting for %s", path.c_str());
      }
      status = ClaimFile(path, &segments[number - 1]);
    }
    if (status != FileStatus::kOk) return;  // incomplete (or held): next pass
  }

  char joinFolder[kQuillonPathSize] = "";
  std::string joinedPath;
  SharedFile joined;
  if (!GetBulkSMSInDirectory(joinFolder) ||
      !CreateUniqueQueueFile(&joinedPath, joinFolder, "in", &joined)) {
    WriteDebugLogF(kJoinTag, "Cannot create the joined message for %s", entry.name.c_str());
    return;
  }
  WriteDebugLogF(kJoinTag, "Created %s", joinedPath.c_str());

  auto header = std::make_unique<SmsMessageRecord>();
  auto segment = std::make_unique<SmsMessageRecord>();
  bool haveHeader = false;
  std::string data;
  for (unsigned number = 1; number <= name.count; ++number) {
    const int fd = segments[number - 1].Fd();
    if (lseek(fd, 0, SEEK_END) <= 0) continue;  // an empty stand-in adds nothing
    LoadSMSMessage(fd, segment.get());
    if (!haveHeader) {
      haveHeader = true;
      *header = *segment;
      WriteDebugLogF(kJoinTag, "First valid segment is %u", number);
    }
    data += SegmentText(*segment);
  }

  const MessageFileText text = BuildJoinedMessage(DecodeSegmentSender(name.sender), *header, data);
  // Counted before publication, so a worker that completes the file at once cannot leave
  // the count one too high.
  IncrementStatCounter(SMSINQSIZE);
  if (!WriteMessageFile(joined, text)) {
    DecrementStatCounter(SMSINQSIZE);
    WriteDebugLogF(kJoinTag, "Cannot write %s (%s)", joinedPath.c_str(), strerror(errno));
    return;  // the segments stay for the next pass
  }

  // The joined message is published: only now may its parts go.
  const unsigned last = std::max(name.count, name.number);
  for (unsigned number = 1; number <= last; ++number) {
    unlink((folder + SegmentFileNameOf(name.sender, name.reference, name.count, number)).c_str());
  }
  segments.clear();
}

void JoinSegmentGroup(const std::string& folder, const FolderEntry& entry,
                      const SegmentName& name, const JoinLimits& limits) {
  SharedFile lock;
  if (HoldLockFile(folder + GroupLockNameOf(name.sender, name.reference, name.count), &lock) !=
      FileStatus::kOk) {
    return;  // another joiner has the group
  }
  JoinLockedGroup(folder, entry, name, limits);
  lock.Close();  // removed while still held, joined or not
}

}  // namespace

// ---- UDH reading ---------------------------------------------------------------------------

void ReadInboundUDH(const char* udhHex, InboundUdhInfo* info) {
  *info = InboundUdhInfo{};
  if (udhHex == nullptr || udhHex[0] == '\0') return;
  const int high = HexDigitOrNone(udhHex[0]);
  if (high < 0) {
    info->valid = false;
    return;
  }
  const int low = HexDigitOrNone(udhHex[1]);
  if (low < 0) return;
  const size_t length = std::min<size_t>(static_cast<size_t>(high * 16 + low), kMaxUdhWalkOctets);
  const std::vector<uint8_t> octets = ReadHexOctets(udhHex + 2, length);

  for (size_t i = 0; i + 2 <= octets.size();) {
    const uint8_t id = octets[i];
    const size_t elementLength = octets[i + 1];
    const size_t start = i + 2;
    i = start + elementLength;
    if (i > octets.size()) break;  // cut short: not taken
    const uint8_t* d = octets.data() + start;
    uint32_t reference = 0;
    unsigned count = 0;
    unsigned number = 0;
    bool concatenation = false;
    if (id == 0x00 && elementLength >= 3) {
      reference = d[0];
      count = d[1];
      number = d[2];
      concatenation = true;
    } else if (id == 0x08 && elementLength >= 4) {
      reference = static_cast<uint32_t>(d[0]) << 8 | d[1];
      count = d[2];
      number = d[3];
      concatenation = true;
    } else if (id == 0x05 && elementLength > 1) {
      info->hasPorts = true;
      info->destinationPort = static_cast<uint16_t>(d[0] << 8 | d[1]);
      info->sourcePort = elementLength >= 4 ? static_cast<uint16_t>(d[2] << 8 | d[3]) : 0;
    }
    // A number of 0 or above the count is not a usable concatenation (3GPP TS 23.040).
    if (concatenation && count != 0 && number != 0 && count >= number) {
      info->concatenated = true;
      info->reference = reference;
      info->count = count;
      info->number = number;
    }
  }
}

// ---- Names ---------------------------------------------------------------------------------

std::string EncodeSegmentSender(std::string_view sender) {
  std::string out;
  for (size_t i = 0; i < sender.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(sender[i]);
    char chunk[4] = {static_cast<char>(c), '\0'};
    if (c == '-') {
      chunk[0] = '_';
    } else if (c == '/' || c == '\\' || c == '%' || c < 0x20 || c == 0x7F ||
               (i == 0 && c == '.')) {
      snprintf(chunk, sizeof chunk, "%%%02X", c);
    }
    const size_t length = strlen(chunk);
    if (out.size() + length > kMaxEncodedSenderLength) break;
    out.append(chunk, length);
  }
  return out;
}

std::string DecodeSegmentSender(std::string_view encoded) {
  std::string out;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] == '%' && i + 2 < encoded.size() && HexDigitOrNone(encoded[i + 1]) >= 0 &&
        HexDigitOrNone(encoded[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(HexDigitOrNone(encoded[i + 1]) * 16 + HexDigitOrNone(encoded[i + 2])));
      i += 2;
    } else {
      out.push_back(encoded[i]);
    }
  }
  return out;
}

std::string BuildSegmentFileName(std::string_view sender, uint32_t reference, unsigned count,
                                 unsigned number) {
  return SegmentFileNameOf(EncodeSegmentSender(sender), reference, count, number);
}

// ---- Parking -------------------------------------------------------------------------------

SegmentParking ParkInboundSegment(int claimedFd, const SmsMessageRecord& record,
                                  const InboundUdhInfo& udh, bool usaSegmentFix) {
  const std::string folder = InboundFolder();
  const std::string sender(record.Sender, strnlen(record.Sender, sizeof record.Sender));
  const std::string encodedSender = EncodeSegmentSender(sender);

  bool segment = false;
  uint32_t reference = 0;
  unsigned count = 0;
  unsigned number = 0;
  if (usaSegmentFix && record.Binary == 0 && record.RecombineFlag == 0 && !folder.empty()) {
    unsigned existing = 0;
    while (existing < kUsaSegmentFixCount &&
           PathExists(folder + SegmentFileNameOf(encodedSender, kUsaSegmentFixReference,
                                                 kUsaSegmentFixCount, existing + 1))) {
      ++existing;
    }
    const bool longText = strnlen(record.Data, sizeof record.Data) > kUsaSegmentTextLength;
    if (existing == kUsaSegmentFixCount) {
      // A full group: another part would be dropped when the group is joined.
      WriteDebugLogF(kParkTag, "Long message group of %s is full", sender.c_str());
    } else if (longText || existing > 0) {
      segment = true;
      reference = kUsaSegmentFixReference;
      count = kUsaSegmentFixCount;
      number = existing + 1;
    }
  }
  if (!segment && udh.concatenated) {
    segment = true;
    reference = udh.reference;
    count = udh.count;
    number = udh.number;
  }
  if (!segment) return SegmentParking::kNotSegment;
  if (!ReadGatewaySetting(k2WayLongMessageCombineSetting).Yes()) return SegmentParking::kLeftAlone;

  WriteDebugLogF(kParkTag, "SAR Segment Reference = %X, Count = %u, Current = %u", reference,
                 count, number);
  std::string content;
  if (folder.empty() || !ReadMessageFileText(claimedFd, &content)) {
    WriteDebugLogF(kParkTag, "Cannot read the segment of %s", sender.c_str());
    return SegmentParking::kFailed;
  }
  const std::string path = folder + SegmentFileNameOf(encodedSender, reference, count, number);
  CreateDirectoryPath(path);
  SharedFile file;
  const FileStatus status = CreateAlwaysFile(path, &file);
  if (status != FileStatus::kOk || !WriteMessageFile(file, std::string_view(content))) {
    WriteDebugLogF(kParkTag, "Cannot create %s", path.c_str());
    return SegmentParking::kFailed;
  }
  return SegmentParking::kParked;
}

// ---- Joining -------------------------------------------------------------------------------

void RecombineSARMessages() {
  const std::string folder = InboundFolder();
  if (folder.empty()) return;

  unsigned waitSeconds = 0;
  const std::string waitText = ReadGatewaySetting(k2WayLongMessageWaitSetting).text;
  if (!ParseDecimal(waitText, &waitSeconds) || waitSeconds == 0) {
    waitSeconds = kDefaultLongMessageWaitSeconds;
  }
  const FileTime now = GetSystemTimeAsFileTime();
  const auto before = [now](unsigned seconds) {
    const FileTime span = static_cast<FileTime>(seconds) * kFileTimeUnitsPerSecond;
    return now > span ? now - span : 0;
  };
  JoinLimits limits;
  limits.longLimit = before(waitSeconds);
  limits.shortLimit = before(std::min(waitSeconds, kPlaceholderWaitSeconds));

  std::vector<FolderEntry> entries;
  if (!FindFiles(folder + "*.SAR", &entries)) return;
  for (const FolderEntry& entry : entries) {
    if (GetShutdownFlag() != 0) break;
    if (entry.isDirectory) continue;
    SegmentName name;
    if (!ParseSegmentFileName(entry.name, &name) || name.count == 0 || name.number == 0 ||
        name.number > name.count) {
      // A part numbered above its count would be deleted unread with its group.
      ArchiveUnparsableSegment(folder, entry.name);
      continue;
    }
    JoinSegmentGroup(folder, entry, name, limits);
  }
}
