// OTA settings files and posted push documents: a document named from the OTA folder of the
// program data, or posted with the request, recognised by its root element, compiled by the
// compiler of its kind and pushed to the application port of that kind.
//
// Subtle: the kind comes from two places, the parameter that named the file and the marks in
// the text, and each choice (compiler, content type, ports, log type) walks the kinds in its
// own order, so a preset that disagrees with the text still gives one sound answer.
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/server/request_params.h"
#include "foundation/http/wire/http_wire.h"
#include "gateway/web/ota/ota_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr char kTag[] = "ThreadProcessConnection";
constexpr size_t kNameLength = 255;
constexpr size_t kPostedDocumentLength = 65535;
// The PDU text of a settings file or posted document.
constexpr size_t kFilePduLimit = 65535;
// A settings document this large could never fit the PDU; it is refused before it is read.
constexpr off_t kLargestDocument = 1 << 20;

constexpr char kNotFound[] = "OTA File Not Found";
constexpr char kInvalidFormat[] = "Invalid Format for OTA File";
constexpr char kFieldMarksMissing[] =
    "<CHARACTERISTIC-LIST> or <SyncSettings> or <wap-provisioningdoc> or <si> or <sl> or <o-ex:rights>"
    "header missing in POST data";
constexpr char kBodyMarksMissing[] =
    "<CHARACTERISTIC-LIST> or <SyncSettings> or <wap-provisioningdoc> or <o-ex:rights> or <emn> or <si> or "
    "<sl> header missing in POST data";

// The kinds of document, as bits: a preset from the parameter name may add a second one.
enum OtaKind : unsigned {
  kSyncSettings = 1u << 0,
  kWvSettings = 1u << 1,
  kServiceIndication = 1u << 2,
  kServiceLoading = 1u << 3,
  kCacheOperation = 1u << 4,
  kOmaProvisioning = 1u << 5,
  kDrmRights = 1u << 6,
  kRoapTrigger = 1u << 7,
  kEmailNotification = 1u << 8,
  kSyncML = 1u << 9,
  kPocSettings = 1u << 10,
  kBookmarks = 1u << 11,
};

struct KindMarks {
  unsigned kind;
  const char* marks[4];
};

// Searched in this order, letter case ignored; the first found decides.
const KindMarks kMarkTable[] = {
    {kSyncSettings, {"<SyncSettings>"}},
    {kWvSettings, {"<WVSettings>"}},
    {kServiceIndication, {"<si>"}},
    {kServiceLoading, {"<sl>", "<sl "}},
    {kCacheOperation, {"<co>", "<co "}},
    {kOmaProvisioning, {"<wap-provisioningdoc>", "<wap-provisioning>", "<wap-provisioningdoc ", "<wap-provisioning "}},
    {kDrmRights, {"<o-ex:rights>", "<o-ex:rights"}},
    {kRoapTrigger, {"<roap:roapTrigger>", "<roap:roapTrigger"}},
    {kEmailNotification, {"<emn>", "<emn"}},
    {kSyncML, {"<SyncML>", "<SyncML "}},
};

bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return true;
  }
  return false;
}

// The kind the text's marks give (0 for classic settings); recognised is false when the text
// holds neither a mark nor "<CHARACTERISTIC-LIST>".
unsigned RecognizeKind(std::string_view text, bool* recognised) {
  *recognised = true;
  if (ContainsNoCase(text, "<CHARACTERISTIC-LIST>")) return 0;
  for (const KindMarks& row : kMarkTable) {
    for (const char* mark : row.marks) {
      if (mark != nullptr && ContainsNoCase(text, mark)) return row.kind;
    }
  }
  if (ContainsNoCase(text, "<characteristic") && ContainsNoCase(text, "APPID") &&
      ContainsNoCase(text, "w-nokia-poc-group")) {
    return kPocSettings;
  }
  *recognised = false;
  return 0;
}

struct KindCompiler {
  unsigned kind;
  WbxmlCompiler compiler;
  bool inputIsUTF8;
};

struct Choice {
  WbxmlCompiler compiler = OTACompile;
  bool inputIsUTF8 = false;
  OtaContentType contentType = OtaContentType::kBrowserSettings;
  const PushPortPair* ports = &kOtaBrowserPorts;
  const char* logType = "WAPOTA";
};

Choice ChooseForKinds(unsigned kinds) {
  Choice choice;
  static const KindCompiler kCompilers[] = {
      {kServiceIndication, PushSICompile, true}, {kServiceLoading, PushSLCompile, true},
      {kCacheOperation, PushCOCompile, true},    {kOmaProvisioning, OTAOMACompile, false},
      {kSyncSettings, OTASyncMLCompile, false},  {kWvSettings, OTAWVCompile, false},
      {kDrmRights, OMADRMCompile, false},        {kRoapTrigger, OMAROAPCompile, false},
      {kEmailNotification, OMAEMNCompile, false}, {kSyncML, SyncMLCompile, false},
      {kPocSettings, NokiaPoCCompile, false},
  };
  for (const KindCompiler& row : kCompilers) {
    if ((kinds & row.kind) != 0) {
      choice.compiler = row.compiler;
      choice.inputIsUTF8 = row.inputIsUTF8;
      break;
    }
  }

  static const std::pair<unsigned, OtaContentType> kTypes[] = {
      {kServiceIndication, OtaContentType::kServiceIndication},
      {kServiceLoading, OtaContentType::kServiceLoading},
      {kCacheOperation, OtaContentType::kCacheOperation},
      {kDrmRights, OtaContentType::kDrmRights},
      {kRoapTrigger, OtaContentType::kRoapTrigger},
      {kEmailNotification, OtaContentType::kEmailNotification},
      {kSyncML, OtaContentType::kSyncML},
      {kOmaProvisioning, OtaContentType::kOmaProvisioning},
      {kSyncSettings, OtaContentType::kSyncSettings},
      {kWvSettings, OtaContentType::kWvSettings},
      {kPocSettings, OtaContentType::kNone},
      {kBookmarks, OtaContentType::kBrowserBookmarks},
  };
  for (const auto& [kind, type] : kTypes) {
    if ((kinds & kind) != 0) {
      choice.contentType = type;
      break;
    }
  }

  const unsigned pushKinds = kOmaProvisioning | kServiceIndication | kServiceLoading | kCacheOperation | kDrmRights |
                             kSyncML | kEmailNotification | kRoapTrigger;
  if ((kinds & pushKinds) != 0) {
    choice.ports = &kWapPushPorts;
  } else if ((kinds & kSyncSettings) != 0) {
    choice.ports = &kOtaSyncSettingsPorts;
  } else if ((kinds & kWvSettings) != 0) {
    choice.ports = &kOtaWvSettingsPorts;
  } else if ((kinds & kPocSettings) != 0) {
    choice.ports = &kOtaPocSettingsPorts;
  }

  if ((kinds & kOmaProvisioning) != 0) {
    choice.logType = "OMAOTA";
  } else if ((kinds & kSyncSettings) != 0) {
    choice.logType = "WAPOTASyncML";
  }
  return choice;
}

// The file name and the kind its parameter presets: "OTA", else the first of the others that
// gives a name (or, when none does, the first present).
struct NamedFile {
  std::string name;
  unsigned preset = 0;
  bool bookmark = false;
};

NamedFile ReadNamedFile(UrlSubmission& submission) {
  NamedFile named;
  named.name = OtaParameter(submission, "OTA", kNameLength);
  if (!named.name.empty()) return named;
  struct Alternative {
    const char* parameter;
    unsigned preset;
  };
  static const Alternative kAlternatives[] = {
      {"OTABookmark", kBookmarks}, {"OTASyncML", kSyncSettings}, {"OTAOMA", kOmaProvisioning},
      {"OMAOTA", kOmaProvisioning}};
  bool presetTaken = false;
  for (const Alternative& alternative : kAlternatives) {
    std::string value;
    if (!GetRequestParameter(submission.request, alternative.parameter, &value, kNameLength)) continue;
    if (!presetTaken) {
      named.preset = alternative.preset;
      presetTaken = true;
    }
    if (!value.empty()) {
      named.name = value;
      named.preset = alternative.preset;
      break;
    }
  }
  named.bookmark = named.preset == kBookmarks;
  return named;
}

// A plain name of the OTA folder: no separator and no "..".
bool IsPlainFileName(const std::string& name) {
  return IsSafeNameComponent(name) && name.find("..") == std::string::npos;
}

enum class FileRead { kOk, kNotFound, kTooLarge };

FileRead ReadWholeFile(const std::string& path, std::string* text) {
  SharedFile file;
  if (OpenForReading(path, &file) != FileStatus::kOk) return FileRead::kNotFound;
  struct stat status {};
  if (fstat(file.Fd(), &status) != 0 || !S_ISREG(status.st_mode)) return FileRead::kNotFound;
  if (status.st_size > kLargestDocument) return FileRead::kTooLarge;
  text->resize(static_cast<size_t>(status.st_size));
  size_t got = 0;
  while (got < text->size()) {
    const ssize_t n = read(file.Fd(), text->data() + got, text->size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  text->resize(got);
  return FileRead::kOk;
}

void NotFoundPage(const WebConnection& connection, UrlSubmission& submission, const std::string& detail) {
  WriteDebugLogF(kTag, "%s: %s", kNotFound, EscapeLineValue(detail).c_str());
  UrlErrorPage(connection, submission, "400 Bad Request", kNotFound, kNotFound, EscapeLineValue(detail));
}

void InvalidFormatPage(const WebConnection& connection, UrlSubmission& submission) {
  UrlErrorPage(connection, submission, "400 Bad Request", kInvalidFormat, kInvalidFormat, "");
}

// The posted document: the "OTAXMLSettings" field when given, else the whole body.
bool ReadPostedDocument(const WebConnection& connection, UrlSubmission& submission, std::string* text) {
  // One character more than the field may hold shows a document that would be cut.
  std::string field(kPostedDocumentLength + 2, '\0');
  const bool fromField = GetBodyParameter(submission.request, "OTAXMLSettings", field.data(), field.size());
  if (fromField) {
    field.resize(strlen(field.c_str()));
    if (field.size() > kPostedDocumentLength) {
      WriteDebugLogF(kTag, "The posted OTAXMLSettings document is longer than %zu characters", kPostedDocumentLength);
      InvalidFormatPage(connection, submission);
      return false;
    }
    *text = std::move(field);
  } else {
    const unsigned headerLength = GetHeaderBlockLength(submission.request);
    const size_t total = submission.requestLength != 0 ? submission.requestLength : strlen(submission.request);
    *text = headerLength < total ? std::string(submission.request + headerLength, total - headerLength) : "";
  }
  bool recognised = false;
  RecognizeKind(*text, &recognised);
  if (!recognised) {
    NotFoundPage(connection, submission, fromField ? kFieldMarksMissing : kBodyMarksMissing);
    return false;
  }
  std::string readBack;
  std::string tempPath;
  if (!PassThroughTempDocument(*text, &readBack, &tempPath)) {
    NotFoundPage(connection, submission, tempPath);
    return false;
  }
  *text = std::move(readBack);
  return true;
}

// The named file of the OTA folder, with ".BM" (bookmarks) or ".OTA" added when the bare name
// is missing.
bool ReadOtaFolderFile(const WebConnection& connection, UrlSubmission& submission, const NamedFile& named,
                       std::string* text) {
  const std::string folder = ProgramDataDirectory() + "OTA/";
  const std::string withExtension = named.name + (named.bookmark ? ".BM" : ".OTA");
  std::string path;
  if (IsPlainFileName(named.name)) {
    path = ResolveNameInFolder(folder, named.name);
    if (path.empty() || !PathExists(path) || IsDirectory(path)) path = ResolveNameInFolder(folder, withExtension);
  }
  FileRead result = FileRead::kNotFound;
  if (!path.empty()) result = ReadWholeFile(path, text);
  if (result == FileRead::kTooLarge) {
    WriteDebugLogF(kTag, "The settings file %s is too large to send", EscapeLineValue(path).c_str());
    InvalidFormatPage(connection, submission);
    return false;
  }
  if (result != FileRead::kOk) {
    NotFoundPage(connection, submission, "OTA/" + withExtension);
    return false;
  }
  return true;
}

}  // namespace

void ProcessOtaFileRequest(const WebConnection& connection, UrlSubmission& submission) {
  const uint8_t reference = GetNextMessageRef();
  const OtaPushHeaderValues values = ReadOtaPushHeaderValues(submission);
  const NamedFile named = ReadNamedFile(submission);

  std::string text;
  if (submission.isPost) {
    if (!ReadPostedDocument(connection, submission, &text)) return;
  } else if (!ReadOtaFolderFile(connection, submission, named, &text)) {
    return;
  }

  bool recognised = false;
  const unsigned kinds = named.preset | RecognizeKind(text, &recognised);
  const Choice choice = ChooseForKinds(kinds);
  std::vector<unsigned char> wbxml;
  if (!CompileOtaDocument(choice.compiler, text, choice.inputIsUTF8, &wbxml)) {
    WriteDebugLogF(kTag, "The OTA document did not compile (kinds %03X)", kinds);
    InvalidFormatPage(connection, submission);
    return;
  }
  std::string pdu;
  switch (BuildOtaPushPdu(choice.contentType, reference, values, wbxml, kFilePduLimit, &pdu)) {
    case OtaPduResult::kOk:
      break;
    case OtaPduResult::kTooLong:
      InvalidFormatPage(connection, submission);
      return;
    case OtaPduResult::kNoMac:
      UrlErrorPage(connection, submission, "500 Internal Error", "Internal Error", "Internal Error",
                   "The push MAC could not be computed");
      return;
  }
  DeliverOtaPushPdu(connection, submission, pdu, reference, *choice.ports, choice.logType);
}
