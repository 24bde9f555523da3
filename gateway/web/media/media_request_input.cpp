// Media input, hex decoding, the MMS rewrite and binary segment plans of the URL interface.
#include "gateway/web/media/media_request_input.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_names.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/server/request_params.h"
#include "foundation/files/unique_files.h"
#include "foundation/text/string_list.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/web/submit/submission_files.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kMediaRequestInputTag[] = "ThreadProcessConnection";
constexpr unsigned kFetchTimeoutSeconds = 120;
constexpr size_t kMinInlineLength = 8192;
constexpr size_t kMaxNameLength = 1023;
constexpr size_t kMaxExtraValueLength = 8191;

bool ReadUploadedFile(UrlSubmission& submission, const std::string& name, std::string* data) {
  if (!IsSafeNameComponent(name) || name.find("..") != std::string::npos || name.find(':') != std::string::npos) {
    WriteDebugLogF(kMediaRequestInputTag, "Upload name %s refused", EscapeLineValue(name).c_str());
    return false;
  }
  const std::string path = ResolveNameInFolder(RequestTempFolder(), name);
  if (path.empty()) {
    WriteDebugLogF(kMediaRequestInputTag, "Upload %s not found", EscapeLineValue(name).c_str());
    return false;
  }
  SharedFile file;
  const bool read = OpenForReading(path, &file) == FileStatus::kOk && ReadWholeFileContents(file.Fd(), data);
  file.Abandon();
  unlink(path.c_str());
  // Gone now: the end of the request must not remove a later upload of the same name.
  std::vector<std::string>& uploads = submission.uploads.paths;
  uploads.erase(std::remove(uploads.begin(), uploads.end(), path), uploads.end());
  return read;
}

// The text after the URL's last "/", cut at its first "?".
std::string LastPathSegment(const std::string& url) {
  const size_t query = url.find('?');
  const std::string path = url.substr(0, query);
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FetchUrl(std::string url, std::string* data) {
  if (!StartsWithNoCase(url, "http://") && !StartsWithNoCase(url, "https://")) url = "http://" + url;
  HttpClientRequest request;
  request.url = url;
  request.timeoutSeconds = kFetchTimeoutSeconds;
  HttpClientResult result;
  if (!RetrieveURL(request, &result)) {
    WriteDebugLogF(kMediaRequestInputTag, "Unable to fetch %s: %s", EscapeLineValue(url).c_str(),
                   EscapeLineValue(result.errorText).c_str());
    return false;
  }
  *data = std::string(result.Body());
  return true;
}

void AddParameter(std::string* request, const char* name, std::string_view value) {
  *request += '&';
  *request += name;
  *request += '=';
  AppendURLEncoded(*request, value);
}

// Forgets what the parameter reader took from the replaced request.
void ClearSendParameters(UrlSubmission& submission) {
  StringListFree(&submission.recipients);
  StringListFree(&submission.recipientRoutes);
  StringListFree(&submission.recipientCharges);
  StringListFree(&submission.recipientUserData);
  submission.text.clear();
  submission.binary = false;
  submission.udh.clear();
  submission.pid = 0;
  submission.dcs = 0;
  submission.sourcePort = 0;
  submission.destPort = 0;
  submission.segRef = 0;
  submission.segNum = 0;
  submission.segCount = 0;
}

}  // namespace

bool StartsWithHexDigits(std::string_view text, std::string_view magic) {
  size_t at = 0;
  for (const char digit : magic) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) ++at;
    if (at == text.size() || std::tolower(static_cast<unsigned char>(text[at])) != std::tolower(static_cast<unsigned char>(digit))) {
      return false;
    }
    ++at;
  }
  return true;
}

std::string SafePartName(std::string_view name, size_t maxBytes) {
  std::string safe(name);
  if (safe.size() > maxBytes) {
    size_t cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
    safe.resize(cut);
  }
  for (char& c : safe) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '-';
  }
  std::vector<char> buffer(safe.begin(), safe.end());
  buffer.push_back('\0');
  SanitizePartFileName(buffer.data());
  return buffer.data();
}

std::string RequestTempFolder() {
  char folder[kQuillonPathSize];
  GetPrivateDataDirectory(folder);
  return std::string(folder) + "TEMP/";
}

std::string DecodeHexText(std::string_view text) {
  std::string octets;
  int high = -1;
  for (const char c : text) {
    const int value = HexDigitOrNone(c);
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      octets += static_cast<char>(high * 16 + value);
      high = -1;
    }
  }
  return octets;
}

void ReadMediaInput(UrlSubmission& submission, const MediaParameters& parameters, MediaInput* input) {
  input->data.clear();
  input->name.clear();
  const size_t inlineLength = submission.requestLength > kMinInlineLength ? submission.requestLength : kMinInlineLength;
  if (GetRequestParameter(submission.request, parameters.text, &input->data, inlineLength) && !input->data.empty()) {
    return;
  }
  input->data.clear();
  std::string name;
  if (GetRequestParameter(submission.request, parameters.file, &name, kMaxNameLength) && !name.empty()) {
    if (ReadUploadedFile(submission, name, &input->data) && !input->data.empty()) {
      input->name = name;
      return;
    }
    input->data.clear();
  }
  std::string url;
  if (GetRequestParameter(submission.request, parameters.url, &url, kMaxNameLength) && !url.empty()) {
    if (FetchUrl(url, &input->data) && !input->data.empty()) {
      input->name = LastPathSegment(url);
      return;
    }
    input->data.clear();
  }
}

bool WriteMmsPartFile(UrlSubmission& submission, const std::string& name, const std::string& data,
                      std::string* finalName) {
  const std::string folder = RequestTempFolder();
  if (!CreateDirectoryPath(folder)) return false;
  std::string path = folder + name;
  SharedFile file;
  FileStatus created = CreateNewFile(path, &file);
  if (created == FileStatus::kExists) {
    char numbered[kQuillonPathSize];
    if (path.size() >= sizeof(numbered)) return false;
    std::strcpy(numbered, path.c_str());
    // Another request's part of the same name: this one gets the first free number.
    for (unsigned attempt = 0; attempt < 3 && created == FileStatus::kExists; ++attempt) {
      std::strcpy(numbered, path.c_str());
      if (!MakeUniqueFileName(numbered, sizeof(numbered))) return false;
      created = CreateNewFile(numbered, &file);
    }
    path = numbered;
  }
  if (created != FileStatus::kOk) {
    WriteDebugLogF(kMediaRequestInputTag, "Unable to create %s", EscapeLineValue(path).c_str());
    return false;
  }
  if (!WriteFully(file.Fd(), data.data(), data.size()) || file.Close() != FileStatus::kOk) {
    file.Abandon();
    WriteDebugLogF(kMediaRequestInputTag, "Unable to write %s", EscapeLineValue(path).c_str());
    return false;
  }
  // The request owns it from now on: removed when the request ends, whichever way it ends.
  submission.uploads.paths.push_back(path);
  *finalName = path.substr(folder.size());
  return true;
}

bool ResubmitAsMms(const WebConnection& connection, UrlSubmission& submission, const MmsRewrite& rewrite) {
  std::string request = "GET /?PhoneNumber=";
  for (int i = 0; i < StringListCount(submission.recipients); ++i) {
    if (i > 0) request += ',';
    AppendURLEncoded(request, StringListGet(submission.recipients, i));
  }
  if (!rewrite.text.empty()) AddParameter(&request, "MMSTEXT", rewrite.text);
  request += "&MMSSUBJECT=";
  request += rewrite.subject;
  request += "&MMSWAPPUSH=Yes";
  AddParameter(&request, "MMSFILE", rewrite.fileName);
  if (!submission.sender.empty()) AddParameter(&request, "SENDER", submission.sender);
  if (!submission.validity.empty()) AddParameter(&request, "VALIDITY", submission.validity);
  if (submission.replyRequested) request += "&ReplyRequested=Yes";
  if (submission.receiptRequested) request += "&ReceiptRequested=Yes";
  const std::string names = ExtraRequestParameterNames();
  for (const char* name = names.c_str(); *name != '\0'; name += std::strlen(name) + 1) {
    std::string value;
    if (!GetRequestParameter(submission.request, name, &value, kMaxExtraValueLength)) continue;
    if (rewrite.extrasOnlyWhenGiven && value.empty()) continue;
    AddParameter(&request, name, value);
  }
  request += " HTTP/1.0\r\n\r\n";

  char* buffer = static_cast<char*>(GWmalloc(request.size() + 1));
  if (buffer == nullptr) return false;
  std::memcpy(buffer, request.c_str(), request.size() + 1);
  submission.keepAlive = false;
  submission.ReplaceRequest(buffer, static_cast<unsigned>(request.size()));
  submission.headerLength = GetHeaderBlockLength(submission.request);
  ClearSendParameters(submission);
  WriteDebugLogF(kMediaRequestInputTag, "Sending as MMS: %s", EscapeLineValue(request).c_str());
  ProcessSendMessageRequest(connection, submission);
  return true;
}

SmsSegmentPlan BinarySegmentPlan(const char* kind, const char* userKind, uint8_t pid, uint8_t dcs) {
  SmsSegmentPlan plan;
  plan.path = SmsEncodingPath::LongBinary;
  plan.kind = kind;
  plan.userKind = userKind;
  plan.binary = true;
  plan.admissionBinary = true;
  plan.perRecipientText = true;
  plan.pid = pid;
  plan.dcs = dcs;
  return plan;
}
