// Storing a received MMS: the retrieve status check, the rebuilt header block, the header
// file, the part files and the callback.
//
// Subtle: part names come from the sender; they are cut to their last path component and
// cleaned, and a name that is then empty, "." or ".." falls back to "unk<n>", so no part file
// is ever written outside the message's own folder. A fetched message that cannot be read
// whole, and one whose part cannot be written at all, is refused whole: nothing is left in
// MMS-IN and the caller retries it, so the centre is never told a message with parts
// missing was retrieved.
#include "gateway/wap/mms_store.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_names.h"
#include "foundation/files/file_retry.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/client/http_client.h"
#include "foundation/log/event_log.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/text/templates.h"
#include "foundation/mms/mms_body_parts.h"
#include "foundation/mms/mms_header_text.h"
#include "foundation/mms/mms_part_files.h"
#include "gateway/wap/mms_services.h"
#include "gateway/wap/wap_settings.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon.h"

namespace {

using Octet = unsigned char;
using Octets = std::vector<Octet>;

constexpr const char* kMmsStoreTag = "ParseInboundMMS";
constexpr std::size_t kHeaderBlockMax = 2048;
constexpr unsigned kFolderAttempts = 1000;

constexpr Octet kMmsStoreContentLocationField = 0x83;
constexpr Octet kMmsStoreContentTypeField = 0x84;
constexpr Octet kMmsStoreFromField = 0x89;
constexpr Octet kMmsStoreMessageTypeField = 0x8C;
constexpr Octet kMmsStoreVersionField = 0x8D;
constexpr Octet kMmsStoreToField = 0x97;
constexpr Octet kMmsStoreTransactionIdField = 0x98;
constexpr Octet kRetrieveStatusField = 0x99;
constexpr Octet kMmsStoreRetrieveConf = 0x84;
constexpr Octet kStatusOk = 0x80;

// The field from the message, else from the notification; empty when neither has it.
Octets FindField(const Octet* message, std::size_t messageLength, const Octet* notification,
                 std::size_t notificationLength, Octet code) {
  Octets field(kHeaderBlockMax);
  std::size_t length = 0;
  if (FindWSPHeaderField(message, messageLength, code, field.data(), length, field.size()) ||
      FindWSPHeaderField(notification, notificationLength, code, field.data(), length,
                         field.size())) {
    field.resize(length);
    return field;
  }
  return {};
}

void AppendIfFits(Octets* block, const Octet* field, std::size_t length) {
  if (length == 0 || block->size() + length > kHeaderBlockMax) return;
  block->insert(block->end(), field, field + length);
}

void AppendIfFits(Octets* block, const Octets& field) { AppendIfFits(block, field.data(), field.size()); }

// The message's own X-Mms-Retrieve-Status, else the notification's, is not Ok.
bool RetrieveStatusFailed(const Octet* message, std::size_t messageLength, const Octet* notification,
                          std::size_t notificationLength) {
  const Octets status = FindField(message, messageLength, notification, notificationLength,
                                  kRetrieveStatusField);
  return status.size() >= 2 && status[1] != kStatusOk;
}

bool WriteText(int file, const std::string& text) {
  return WriteFully(file, text.data(), text.size());
}

std::string LastComponent(std::string name) {
  for (const char separator : {'\\', '/', ':'}) {
    const std::size_t at = name.rfind(separator);
    if (at != std::string::npos) name.erase(0, at + 1);
  }
  return name;
}

// The cleaned file name of a sent name: quotes dropped, the last path component, no
// separator, no control byte.
std::string CleanPartName(const std::string& sent) {
  std::string buffer = RemoveControlBytes(sent);
  buffer.push_back('\0');
  StripEnclosingQuotes(buffer.data());
  std::string name = LastComponent(buffer.c_str());
  name.push_back('\0');
  SanitizePartFileName(name.data());
  name.resize(std::strlen(name.c_str()));
  if (name.size() > kMmsPartNameMax) name.resize(kMmsPartNameMax);
  return name;
}

// The last component of a path of ours, extension kept.
std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsUsableName(const std::string& name) { return !name.empty() && name != "." && name != ".."; }

std::string ExtensionFor(const std::string& contentType) {
  char extension[kExtensionSize] = "";
  if (!contentType.empty()) GetExtensionForContentType(contentType.c_str(), extension);
  return extension;
}

// The part's Content-ID with enclosing quotes or angle brackets removed.
std::string CleanContentId(const std::string& sent) {
  std::string buffer = sent;
  buffer.push_back('\0');
  StripEnclosingQuotes(buffer.data());
  return buffer.c_str();
}

std::string PartFileName(const MmsBodyPart& part, const std::string& contentId) {
  std::string sent = part.name;
  if (sent.empty() && !contentId.empty() && IsSafePartFileName(contentId.c_str()) != 0) {
    sent = contentId;
  }
  std::string name;
  if (!sent.empty()) {
    name = CleanPartName(sent);
    if (part.name.empty() && IsUsableName(name) && name.find('.') == std::string::npos) {
      name += ExtensionFor(part.contentType);
    }
  }
  if (!IsUsableName(name)) name = "unk" + std::to_string(part.number) + ExtensionFor(part.contentType);
  return name;
}

// The header file and its folder, both fresh. False when none could be made.
bool CreateMessageFiles(SharedFile* header, std::string* headerPath, std::string* folder) {
  char mmsIn[kQuillonPathSize] = "";
  if (!GetMMSInDirectory(mmsIn)) return false;
  for (unsigned attempt = 0; attempt < kFolderAttempts; ++attempt) {
    char name[kQuillonPathSize] = "";
    if (!CreateUniqueTempFile(name, mmsIn, "hdr", header)) return false;
    std::string path = name;
    std::string messageFolder = path.substr(0, path.size() - 4);
    if (mkdir(messageFolder.c_str(), 0755) == 0) {
      *headerPath = std::move(path);
      *folder = std::move(messageFolder);
      return true;
    }
    header->Abandon();  // another writer drew this number: take another
  }
  return false;
}

std::string PartLines(const std::string& folderName, const std::string& fileName,
                      const MmsBodyPart& part, const std::string& contentId) {
  std::string lines = "X-SarvoMMS-Content-Location: " + folderName + "/" + fileName;
  if (!part.contentType.empty()) lines += ";" + RemoveControlBytes(part.contentType);
  if (!part.charset.empty()) lines += ";charset=" + part.charset;
  lines += "\r\n";
  if (!contentId.empty() && strcasecmp(contentId.c_str(), fileName.c_str()) != 0) {
    lines += "X-SarvoMMS-Content-ID: " + RemoveControlBytes(contentId) + "\r\n";
  }
  for (const std::string& header : part.xHeaders) {
    lines += "X-SarvoMMS-Content-Header: " + RemoveControlBytes(header) + "\r\n";
  }
  return lines;
}

void LogPart(const MmsBodyPart& part, const std::string& contentId) {
  const unsigned n = part.number;
  if (!part.charset.empty()) WriteDebugLogF(kMmsStoreTag, "body part #%u charset = %s", n, part.charset.c_str());
  WriteDebugLogF(kMmsStoreTag, "body part #%u Content-Type = %s", n, EscapeLineValue(part.contentType).c_str());
  if (!part.name.empty()) WriteDebugLogF(kMmsStoreTag, "body part #%u name = %s", n, EscapeLineValue(part.name).c_str());
  if (!contentId.empty()) WriteDebugLogF(kMmsStoreTag, "body part #%u Content-id = %s", n, EscapeLineValue(contentId).c_str());
}

}  // namespace

std::vector<unsigned char> RebuildMMSHeaderBlock(const unsigned char* message,
                                                 std::size_t messageLength,
                                                 const unsigned char* notification,
                                                 std::size_t notificationLength,
                                                 const char* recipient) {
  Octets block;
  const Octets type = FindField(message, messageLength, notification, notificationLength, kMmsStoreMessageTypeField);
  if (type.empty()) {
    const Octet retrieveConf[] = {kMmsStoreMessageTypeField, kMmsStoreRetrieveConf};
    AppendIfFits(&block, retrieveConf, sizeof(retrieveConf));
  } else {
    AppendIfFits(&block, type);
  }
  for (const Octet code : {kMmsStoreTransactionIdField, kMmsStoreVersionField, kMmsStoreFromField}) {
    AppendIfFits(&block, FindField(message, messageLength, notification, notificationLength, code));
  }
  bool hasTo = false;
  const Octet* cursor = message;
  const Octet* const end = message != nullptr ? message + messageLength : nullptr;
  while (cursor != nullptr && cursor < end) {
    const Octet* fieldStart = cursor;
    const Octet code = *cursor;
    cursor = SkipWSPFieldValue(SkipWSPFieldValue(cursor, end), end);
    if (code == kMmsStoreContentTypeField) break;
    if (code == kMmsStoreContentLocationField || code == kMmsStoreMessageTypeField || code == kMmsStoreTransactionIdField ||
        code == kMmsStoreVersionField || code == kMmsStoreFromField) {
      continue;
    }
    if (code == kMmsStoreToField) hasTo = true;
    AppendIfFits(&block, fieldStart, static_cast<std::size_t>(cursor - fieldStart));
  }
  if (!hasTo && recipient != nullptr && recipient[0] != '\0') {
    Octets to{kMmsStoreToField};
    to.insert(to.end(), recipient, recipient + std::strlen(recipient));
    to.push_back(0);
    AppendIfFits(&block, to);
  }
  AppendIfFits(&block, FindField(message, messageLength, notification, notificationLength, kMmsStoreContentTypeField));
  return block;
}

void DecodeMMSHeaders(const unsigned char* block, std::size_t length, int file) {
  WriteText(file, MMSHeaderText(block, length));
}

std::string RetrievedMMSDamage(const uint8_t* message, size_t length) {
  // An answer that reports a retrieve error carries no message: it needs no body.
  const bool bodyExpected = !RetrieveStatusFailed(message, length, nullptr, 0);
  return FindMMSDamage(message, length, bodyExpected);
}

InboundMmsStoreResult StoreInboundMMS(const char* recipient, const uint8_t* pdu, size_t length,
                                      const uint8_t* second, size_t offset, size_t secondLength,
                                      const char* connectionName) {
  // A pushed report comes alone: it is both the notification and the message.
  const Octet* message = second != nullptr ? second + offset : pdu;
  const std::size_t messageLength = second != nullptr ? secondLength : length;
  if (RetrieveStatusFailed(message, messageLength, pdu, length)) {
    WriteDebugLog(kMmsStoreTag, "X-Mms-Retrieve-Status Error");
    return {InboundMmsStore::kRetrieveError, "its X-Mms-Retrieve-Status reports an error"};
  }
  if (second != nullptr) {
    std::string damage = RetrievedMMSDamage(message, messageLength);
    if (!damage.empty()) {
      WriteDebugLogF(kMmsStoreTag, "Message refused: %s", damage.c_str());
      return {InboundMmsStore::kNotWhole, std::move(damage)};
    }
  }
  const char* to = recipient != nullptr ? recipient : "";
  const std::string modem = connectionName != nullptr ? connectionName : "";
  // A store that fails is the operator's to mend (a full disk): told in the event log, the
  // message stays with its sender.
  const auto notWritten = [&](const std::string& what) {
    const std::string text = "MMS Message could not be stored in MMS-IN: " + what + ".  To = " +
                             EscapeLineValue(to) + "; Modem = " + EscapeLineValue(modem);
    WriteDebugLog(kMmsStoreTag, text.c_str());
    ReportEvent(kEventError, text.c_str());
    return InboundMmsStoreResult{InboundMmsStore::kNotWritten, what};
  };
  const Octets block = RebuildMMSHeaderBlock(message, messageLength, pdu, length, to);

  SharedFile header;
  std::string headerPath;
  std::string folder;
  if (!CreateMessageFiles(&header, &headerPath, &folder)) {
    return notWritten(std::string("no header file could be created: ") + std::strerror(errno));
  }
  std::string text = "X-SarvoMMS-RCPT-TO: " + RemoveControlBytes(to) + "\r\n";
  if (!modem.empty()) text += "X-SarvoMMS-Modem-Name: " + RemoveControlBytes(modem) + "\r\n";
  text += MMSHeaderText(block.data(), block.size());

  const std::string folderName = FileNameOf(folder);
  for (const MmsBodyPart& part : ReadMMSBodyParts(message, messageLength)) {
    const std::string contentId = CleanContentId(part.contentId);
    LogPart(part, contentId);
    MmsPartFile file;
    file.folder = folder;
    file.name = PartFileName(part, contentId);
    file.number = part.number;
    file.extension = ExtensionFor(part.contentType);
    file.data = part.data;
    file.length = part.dataLength;
    std::string name;
    if (!StoreMMSPartFile(file, &name)) {
      const int error = errno;
      header.Abandon();
      DeleteDirectoryTree((folder + "/").c_str());
      return notWritten("body part #" + std::to_string(part.number) + " (" + EscapeLineValue(file.name) +
                        ") could not be written: " + std::strerror(error));
    }
    text += PartLines(folderName, name, part, contentId);
  }
  if (!WriteText(header.Fd(), text) || header.Close() != FileStatus::kOk) {
    const int error = errno;
    header.Abandon();
    DeleteDirectoryTree((folder + "/").c_str());
    return notWritten("the header file " + FileNameOf(headerPath) + " could not be written: " + std::strerror(error));
  }
  ExecReceiveMMSCallback(headerPath.c_str());
  return {};
}

int ParseInboundMMS(const char* recipient, const uint8_t* pdu, size_t length, const uint8_t* second,
                    size_t offset, size_t secondLength, const char* connectionName) {
  const InboundMmsStoreResult result =
      StoreInboundMMS(recipient, pdu, length, second, offset, secondLength, connectionName);
  return result.outcome == InboundMmsStore::kStored ? 1 : 0;
}
