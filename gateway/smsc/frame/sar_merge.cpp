// Segment merging for SMS centres that take a long message whole (SMPP centres doing the WAP
// datagram adaptation, HTTP SMS centres, companion devices): the segments of a "SAR-" group
// are joined into one message without its concatenation header.
//
// Subtle: the other segment files are claimed (exclusive flock) before they are read, so no
// other thread can send them while the merged message is out; the claims travel to the pass
// as descriptors, which completes each file with the message's outcome.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/log/activity_logs.h"
#include "foundation/charset/charset.h"
#include "foundation/base/debug_log.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/udh.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/smsc/frame/sar_merge.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr FileTime kMissingSegmentWait = 3 * 60 * kFileTimeUnitsPerSecond;
constexpr size_t kMergedDataMax = sizeof(SmsMessageRecord::Data) - 1;
constexpr unsigned kMaxSegments = 255;

bool ParseDecimal(const std::string& text, unsigned* value) {
  if (text.empty() || text.size() > 9) return false;
  unsigned result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<unsigned>(c - '0');
  }
  *value = result;
  return true;
}

bool IsHexText(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}


std::string SegmentFileName(const SarFileName& name, unsigned number) {
  return name.group + "-" + name.reference + "-" + std::to_string(name.total) + "-" +
         std::to_string(number) + name.extension;
}

// Claims a segment file of the folder (exact name, else the name ignoring case).
bool ClaimSegment(const std::string& folder, const std::string& fileName, MergedSegment* out) {
  std::string path = folder + fileName;
  if (!PathExists(path)) {
    const std::string resolved = ResolveNameInFolder(folder, fileName);
    if (resolved.empty()) return false;
    path = resolved;
  }
  SharedFile claim;
  if (ClaimFile(path, &claim) != FileStatus::kOk) return false;
  // The flock belongs to the open file description, so the duplicate keeps the claim.
  const int fd = dup(claim.Fd());
  if (fd < 0) return false;
  claim.Abandon();
  out->fd = UniqueFd(fd);
  out->path = path;
  out->fileName = path.substr(folder.size());
  return true;
}

bool WaitedLongEnough(const std::string& path) {
  FileTime written = 0;
  if (!GetFileLastWriteTime(path, &written)) return true;  // gone: nothing to wait for
  const FileTime now = GetSystemTimeAsFileTime();
  return now > written && now - written > kMissingSegmentWait;
}

// The text of one segment: GSM 7-bit data unpacked with its own header, other data as is.
std::string SegmentText(const SmsMessageRecord& segment, bool gsm7) {
  if (!gsm7) return segment.Data;  // line breaks already unescaped by the loader
  auto text = std::make_unique<char[]>(sizeof(SmsMessageRecord::Data));
  GSM7ToUTF8String(segment.UDH, segment.Data, text.get());
  text[sizeof(SmsMessageRecord::Data) - 1] = '\0';
  return text.get();
}

}  // namespace

bool ParseSarFileName(const std::string& fileName, SarFileName* parsed) {
  if (!StartsWithNoCase(fileName, "SAR-")) return false;
  const size_t dot = fileName.rfind('.');
  const std::string stem = fileName.substr(0, dot);
  const size_t third = stem.rfind('-');
  if (third == std::string::npos || third < 4) return false;
  const size_t second = stem.rfind('-', third - 1);
  if (second == std::string::npos || second < 4) return false;
  const size_t first = stem.rfind('-', second - 1);
  if (first == std::string::npos || first < 4) return false;
  SarFileName result;
  result.group = stem.substr(0, first);
  result.reference = stem.substr(first + 1, second - first - 1);
  if (!IsHexText(result.reference)) return false;
  if (!ParseDecimal(stem.substr(second + 1, third - second - 1), &result.total)) return false;
  if (!ParseDecimal(stem.substr(third + 1), &result.sequence)) return false;
  result.extension = dot == std::string::npos ? "" : fileName.substr(dot);
  *parsed = std::move(result);
  return true;
}

std::string RemoveConcatenationElements(const std::string& udhHex) {
  std::string kept = UdhElementsWithoutConcatenation(udhHex);
  if (kept.empty()) return "";
  for (char& digit : kept) digit = static_cast<char>(std::toupper(static_cast<unsigned char>(digit)));
  char length[3];
  std::snprintf(length, sizeof(length), "%02X", static_cast<unsigned>(kept.size() / 2));
  return length + kept;
}

MergeResult MergeSarSegments(bool merge, bool tlvSegments, Submission& submission,
                             std::vector<MergedSegment>* otherFiles) {
  if (!merge || tlvSegments || otherFiles == nullptr)
    return MergeResult::kNotMerged;
  SarFileName name;
  if (!ParseSarFileName(submission.fileName, &name)) return MergeResult::kNotMerged;
  if (name.total == 0 || name.sequence == 0 || name.total > kMaxSegments ||
      name.sequence > name.total)
    return MergeResult::kNotMerged;

  // Claim the group's other files; a missing one is waited for while the current file is
  // young, then left behind.
  std::vector<MergedSegment> claimed;
  std::vector<unsigned> claimedNumbers;
  for (unsigned number = 1; number <= name.total; ++number) {
    if (number == name.sequence) continue;
    MergedSegment segment;
    const std::string fileName = SegmentFileName(name, number);
    if (ClaimSegment(submission.folderPath, fileName, &segment)) {
      claimed.push_back(std::move(segment));
      claimedNumbers.push_back(number);
      continue;
    }
    if (!WaitedLongEnough(submission.path)) {
      return MergeResult::kWaiting;  // the claims close with their owners
    }
    const std::string missing = submission.folderPath + fileName;
    WriteDebugLogF("RecombineSARMessages", "Stopped waiting for %s", missing.c_str());
  }

  SmsMessageRecord& message = submission.message;
  const bool gsm7 = IsDCSDefaultAlphabet(message.Dcs);
  const std::string udh = RemoveConcatenationElements(message.UDH);
  std::string text;
  auto segment = std::make_unique<SmsMessageRecord>();
  size_t next = 0;
  for (unsigned number = 1; number <= name.total && text.size() < kMergedDataMax; ++number) {
    if (number == name.sequence) {
      text += SegmentText(message, gsm7);
      continue;
    }
    if (next >= claimedNumbers.size() || claimedNumbers[next] != number) continue;  // missing
    LoadSMSMessage(claimed[next].fd.Get(), segment.get());
    ++next;
    text += SegmentText(*segment, gsm7);
  }
  if (!gsm7 && message.Binary != 0)
    text.resize(std::min(text.size(), kMergedDataMax & ~size_t{1}));  // whole hex octets
  else
    CutUtf8(&text, kMergedDataMax);

  std::snprintf(message.UDH, sizeof(message.UDH), "%s", udh.c_str());
  if (gsm7 && !udh.empty()) {
    auto septets = std::make_unique<unsigned char[]>(kGSM7UnlimitedOutputSize);
    unsigned count = 0;
    UTF8ToGSM7(text.c_str(), septets.get(), &count);
    PackSeptetsToHex(septets.get(), count, message.Data, sizeof(message.Data),
                     static_cast<unsigned>(udh.size() / 2));
    message.Binary = 1;
  } else {
    std::snprintf(message.Data, sizeof(message.Data), "%s", text.c_str());
    if (gsm7) message.Binary = 0;
  }
  *otherFiles = std::move(claimed);
  return MergeResult::kMerged;
}
