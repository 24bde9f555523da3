#include "relay/delivery/segment_recombine.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/content_types.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/udh.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kSegmentRecombineTag = "RecombineSARMessages";
constexpr FileTime kWaitLimit = 30ULL * 60 * kFileTimeUnitsPerSecond;
constexpr unsigned kMaxGroupSize = 255;
constexpr uint16_t kMmsPushPort = 2948;

// The "[SMS]" section of a message file: keys matched without case after blanks.
struct SegmentFields {
  bool present = false;  // the file was there and not empty
  std::string sender, udh, data, phoneNumber, modemName, receiptMessageId;
  bool binary = false, receiptRequested = false, nonDelReceipt = false;
  bool intransit = false, failed = false, delivered = false;
  unsigned pid = 0, dcs = 0;
};

bool TakeValue(const char* line, const char* key, std::string* out, size_t keep) {
  const size_t length = std::strlen(key);
  if (strncasecmp(line, key, length) != 0) return false;
  out->assign(line + length, strnlen(line + length, keep));
  return true;
}

bool IsYes(const std::string& value) { return strncasecmp(value.c_str(), "Yes", 3) == 0; }

SegmentFields ParseSegment(int fd) {
  SegmentFields fields;
  SetFilePosition(fd, 0, SEEK_SET);
  char line[kMaxFileLineLength + 1];
  bool inSection = false;
  std::string value;
  while (ReadFileLine(fd, line, sizeof(line))) {
    fields.present = true;
    const char* text = line;
    while (*text == ' ' || *text == '\t') ++text;
    if (!inSection) {
      inSection = strcasestr(line, "[SMS]") != nullptr;
      continue;
    }
    if (line[0] == '[') break;
    if (TakeValue(text, "Sender=", &fields.sender, 149)) continue;
    if (TakeValue(text, "UDH=", &fields.udh, 1023)) continue;
    if (TakeValue(text, "Data=", &fields.data, 8191)) continue;
    if (TakeValue(text, "PhoneNumber=", &fields.phoneNumber, 499)) continue;
    if (TakeValue(text, "ModemName=", &fields.modemName, 249)) continue;
    if (TakeValue(text, "ReceiptMessageId=", &fields.receiptMessageId, 149)) continue;
    if (TakeValue(text, "binary=", &value, 8)) fields.binary = IsYes(value);
    else if (TakeValue(text, "pid=", &value, 8)) fields.pid = ParseHexNumber(value.c_str()) & 0xFF;
    else if (TakeValue(text, "dcs=", &value, 8)) fields.dcs = ParseHexNumber(value.c_str()) & 0xFF;
    else if (TakeValue(text, "ReceiptRequested=", &value, 8)) fields.receiptRequested = IsYes(value);
    else if (TakeValue(text, "NonDelReceiptRequested=", &value, 8)) fields.nonDelReceipt = IsYes(value);
    else if (TakeValue(text, "ReceiptIntransit=", &value, 8)) fields.intransit = IsYes(value);
    else if (TakeValue(text, "ReceiptFailed=", &value, 8)) fields.failed = IsYes(value);
    else if (TakeValue(text, "ReceiptDelivered=", &value, 8)) fields.delivered = IsYes(value);
  }
  return fields;
}

std::vector<unsigned char> HexBytes(const std::string& hex, size_t limit) {
  std::vector<unsigned char> bytes;
  for (size_t i = 0; i + 1 < hex.size() && bytes.size() < limit; i += 2) {
    const int high = HexDigitOrNone(hex[i]), low = HexDigitOrNone(hex[i + 1]);
    if (high < 0 || low < 0) break;
    bytes.push_back(static_cast<unsigned char>(high * 16 + low));
  }
  return bytes;
}

// A WAP push of an MMS notification: PDU type 0x06, content type from the fourth byte on.
bool IsMmsNotificationPush(const std::string& hexData) {
  const std::vector<unsigned char> pdu = HexBytes(hexData, 1023);
  if (pdu.size() < 4 || pdu[1] != 0x06) {
    WriteDebugLog(kSegmentRecombineTag, "Missing WAP Push PDU header");
    return false;
  }
  WriteDebugLog(kSegmentRecombineTag, "Got WAP Push PDU");
  size_t at = 3;
  if (pdu[at] < 31) {
    ++at;  // a short value length, the media type right after it
  } else if (pdu[at] == 31) {
    ++at;  // a length as a variable-length number
    while (at < pdu.size() && (pdu[at] & 0x80) != 0) ++at;
    ++at;
  }
  std::string type;
  if (at < pdu.size() && (pdu[at] & 0x80) != 0) {
    type = ContentTypeFromWSPCode(pdu[at] & 0x7F);
  } else {
    while (at < pdu.size() && pdu[at] > 31 && pdu[at] < 0x7F) type += static_cast<char>(pdu[at++]);
  }
  WriteDebugLogF(kSegmentRecombineTag, "Content-Type = %s", type.c_str());
  return strcasecmp(type.c_str(), "application/vnd.wap.mms-message") == 0;
}

bool EndsWithNoCase(const std::string& name, const char* suffix) {
  const size_t length = std::strlen(suffix);
  return name.size() >= length && strcasecmp(name.c_str() + name.size() - length, suffix) == 0;
}

bool StartsWithNoCase(const std::string& name, const char* prefix) {
  return strncasecmp(name.c_str(), prefix, std::strlen(prefix)) == 0;
}

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

// "SAR-<sender>-<ref hex>-<count>-<number>.req", read from the right.
struct GroupName {
  std::string sender;
  unsigned reference = 0, count = 0, number = 0;
};

bool ParseDecimal(const std::string& text, unsigned* out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = static_cast<unsigned>(std::stoul(text));
  return true;
}

bool ParseGroupName(const std::string& name, GroupName* out) {
  std::string stem = name.substr(4, name.size() - 8);  // without "SAR-" and ".req"
  std::string parts[3];
  for (int i = 2; i >= 0; --i) {
    const size_t dash = stem.rfind('-');
    if (dash == std::string::npos) return false;
    parts[i] = stem.substr(dash + 1);
    stem.resize(dash);
  }
  if (parts[0].empty() || parts[0].size() > 4 ||
      parts[0].find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  out->sender = stem;
  out->reference = ParseHexNumber(parts[0].c_str());
  return ParseDecimal(parts[1], &out->count) && ParseDecimal(parts[2], &out->number);
}

std::string SegmentName(const GroupName& group, unsigned number) {
  char numbers[48];
  std::snprintf(numbers, sizeof(numbers), "-%x-%u-%u.req", group.reference, group.count, number);
  return "SAR-" + group.sender + numbers;
}

void AppendLine(std::string* out, const char* key, const std::string& value) {
  *out += key;
  AppendEscapedLineValue(out, value);
  *out += "\r\n";
}

// Renames a new message file that carries a concatenation element into its segment file.
void RenameIntoSegment(const std::string& folder, const std::string& name) {
  WriteDebugLogF(kSegmentRecombineTag, "Processing %s", name.c_str());
  SharedFile message;
  if (ClaimFile(folder + name, &message) != FileStatus::kOk) return;
  const SegmentFields fields = ParseSegment(message.Fd());
  if (fields.sender.empty() || fields.udh.empty()) return;
  uint16_t reference = 0, destination = 0, source = 0;
  uint8_t count = 0, number = 0;
  if (!ParseUDHConcat(fields.udh.c_str(), &reference, &count, &number, &destination, &source)) return;
  WriteDebugLogF(kSegmentRecombineTag, "SAR Segment Reference = %X, Count = %u, Current = %u", reference, count, number);
  std::string contents;
  if (!ReadWholeFileContents(message.Fd(), &contents)) return;
  char segmentName[kQuillonPathSize];
  SharedFile segment;
  if (!CreateSARRequestFile(segmentName, folder.c_str(), fields.sender.c_str(), reference, count, number,
                            &segment)) return;
  if (!WriteFully(segment.Fd(), contents.data(), contents.size()) || segment.Close() != FileStatus::kOk) {
    segment.Abandon();
    return;
  }
  unlink((folder + name).c_str());
}

struct OpenSegment {
  SharedFile file;
  std::string path;
  SegmentFields fields;
};

// Joins one group whose segment file `found` was seen in this pass.
void JoinGroup(const std::string& folder, RecombineMode mode, const GroupName& group,
               const std::map<std::string, std::string>& names, FileTime foundTime, FileTime deadline) {
  std::vector<OpenSegment> segments(group.count);
  for (unsigned n = 1; n <= group.count; ++n) {
    OpenSegment& segment = segments[n - 1];
    const std::string wanted = SegmentName(group, n);
    const auto existing = names.find(UpperCase(wanted));
    segment.path = folder + (existing != names.end() ? existing->second : wanted);
    if (ClaimFile(segment.path, &segment.file) == FileStatus::kOk) {
      segment.fields = ParseSegment(segment.file.Fd());
      continue;
    }
    if (foundTime >= deadline || PathExists(segment.path)) {
      WriteDebugLogF(kSegmentRecombineTag, "Waiting for %s", segment.path.c_str());
      return;
    }
    SharedFile empty;
    if (CreateAlwaysFile(segment.path, &empty) == FileStatus::kOk) empty.Close();
    WriteDebugLogF(kSegmentRecombineTag, "Stopped waiting for %s", segment.path.c_str());
  }

  unsigned first = 0;
  while (first < group.count && !segments[first].fields.present) ++first;
  if (first == group.count) first = 0;
  WriteDebugLogF(kSegmentRecombineTag, "First valid segment is %u", first + 1);
  const SegmentFields& head = segments[first].fields;
  uint16_t reference = 0, destination = 0, source = 0;
  uint8_t count = 0, number = 0;
  ParseUDHConcat(head.udh.c_str(), &reference, &count, &number, &destination, &source);
  const bool hasPorts = destination != 0 || source != 0;
  const bool asText = !hasPorts && RelayIsDCSDefaultAlphabet(head.dcs);

  if (mode == RecombineMode::kMmsNotification) {
    if (destination != kMmsPushPort) {
      WriteDebugLogF(kSegmentRecombineTag, "Destination port = %u", destination);
      return;
    }
    if (!IsMmsNotificationPush(segments[0].fields.data)) return;
  }

  std::string body;
  if (!head.phoneNumber.empty()) AppendLine(&body, "PhoneNumber=", head.phoneNumber);
  if (!head.modemName.empty()) AppendLine(&body, "ModemName=", head.modemName);
  if (hasPorts) {
    char udh[32];
    std::snprintf(udh, sizeof(udh), "060504%02X%02X%02X%02X", destination >> 8, destination & 0xFF,
                  source >> 8, source & 0xFF);
    AppendLine(&body, "UDH=", udh);
  }
  char hex[16];
  if (head.pid != 0) {
    std::snprintf(hex, sizeof(hex), "%X", head.pid);
    AppendLine(&body, "pid=", hex);
  }
  if (head.dcs != 0) {
    std::snprintf(hex, sizeof(hex), "%X", head.dcs);
    AppendLine(&body, "dcs=", hex);
  }
  AppendLine(&body, "Binary=", asText ? "0" : (head.binary || hasPorts ? "1" : "0"));
  if (head.receiptRequested) body += "ReceiptRequested=Yes\r\n";
  if (head.nonDelReceipt) body += "NonDelReceiptRequested=Yes\r\n";
  if (head.intransit || head.failed || head.delivered) {
    body += head.intransit ? "ReceiptIntransit=Yes\r\n" : head.failed ? "ReceiptFailed=Yes\r\n"
                                                                       : "ReceiptDelivered=Yes\r\n";
    if (!head.receiptMessageId.empty()) AppendLine(&body, "ReceiptMessageId=", head.receiptMessageId);
  }
  std::string data;
  for (const OpenSegment& segment : segments) {
    if (asText && !segment.fields.udh.empty()) {
      std::vector<char> text(8192 + segment.fields.data.size());
      std::memcpy(text.data(), segment.fields.data.c_str(), segment.fields.data.size() + 1);
      const int written = GSM7ToUTF8String(segment.fields.udh.c_str(), text.data(), text.data());
      data.append(text.data(), written > 0 ? static_cast<size_t>(written) : 0);
    } else {
      data += segment.fields.data;
    }
  }
  AppendLine(&body, "Data=", data);

  // A joined MMS notification from a modem goes back to the gateway as received there.
  std::string targetFolder = folder, extension = "req", header = "[SMS]\r\nSender=";
  const bool toGateway = !head.modemName.empty() && destination == kMmsPushPort;
  if (toGateway) {
    WriteDebugLog(kSegmentRecombineTag, "WAP Push Message check");
    char smsIn[kQuillonPathSize];
    if (IsMmsNotificationPush(data) && GetSMSInDirectory(smsIn)) {
      targetFolder = smsIn;
      extension = "in";
      header = "[SMS-IN]\r\nSender=";
    }
  }
  AppendEscapedLineValue(&header, group.sender);
  header += "\r\n";
  std::string joinedName;
  SharedFile joined;
  if (!CreateUniqueQueueFile(&joinedName, targetFolder, extension, &joined)) {
    WriteDebugLogF(kSegmentRecombineTag, "Cannot create a file in %s", targetFolder.c_str());
    return;
  }
  const std::string contents = header + body;
  if (!WriteFully(joined.Fd(), contents.data(), contents.size()) || joined.Close() != FileStatus::kOk) {
    joined.Abandon();
    return;
  }
  WriteDebugLogF(kSegmentRecombineTag, "Created %s", joinedName.c_str());
  for (OpenSegment& segment : segments) {
    segment.file.Abandon();
    WriteDebugLogF(kSegmentRecombineTag, unlink(segment.path.c_str()) == 0 ? "Deleting %s" : "Delete failed:  %s",
                   segment.path.c_str());
  }
}

}  // namespace

bool RelayIsDCSDefaultAlphabet(unsigned dcs) {
  dcs &= 0xFF;
  return (dcs < 64 && (dcs & 0x0C) == 0) || (dcs >= 240 && (dcs & 0x04) == 0);
}

bool IsDCSUCS2(unsigned dcs) { return (dcs & 0xFF) < 64 && (dcs & 0x08) != 0; }

std::string RelayHexUCS2ToUTF8(const char* hex) {
  std::string out;
  for (unsigned units = 0; units < 8191 && HexDigitOrNone(*hex) >= 0; ++units) {
    unsigned unit = 0;
    for (int digits = 0; digits < 4 && HexDigitOrNone(*hex) >= 0; ++digits) unit = unit * 16 + HexDigitOrNone(*hex++);
    if (unit == 0) break;
    if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else if (unit < 0x800) {
      out += static_cast<char>(0xC0 | (unit >> 6));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (unit >> 12));
      out += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return out;
}

bool WriteEscapedLineToFile(int file, const std::string& text) {
  const std::string line = EscapeLineValue(text);
  return WriteFully(file, line.data(), line.size());
}

void RecombineSARMessages(const std::string& folder, RecombineMode mode) {
  const FileTime now = GetSystemTimeAsFileTime();
  const FileTime deadline = now > kWaitLimit ? now - kWaitLimit : 0;
  const std::string marker = folder + "SCAN.FLG";
  std::vector<FolderEntry> entries;
  FindFiles(folder + "*.REQ", &entries);
  std::erase_if(entries, [](const FolderEntry& e) { return e.isDirectory || !EndsWithNoCase(e.name, ".REQ"); });
  if (entries.empty()) unlink(marker.c_str());
  FileTime lastScan = 0;
  GetFileLastWriteTime(marker, &lastScan);

  bool fresh = false;
  for (const FolderEntry& entry : entries) fresh = fresh || entry.lastWriteTime >= lastScan;
  if (fresh) {
    // The marker carries the clock's time, the one the file times are compared with.
    SharedFile flag;
    if (CreateAlwaysFile(marker, &flag) == FileStatus::kOk) {
      const timespec times[2] = {{static_cast<time_t>(FileTimeToPosixTime(now)), 0},
                                 {static_cast<time_t>(FileTimeToPosixTime(now)), 0}};
      futimens(flag.Fd(), times);
      flag.Close();
    }
    for (const FolderEntry& entry : entries) {
      if (!StartsWithNoCase(entry.name, "SAR-") && entry.lastWriteTime >= lastScan) RenameIntoSegment(folder, entry.name);
    }
  }

  entries.clear();
  FindFiles(folder + "SAR-*.REQ", &entries);
  std::map<std::string, std::string> names;  // upper case -> name on disk
  for (const FolderEntry& entry : entries) names[UpperCase(entry.name)] = entry.name;
  for (const FolderEntry& entry : entries) {
    if (entry.isDirectory || !PathExists(folder + entry.name)) continue;
    if (mode == RecombineMode::kMmsNotification && entry.lastWriteTime < lastScan) continue;
    WriteDebugLogF(kSegmentRecombineTag, "Processing %s", entry.name.c_str());
    GroupName group;
    if (!ParseGroupName(entry.name, &group) || group.count == 0 || group.number == 0) continue;
    if (group.count > kMaxGroupSize || group.number > group.count) {
      WriteDebugLogF(kSegmentRecombineTag, "Segment count out of range: %s", entry.name.c_str());
      continue;
    }
    JoinGroup(folder, mode, group, names, entry.lastWriteTime, deadline);
  }
}

void RecombineSARMessagesInTree(const std::string& folder, RecombineMode mode) {
  RecombineSARMessages(folder, mode);
  std::vector<FolderEntry> entries;
  FindFiles(folder + "*", &entries, false, FolderDetail::kDirectoriesOnly);
  for (const FolderEntry& entry : entries) {
    if (entry.isDirectory && !entry.name.empty() && entry.name[0] != '.') {
      RecombineSARMessagesInTree(folder + entry.name + "/", mode);
    }
  }
}
