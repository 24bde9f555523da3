// Composing an MMS from a send-message request: the parts (text, uploads, fetched URLs, or a
// ready binary MMS), optional DRM wrapping, the SMIL presentation, the MMS text form, the
// encoder, and the encoded message in the relay's message store.
//
// Subtle: everything the composition writes lives under the TEMP folder in names drawn for
// this request (an exclusive header file, a numbered work folder), and is removed on every
// way out by one clean-up owner; only the stored message outlives the composition, and the
// road that takes it removes or keeps it.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_names.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/file_names.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/wire/header_lines.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/server/request_params.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/header_words.h"
#include "foundation/mime/mime.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/string_list.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/relay/mms_encoder.h"
#include "gateway/wap/mms_header_fix.h"
#include "gateway/web/mms/mms_settings.h"
#include "gateway/web/mms/mms_message_store.h"
#include "gateway/web/mms/mms_submission.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/orlixdll/orlixdll.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr char kTag[] = "ProcessMmsRequest";
constexpr size_t kFileValueLength = 1023;
constexpr size_t kMmsTextLength = 65535;
constexpr size_t kSubjectLength = 1023;
constexpr unsigned kFetchSeconds = 120;
constexpr char kContentLocation[] = "X-SarvoMMS-Content-Location:";
constexpr const char* kFileParameters[] = {"MMSFile", "MMSFile[]", "MMSImageFile"};

std::string Hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof(text), "%08X", value);
  return text;
}

std::string TempFolder() { return PrivateDataDirectory() + "TEMP/"; }

bool IsUrl(std::string_view value) { return StartsWithNoCase(value, "http://") || StartsWithNoCase(value, "https://"); }

// One file value of the request, in parameter order.
struct FileValue {
  std::string value;
  std::string fetchedName;  // URL: the cleaned name in the work folder ("" when none)
};

std::vector<FileValue> ReadFileValues(UrlSubmission& submission) {
  std::vector<FileValue> values;
  for (const char* name : kFileParameters) {
    for (unsigned n = 1;; ++n) {
      std::string value;
      if (!GetRequestParameterN(submission.request, name, n, &value, kFileValueLength)) break;
      if (!value.empty()) values.push_back({value, ""});
    }
  }
  return values;
}

// The name a fetched URL is kept under: its last path element without the query, with the
// characters a file name cannot hold replaced; "" when nothing usable is left.
std::string FetchedFileName(const std::string& url) {
  std::string name = url.substr(url.find_last_of("/\\") + 1);
  const size_t query = name.find('?');
  if (query != std::string::npos) name.erase(query);
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  SanitizePartFileName(buffer.data());
  name = buffer.data();
  if (!IsPlainRequestFileName(name) || !IsSafeNameComponent(name)) return "";
  return name;
}

void FetchUrlParts(std::vector<FileValue>& values, const std::string& workFolder) {
  for (FileValue& file : values) {
    if (!IsUrl(file.value)) continue;
    file.fetchedName = FetchedFileName(file.value);
    HttpClientRequest request;
    request.url = file.value;
    request.timeoutSeconds = kFetchSeconds;
    HttpClientResult result;
    if (!RetrieveURL(request, &result)) {
      WriteDebugLogF(kTag, "Unable to fetch %s:  %s", EscapeLineValue(file.value).c_str(),
                     EscapeLineValue(result.errorText).c_str());
      continue;
    }
    if (file.fetchedName.empty()) {
      WriteDebugLogF(kTag, "No usable file name in %s", EscapeLineValue(file.value).c_str());
      continue;
    }
    SharedFile out;
    const std::string path = workFolder + file.fetchedName;
    const std::string_view body = result.Body();
    if (CreateAlwaysFile(path, &out) != FileStatus::kOk || !WriteFully(out.Fd(), body.data(), body.size()) ||
        out.Close() != FileStatus::kOk) {
      WriteDebugLogF(kTag, "Unable to write %s", EscapeLineValue(path).c_str());
    }
  }
}

// The path a file value stands for: the fetched file of a URL, else the upload in TEMP;
// "" for a value that names no file there.
std::string PartPath(const FileValue& file, const std::string& workFolder) {
  if (IsUrl(file.value)) return file.fetchedName.empty() ? "" : workFolder + file.fetchedName;
  if (!IsPlainRequestFileName(file.value)) return "";
  return TempFolder() + file.value;
}

std::string FirstRequestValue(UrlSubmission& submission, const std::vector<FileValue>& values) {
  for (const char* name : kFileParameters) {
    std::string value;
    GetRequestParameter(submission.request, name, &value, kFileValueLength);
    if (!value.empty()) return value;
  }
  return values.empty() ? "" : values.front().value;
}

// Everything the composition made, removed when it goes.
struct ComposeCleanup {
  std::string workFolder;
  std::vector<std::string> files;
  ~ComposeCleanup() {
    for (const std::string& file : files) {
      if (!file.empty()) ::unlink(file.c_str());
    }
    if (!workFolder.empty()) DeleteDirectoryTree(workFolder.c_str());
  }
};

unsigned RequestCodePage(UrlSubmission& submission) {
  std::string charset;
  GetRequestParameter(submission.request, "charset", &charset, 500);
  if (charset.empty() || EqualsNoCase(charset, "utf-8")) return 0;
  return GetCodePageForCharset(charset.c_str());
}

std::string ToUtf8(const std::string& text, unsigned codePage) {
  if (codePage == 0 || text.empty()) return text;
  std::vector<char> buffer(text.size() * 3 + 16, '\0');
  std::copy(text.begin(), text.end(), buffer.begin());
  if (!CodePageToUTF8(buffer.data(), static_cast<unsigned>(buffer.size()), codePage)) return text;
  return buffer.data();
}

bool HasControlByte(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// The caller's header lines without part lines; other control bytes inside a line become
// blanks so that no line is split or joined differently by the encoder.
std::string CleanExtraHeaders(const std::string& headers) {
  std::string out;
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find_first_of("\r\n", at);
    if (end == std::string::npos) end = headers.size();
    std::string line = headers.substr(at, end - at);
    at = end;
    while (at < headers.size() && (headers[at] == '\r' || headers[at] == '\n')) ++at;
    if (line.empty() || StartsWithNoCase(line, kContentLocation)) continue;
    for (char& c : line) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    if (!out.empty()) out += "\r\n";
    out += line;
  }
  return out;
}

void AppendIfMissing(std::vector<char>& block, const std::string& line) {
  AppendHeaderIfMissing(block.data(), line.c_str(), block.size());
}

// The header block: the caller's lines, then the ones it does not set itself.
std::string HeaderBlock(UrlSubmission& submission, const MmsSubmission& mms, unsigned codePage) {
  const std::string extra = CleanExtraHeaders(mms.ExtraHeaders);
  std::vector<char> block(extra.size() + 16384, '\0');
  std::copy(extra.begin(), extra.end(), block.begin());
  const std::string applicId = RecipientApplicationId(submission);
  AppendIfMissing(block, applicId.empty() ? "X-MMS-MMS-Version: Auto" : "X-MMS-MMS-Version: 1.3");
  AppendIfMissing(block, "X-MMS-Transaction-ID: " + Hex8(GetNextRandomId()));
  std::string subject;
  GetRequestParameter(submission.request, "MMSSUBJECT", &subject, kSubjectLength);
  if (!subject.empty()) AppendIfMissing(block, "Subject: " + EncodeMmsHeaderValue(ToUtf8(subject, codePage)));
  std::string from;
  GetRequestParameter(submission.request, "MMSFROM", &from, kSubjectLength);
  if (!from.empty()) AppendIfMissing(block, "From: " + EncodeMmsHeaderValue(ToUtf8(from, codePage)));
  std::string value;
  if (GetRequestParameter(submission.request, "MMSDeliveryReport", &value, 20)) {
    AppendIfMissing(block, IsTrueSetting(value) ? "X-MMS-Delivery-Report: Yes" : "X-MMS-Delivery-Report: No");
  }
  if (GetRequestParameter(submission.request, "MMSReadReport", &value, 20)) {
    AppendIfMissing(block, IsTrueSetting(value) ? "X-MMS-Read-Reply: Yes" : "X-MMS-Read-Reply: No");
  }
  GetRequestParameter(submission.request, "MMSPriority", &value, 1023);
  if (value == "Normal") {
    AppendIfMissing(block, "X-MMS-Priority: Normal");
  } else if (StartsWithNoCase(value, "Lo")) {
    AppendIfMissing(block, "X-MMS-Priority: Low");
  } else if (StartsWithNoCase(value, "Hi")) {
    AppendIfMissing(block, "X-MMS-Priority: High");
  }
  GetRequestParameter(submission.request, "MMSMessageClass", &value, 1023);
  if (value == "Personal") {
    AppendIfMissing(block, "X-MMS-Message-Class: Personal");
  } else if (StartsWithNoCase(value, "Info")) {
    AppendIfMissing(block, "X-MMS-Message-Class: Informational");
  } else if (StartsWithNoCase(value, "Ad")) {
    AppendIfMissing(block, "X-MMS-Message-Class: Advertisement");
  }
  if (!applicId.empty() && !HasControlByte(applicId)) {
    AppendIfMissing(block, "X-MMS-Applic-ID: " + applicId);
    WriteDebugLogF("Debug", "X-MMS-Applic-ID: %s", EscapeLineValue(applicId).c_str());
  }
  return block.data();
}

std::string RecipientLines(UrlSubmission& submission, const MmsSubmission& mms) {
  if (!mms.ViaRelay) return "";
  std::string type = ResolvedMmsRoute(submission);
  if (type.empty()) type = mms.WapPush ? "WAPP" : mms.SmsPush ? "SMSP" : "PLMN";
  if ((mms.WapPush || mms.SmsPush) && !mms.LinkTemplate.empty() && !HasControlByte(mms.LinkTemplate)) {
    type += ":" + mms.LinkTemplate;
  }
  std::string lines;
  const int count = StringListCount(submission.recipients);
  for (int i = 0; i < count; ++i) {
    const char* recipient = StringListGet(submission.recipients, i);
    if (recipient == nullptr || HasControlByte(recipient)) continue;
    lines += std::string(mms.Bcc ? "Bcc" : "To") + ": " + recipient + "/TYPE=" + type + "\r\n";
  }
  return lines;
}

bool WriteWholeFile(const std::string& path, std::string_view bytes) {
  SharedFile file;
  return CreateAlwaysFile(path, &file) == FileStatus::kOk && WriteFully(file.Fd(), bytes.data(), bytes.size()) &&
         file.Close() == FileStatus::kOk;
}

// The content type of a part line: after its first ';' (to the next one), else by the file
// name, taken up to a ".dm" it holds.
std::string PartLineContentType(const std::string& reference) {
  const size_t semicolon = reference.find(';');
  if (semicolon != std::string::npos) {
    const std::string rest = reference.substr(semicolon + 1);
    return rest.substr(0, rest.find(';'));
  }
  std::string name = reference;
  const size_t dm = name.find(".dm");
  if (dm != std::string::npos) name.erase(dm);
  name = name.substr(name.find_last_of("/\\") + 1);
  return ContentTypeForFile(name);
}

// Writes the text form; false when its header file cannot be made.
bool WriteTextForm(UrlSubmission& submission, MmsSubmission& mms, const std::vector<FileValue>& files,
                   ComposeCleanup& cleanup) {
  char headerName[kQuillonPathSize];
  SharedFile header;
  if (!CreateUniqueTempFile(headerName, TempFolder().c_str(), "hdr", &header)) {
    WriteDebugLogF(kTag, "Unable to create a header file in %s", EscapeLineValue(TempFolder()).c_str());
    return false;
  }
  mms.HeaderFile = headerName;
  cleanup.files.push_back(mms.HeaderFile);
  const std::string stem = mms.HeaderFile.substr(0, mms.HeaderFile.size() - 4);
  const unsigned codePage = RequestCodePage(submission);

  std::string text = mms.ViaRelay ? "X-MMS-Message-type: m-send-req\r\n" : "X-MMS-Message-type: m-retrieve-conf\r\n";
  text += RecipientLines(submission, mms);
  text += HeaderBlock(submission, mms, codePage) + "\r\n";

  std::vector<std::string> partLines;
  std::string mmsText;
  GetRequestParameter(submission.request, "MMSText", &mmsText, kMmsTextLength);
  if (!mmsText.empty()) {
    mmsText = ToUtf8(mmsText, codePage);
    mms.TextFile = stem + ".txt";
    cleanup.files.push_back(mms.TextFile);
    if (WriteWholeFile(mms.TextFile, mmsText)) {
      std::string line = FileBaseName(mms.TextFile) + ".txt;text/plain";
      if (HasNonASCII(mmsText.c_str())) line += ";charset=utf-8";
      partLines.push_back(line);
    }
  }
  const std::string workHex = mms.WorkFolder.substr(TempFolder().size(), 8);
  for (const FileValue& file : files) {
    std::string partName;
    if (IsUrl(file.value)) {
      if (file.fetchedName.empty()) continue;
      partName = workHex + "\\" + file.fetchedName;
    } else if (IsPlainRequestFileName(file.value)) {
      partName = file.value;
    } else {
      WriteDebugLogF(kTag, "File name refused (not a plain name):  %s", EscapeLineValue(file.value).c_str());
      continue;
    }
    if (mms.Drm.ForwardLock != 0 || mms.Drm.Restrict != 0) {
      std::string path = TempFolder() + partName;
      for (char& c : path) {
        if (c == '\\') c = '/';
      }
      if (CreateDRMMessage(path.c_str(), mms.Drm) == 1) {
        ::unlink(path.c_str());
        cleanup.files.push_back(path + ".dm");
        partName += ".dm";
      }
    }
    partLines.push_back(partName);
  }

  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  if (options->emailAutoSmil) {
    std::vector<SmilPart> parts;
    bool hasSmil = false;
    for (const std::string& line : partLines) {
      const std::string type = PartLineContentType(line);
      if (EqualsNoCase(type, "application/smil")) hasSmil = true;
      const std::string name = line.substr(0, line.find(';'));
      parts.push_back({name.substr(name.find_last_of("/\\") + 1), type});
    }
    if (!hasSmil) {
      mms.SmilFile = stem + ".smil";
      cleanup.files.push_back(mms.SmilFile);
      if (WriteWholeFile(mms.SmilFile, BuildMmsSmil(parts, *options))) {
        partLines.push_back(FileBaseName(mms.SmilFile) + ".smil;application/smil;charset=utf-8");
      }
    }
  }
  for (const std::string& line : partLines) text += std::string(kContentLocation) + " " + line + "\r\n";
  if (!WriteFully(header.Fd(), text.data(), text.size()) || header.Close() != FileStatus::kOk) {
    WriteDebugLogF(kTag, "Unable to write %s", EscapeLineValue(mms.HeaderFile).c_str());
    return false;
  }
  return true;
}

// A ready binary MMS named by the request; true when the request names one (whether or not
// it could be stored).
bool TakeReadyMms(UrlSubmission& submission, MmsSubmission& mms, const std::vector<FileValue>& files) {
  const std::string first = FirstRequestValue(submission, files);
  if (first.empty()) return false;
  std::string path;
  std::string name;
  if (IsUrl(first)) {
    name = FetchedFileName(first);
    if (!name.empty()) path = mms.WorkFolder + name;
  } else {
    name = first;
    if (IsPlainRequestFileName(first)) path = TempFolder() + first;
  }
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || !EqualsNoCase(std::string_view(name).substr(dot), ".mms")) return false;
  if (path.empty() || !IsRegularFile(path.c_str())) {
    WriteDebugLogF(kTag, "Ready MMS %s not found", EscapeLineValue(first).c_str());
    return true;
  }
  std::string stored;
  if (!MoveIntoMessageStore(path, &stored)) return true;
  mms.StoredMessage = stored;
  std::vector<std::string> recipients;
  const int count = StringListCount(submission.recipients);
  for (int i = 0; i < count; ++i) recipients.emplace_back(StringListGet(submission.recipients, i));
  FixMMSHeader(stored.c_str(), mms.ViaRelay ? 0x80 : 0x84, &recipients, mms.WapPush, mms.SmsPush, mms.LinkTemplate);
  return true;
}

void Encode(MmsSubmission& mms) {
  const std::string parameters = ReadGatewaySetting(kKestroParametersSetting).text;
  bool stillRunning = false;
  if (!RunMmsEncoder(mms.HeaderFile, parameters, &stillRunning)) return;
  const std::string output = MmsEncoderOutputPath(mms.HeaderFile);
  if (stillRunning) {
    // Its output may still be growing: the request fails rather than send half a message.
    WriteDebugLogF(kTag, "The encoder did not finish %s in time", EscapeLineValue(mms.HeaderFile).c_str());
    return;
  }
  if (!IsRegularFile(output.c_str())) {
    WriteDebugLogF(kTag, "The encoder left no %s", EscapeLineValue(output).c_str());
    return;
  }
  std::string stored;
  if (MoveIntoMessageStore(output, &stored)) {
    mms.StoredMessage = stored;
  } else {
    ::unlink(output.c_str());
  }
}

// Everything up to the stored message; the work files are gone when it returns.
void ComposeStoredMessage(UrlSubmission& submission, MmsSubmission& mms) {
  ComposeCleanup cleanup;
  mms.WorkFolder = TempFolder() + Hex8(GetNextRandomId()) + "/";
  if (!CreateDirectoryPath(mms.WorkFolder)) {
    WriteDebugLogF(kTag, "Unable to create %s", EscapeLineValue(mms.WorkFolder).c_str());
  }
  cleanup.workFolder = mms.WorkFolder;
  std::vector<FileValue> files = ReadFileValues(submission);
  FetchUrlParts(files, mms.WorkFolder);

  if (!TakeReadyMms(submission, mms, files)) {
    // The uploads this request saved go with the composition (their DRM copies are listed
    // as they are made); fetched parts go with the work folder.
    for (const FileValue& file : files) {
      const std::string path = PartPath(file, mms.WorkFolder);
      for (const std::string& saved : submission.uploads.paths) {
        if (!path.empty() && saved == path) cleanup.files.push_back(path);
      }
    }
    if (WriteTextForm(submission, mms, files, cleanup)) Encode(mms);
  }
}

}  // namespace

std::string EncodeMmsHeaderValue(const std::string& utf8) {
  if (!HasNonASCII(utf8.c_str()) && !HasControlByte(utf8)) return utf8;
  return "=?utf-8?Q?" + EncodedWordQText(utf8) + "?=";
}

std::string BuildMmsSmil(const std::vector<SmilPart>& parts, const GatewayOptions& options) {
  std::string smil = "<smil>\r\n";
  if (!options.emailAutoSmilOldFormat) {
    if (!options.emailAutoSmilHeader.empty()) {
      smil += options.emailAutoSmilHeader;
    } else {
      smil +=
          "<head>\r\n<layout>\r\n<region id=\"Image\" height=\"75%\" width=\"100%\" fit=\"meet\"/>\r\n"
          "<region id=\"Text\" top=\"75%\" height=\"25%\" width=\"100%\" fit=\"scroll\"/>\r\n</layout>\r\n"
          "</head>\r\n";
    }
  }
  smil += "<body>\r\n";
  const std::string imageRegion = options.emailAutoSmilOldFormat ? "" : " region=\"Image\"";
  const std::string textRegion = options.emailAutoSmilOldFormat ? "" : " region=\"Text\"";
  enum Kind { kVisual, kText, kAudio };
  unsigned counters[3] = {};
  bool open = false;
  for (const SmilPart& part : parts) {
    const std::string& type = part.contentType;
    if (EqualsNoCase(type, "application/smil")) continue;
    Kind kind = kVisual;
    std::string element;
    const std::string name = HTMLEscapeValue(part.name);
    std::string slide = options.emailAutoSmilParDurImage;
    if (StartsWithNoCase(type, "audio/")) {
      kind = kAudio;
      element = "<audio src=\"" + name + "\"/>";
    } else if (StartsWithNoCase(type, "text/plain")) {
      kind = kText;
      element = "<text src=\"" + name + "\"" + textRegion + "/>";
      slide = options.emailAutoSmilParDurText;
    } else if (StartsWithNoCase(type, "video/")) {
      element = "<video src=\"" + name + "\"" + imageRegion + "/>";
      slide = options.emailAutoSmilParDurVideo;
    } else if (StartsWithNoCase(type, "image/")) {
      element = "<img src=\"" + name + "\"" + imageRegion + "/>";
    } else {
      element = "<ref src=\"" + name + "\"" + imageRegion + "/>";
    }
    ++counters[kind];
    if (open && counters[kind] > 1) {
      smil += "</par>\r\n";
      open = false;
    }
    if (!open) {
      smil += slide + "\r\n";
      counters[0] = counters[1] = counters[2] = 0;
      counters[kind] = 1;
      open = true;
    }
    smil += element + "\r\n";
  }
  if (open) smil += "</par>\r\n";
  smil += "</body>\r\n</smil>\r\n";
  return smil;
}

void ProcessMmsRequest(const WebConnection& connection, UrlSubmission& submission) {
  MmsSubmission mms;
  ReadMmsOptions(submission, &mms);
  DecideMmsRoad(submission, &mms);
  if (IsORLIXServiceActive() == 0) {
    WriteDebugLog(kTag, "ORLIX Service Not Active");
    UrlErrorPage(connection, submission, "500 Internal Error", "Internal Error", "ORLIX Service Not Active", "");
    return;
  }

  ComposeStoredMessage(submission, mms);
  if (mms.StoredMessage.empty()) {
    UrlErrorPage(connection, submission, "500 Internal Error", "Internal Error processing request", "Internal Error:",
                 "");
    return;
  }
  if (mms.ViaRelay) {
    HandMmsToRelay(connection, submission, mms);
  } else {
    NotifyStoredMms(connection, submission, mms);
  }
}
