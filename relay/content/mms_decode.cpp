// The relay's MMS decoder: caller lines, the header lines, the part files with their lines,
// the SMIL part's cid references rewritten to the stored names, and the part order.
#include "relay/content/mms_decode.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_names.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/message_splitter.h"
#include "foundation/mms/mms_body_parts.h"
#include "foundation/mms/mms_header_text.h"
#include "foundation/mms/mms_part_files.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"

namespace {

constexpr const char* kMmsDecodeTag = "ParseMMSMessageToFile";
constexpr size_t kSenderMax = 2031;
constexpr size_t kSmilGrowth = 2047;
constexpr std::string_view kSmilType = "application/smil";

// One part as listed in the text: its stored name, type and all its lines.
struct PartGroup {
  std::string fileName;
  std::string contentType;
  std::string lines;
};

struct CidMapping {
  std::string cid;  // "cid:" + the Content-ID
  std::string fileName;
};

bool HasRecipientPrefix(std::string_view entry) {
  for (std::string_view prefix : {"TO:", "CC:", "BCC:", "D-TO:", "D-CC:"}) {
    if (StartsWithNoCase(entry, prefix)) return true;
  }
  return false;
}

std::string CallerLines(const MmsDecodeRequest& request) {
  std::string lines;
  if (!request.vaspName.empty()) {
    lines += "X-SarvoMMS-Received-From-VASP: " + RemoveControlBytes(request.vaspName) + "\r\n";
  }
  if (!request.sender.empty()) {
    std::string sender = RemoveControlBytes(request.sender);
    if (sender.size() > kSenderMax) sender.resize(kSenderMax);
    lines += "From: " + sender;
    if (sender.find('@') == std::string::npos && sender.find("/TYPE=") == std::string::npos) {
      lines += "/TYPE=PLMN";
    }
    lines += "\r\n";
  }
  for (const std::string& recipient : request.recipients) {
    const std::string entry = RemoveControlBytes(recipient);
    lines += (HasRecipientPrefix(entry) ? "" : "To: ") + entry + "\r\n";
  }
  return lines;
}

bool IsUsableName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

// A sent name as one file name: enclosing quotes or angle brackets dropped, the last element
// after "\", "/" and ":", no wildcard, separator or control byte left; "" when unusable.
std::string CleanName(const std::string& sent) {
  std::string buffer = RemoveControlBytes(sent);
  buffer.push_back('\0');
  StripEnclosingQuotes(buffer.data());
  std::string name = buffer.c_str();
  for (const char separator : {'\\', '/', ':'}) {
    const size_t at = name.rfind(separator);
    if (at != std::string::npos) name.erase(0, at + 1);
  }
  name = SanitizeFileName(name);
  for (char& c : name) {
    if (c == ';') c = '-';  // the part line's field separator
  }
  return IsUsableName(name) ? name : "";
}

std::string StrippedContentId(const std::string& sent) {
  std::string buffer = RemoveControlBytes(sent);
  buffer.push_back('\0');
  StripEnclosingQuotes(buffer.data());
  return buffer.c_str();
}

// The name a part is stored under before de-duplication: its Name or Content-Location, its
// Content-ID (with an extension for its type when it has none), or "unk<number>".
std::string DeriveFileName(const MmsBodyPart& part, const std::string& contentId) {
  std::string name = CleanName(part.name);
  if (name.empty() && !contentId.empty()) {
    name = CleanName(contentId);
    if (!name.empty() && name.find('.') == std::string::npos) {
      name += ExtensionFromContentType(part.contentType);
    }
  }
  if (name.empty()) name = "unk" + std::to_string(part.number) + ExtensionFromContentType(part.contentType);
  return name;
}

bool MakeFolder(const std::string& folder) {
  if (mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST) return true;
  WriteDebugLogF(kMmsDecodeTag, "Error %d creating folder %s", errno, folder.c_str());
  return false;
}

void LogPart(const MmsBodyPart& part, const std::string& contentId) {
  const unsigned n = part.number;
  WriteDebugLogF(kMmsDecodeTag, "body part #%u Content-Type = %s", n, EscapeLineValue(part.contentType).c_str());
  if (!part.charset.empty()) WriteDebugLogF(kMmsDecodeTag, "body part #%u charset = %s", n, part.charset.c_str());
  if (!part.name.empty()) WriteDebugLogF(kMmsDecodeTag, "body part #%u name = %s", n, EscapeLineValue(part.name).c_str());
  if (!contentId.empty()) {
    WriteDebugLogF(kMmsDecodeTag, "body part #%u Content-ID = %s", n, EscapeLineValue(contentId).c_str());
  }
}

PartGroup GroupOf(const std::string& stem, const std::string& fileName, const MmsBodyPart& part,
                  const std::string& contentId) {
  PartGroup group;
  group.fileName = fileName;
  group.contentType = RemoveControlBytes(part.contentType);
  group.lines = "X-SarvoMMS-Content-Location: " + stem + "/" + fileName + ";" + group.contentType;
  if (!part.charset.empty()) group.lines += ";charset=" + part.charset;
  group.lines += "\r\n";
  if (!contentId.empty() && strcasecmp(contentId.c_str(), fileName.c_str()) != 0) {
    group.lines += "X-SarvoMMS-Content-ID: " + contentId + "\r\n";
  }
  for (const std::string& header : part.xHeaders) {
    group.lines += "X-SarvoMMS-Content-Header: " + RemoveControlBytes(header) + "\r\n";
  }
  return group;
}

bool IsSmil(const PartGroup& group) { return StartsWithNoCase(group.contentType, kSmilType); }

bool ReadPartFile(const std::string& path, std::string* bytes) {
  SharedFile file;
  if (OpenForReading(path, &file) != FileStatus::kOk) return false;
  return ReadWholeFileContents(file.Fd(), bytes);
}

bool ReplacePartFile(const std::string& path, const std::string& bytes) {
  SharedFile file;
  if (CreateAlwaysFile(path, &file) != FileStatus::kOk) return false;
  return WriteFully(file.Fd(), bytes.data(), bytes.size()) && file.Close() == FileStatus::kOk;
}

// In every SMIL part, "cid:" references of the message's parts become their stored names.
void RewriteSmilReferences(const std::string& folder, const std::vector<PartGroup>& groups,
                           const std::vector<CidMapping>& mappings) {
  if (mappings.empty()) return;
  for (const PartGroup& group : groups) {
    if (!IsSmil(group)) continue;
    const std::string path = folder + "/" + group.fileName;
    std::string smil;
    if (!ReadPartFile(path, &smil)) continue;
    const size_t limit = smil.size() + kSmilGrowth;
    bool changed = false;
    for (const CidMapping& mapping : mappings) {
      if (FindNoCase(smil.c_str(), mapping.cid.c_str()) == nullptr) continue;
      ReplaceAllNoCase(smil, mapping.cid, mapping.fileName, limit);
      WriteDebugLogF(kMmsDecodeTag, "Replaced cid reference in SMIL file:  %s=%s",
                     EscapeLineValue(mapping.cid).c_str(), mapping.fileName.c_str());
      changed = true;
    }
    if (changed && !ReplacePartFile(path, smil)) {
      WriteDebugLogF(kMmsDecodeTag, "Error %d rewriting SMIL file %s", errno, path.c_str());
    }
  }
}

// The values of the src= attributes of a SMIL text, in order.
std::vector<std::string> SmilSources(const std::string& smil) {
  std::vector<std::string> sources;
  const char* cursor = smil.c_str();
  while ((cursor = FindNoCase(cursor, "src=")) != nullptr) {
    cursor += 4;
    while (*cursor == ' ' || *cursor == '\t') ++cursor;
    std::string value;
    const bool quoted = *cursor == '"' || *cursor == '\'';
    if (quoted) ++cursor;
    while (*cursor != '\0' && *cursor != '"' && *cursor != '\'' && *cursor != '>' &&
           (quoted || (*cursor != ' ' && *cursor != '\t'))) {
      value.push_back(*cursor++);
    }
    sources.push_back(std::move(value));
  }
  return sources;
}

// The SMIL part first, then the parts in the order of its src= references.
void OrderParts(const std::string& folder, std::vector<PartGroup>* groups) {
  size_t smil = groups->size();
  for (size_t i = 0; i < groups->size(); ++i) {
    if (IsSmil((*groups)[i])) smil = i;
  }
  if (smil == groups->size()) return;
  if (smil != 0) {
    std::swap((*groups)[0], (*groups)[smil]);
    WriteDebugLogF(kMmsDecodeTag, "SMIL file set to index #%u", 0u);
  }
  std::string text;
  if (!ReadPartFile(folder + "/" + (*groups)[0].fileName, &text)) return;
  const std::vector<std::string> sources = SmilSources(text);
  for (size_t i = 1; i <= sources.size() && i < groups->size(); ++i) {
    for (size_t j = 1; j < groups->size(); ++j) {
      if (strcasecmp((*groups)[j].fileName.c_str(), sources[i - 1].c_str()) != 0) continue;
      if (i != j) {
        std::swap((*groups)[i], (*groups)[j]);
        WriteDebugLogF(kMmsDecodeTag, "File %s set to index #%u via SMIL", (*groups)[i].fileName.c_str(),
                       static_cast<unsigned>(i));
      }
      break;
    }
  }
}

}  // namespace

bool ParseMMSMessageToFile(const MmsDecodeRequest& request) {
  SharedFile textFile;
  if (CreateAlwaysFile(request.textFilePath, &textFile) != FileStatus::kOk) {
    WriteDebugLogF(kMmsDecodeTag, "Error %d creating %s", errno, request.textFilePath.c_str());
    return false;
  }
  const unsigned char* pdu = request.pdu;
  const size_t length = pdu == nullptr ? 0 : request.length;

  std::string text = CallerLines(request);
  MmsHeaderTextOptions options;
  options.relayForms = true;
  options.omitFrom = !request.sender.empty();
  options.omitRecipients = !request.recipients.empty();
  text += MMSHeaderText(pdu, length, options);

  const std::string& path = request.textFilePath;
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  const std::string folder = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                 ? path.substr(0, dot)
                                 : path + ".parts";
  const std::string stem = folder.substr(folder.rfind('/') + 1);

  std::vector<PartGroup> groups;
  std::vector<CidMapping> mappings;
  bool folderReady = false;
  for (const MmsBodyPart& part : ReadMMSBodyParts(pdu, length)) {
    const std::string contentId = StrippedContentId(part.contentId);
    LogPart(part, contentId);
    const std::string derived = DeriveFileName(part, contentId);
    std::string stored = derived;
    if (!folderReady && !(folderReady = MakeFolder(folder))) {
      textFile.Abandon();
      return false;
    }
    MmsPartFile file;
    file.folder = folder;
    file.name = derived;
    file.number = part.number;
    file.extension = ExtensionFromContentType(part.contentType);
    file.data = part.data;
    file.length = part.dataLength;
    if (!StoreMMSPartFile(file, &stored)) {
      // Never a text form with a part missing: the caller refuses the message as a whole.
      WriteDebugLogF(kMmsDecodeTag, "Cannot create the file of body part #%u", part.number);
      textFile.Abandon();
      DeleteDirectoryTree((folder + "/").c_str());
      return false;
    }
    groups.push_back(GroupOf(stem, stored, part, contentId));
    if (!contentId.empty() && strcasecmp(contentId.c_str(), derived.c_str()) != 0 &&
        mappings.size() < kMaxMmsCidMappings) {
      mappings.push_back({"cid:" + contentId, stored});
      WriteDebugLogF(kMmsDecodeTag, "cid:%s=%s", EscapeLineValue(contentId).c_str(), stored.c_str());
    }
  }
  RewriteSmilReferences(folder, groups, mappings);
  OrderParts(folder, &groups);
  for (const PartGroup& group : groups) text += group.lines;

  if (!WriteFully(textFile.Fd(), text.data(), text.size()) || textFile.Close() != FileStatus::kOk) {
    WriteDebugLogF(kMmsDecodeTag, "Error %d writing %s", errno, path.c_str());
    return false;
  }
  return true;
}

bool ParseMMSMessageToFile(const unsigned char* pdu, int32_t length, const char* vaspName,
                           const char* sender, const char* const* recipients,
                           int32_t recipientCount, const char* textFilePath) {
  MmsDecodeRequest request;
  request.pdu = pdu;
  request.length = length > 0 ? static_cast<size_t>(length) : 0;
  if (vaspName != nullptr) request.vaspName = vaspName;
  if (sender != nullptr) request.sender = sender;
  if (recipients != nullptr) {
    for (int32_t i = 0; i < recipientCount; ++i) {
      if (recipients[i] != nullptr) request.recipients.emplace_back(recipients[i]);
    }
  }
  if (textFilePath != nullptr) request.textFilePath = textFilePath;
  return ParseMMSMessageToFile(request);
}
