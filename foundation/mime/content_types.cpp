// Content types by extension and extensions by content type: built-in list, ORLIXTYPE.INI
// [Extensions] in the program folder, the system's mime.types, then the made-up fallback.
//
// Subtle: mime.types is parsed once into two maps and kept (it changes only with a package
// update); a test may point it at another file, and the next lookup reads that instead. An
// extension listed on two lines keeps its first type, as does a type listed twice.
#include "foundation/mime/content_types.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "foundation/mime/wsp_readers.h"
#include "foundation/text/text_helpers.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr char kOctetStream[] = "application/octet-stream";
constexpr char kDefaultMimeTypesFile[] = "/etc/mime.types";
constexpr char kTypesIniName[] = "ORLIXTYPE.INI";
constexpr size_t kIniTypeLength = 149;
// The relay names codes up to 0x4B, and encodes types as codes only up to 0x46.
constexpr unsigned kLastRelayWSPCode = 0x4B;
constexpr unsigned kLastEncodedWSPCode = 0x46;

struct TypeName {
  const char* extension;
  const char* contentType;
};

constexpr TypeName kBuiltInTypes[] = {
    {".mms", "application/vnd.wap.mms-message"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".wbmp", "image/vnd.wap.wbmp"},
    {".txt", "text/plain"},
    {".smil", "application/smil"},
    {".wml", "text/vnd.wap.wml"},
};

constexpr TypeName kBuiltInExtensions[] = {
    {".jpg", "image/jpeg"},       {".gif", "image/gif"},        {".wbmp", "image/vnd.wap.wbmp"},
    {".txt", "text/plain"},       {".smil", "application/smil"},
};

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = CharToLower(c);
  return lower;
}

// The system's type database, both directions, keys in lower case.
struct MimeTypes {
  std::unordered_map<std::string, std::string> typeByExtension;  // ".png" -> "image/png"
  std::unordered_map<std::string, std::string> extensionByType;  // "image/png" -> ".png"
};

std::mutex g_mimeLock;
std::string g_mimeFile = kDefaultMimeTypesFile;
std::shared_ptr<const MimeTypes> g_mimeTypes;

std::shared_ptr<const MimeTypes> ParseMimeTypes(const std::string& file) {
  auto types = std::make_shared<MimeTypes>();
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    const size_t comment = line.find('#');
    if (comment != std::string::npos) line.resize(comment);
    std::istringstream words(line);
    std::string type;
    if (!(words >> type)) continue;
    type = Lower(type);
    std::string extension;
    while (words >> extension) {
      const std::string dotted = "." + Lower(extension);
      types->typeByExtension.emplace(dotted, type);
      types->extensionByType.emplace(type, dotted);
    }
  }
  return types;
}

std::shared_ptr<const MimeTypes> CurrentMimeTypes() {
  std::lock_guard<std::mutex> hold(g_mimeLock);
  if (!g_mimeTypes) g_mimeTypes = ParseMimeTypes(g_mimeFile);
  return g_mimeTypes;
}

// A type goes into header lines: it ends at its first control character or blank.
std::string CutForHeader(std::string type) {
  for (size_t i = 0; i < type.size(); ++i) {
    if (static_cast<unsigned char>(type[i]) <= 0x20 || type[i] == 0x7F) {
      type.resize(i);
      break;
    }
  }
  return type;
}

void CopyOut(const std::string& text, char* out, size_t size) {
  const size_t length = text.size() < size ? text.size() : size - 1;
  memcpy(out, text.data(), length);
  out[length] = '\0';
}

}  // namespace

std::string ContentTypeForFile(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return kOctetStream;
  const std::string_view extension = path.substr(dot);
  for (const TypeName& entry : kBuiltInTypes) {
    if (EqualsNoCase(extension, entry.extension)) return entry.contentType;
  }

  std::string fromIni = IniGetString(RealProgramDirectory() + kTypesIniName, "Extensions",
                                     extension, "");
  if (fromIni.size() > kIniTypeLength) fromIni.resize(kIniTypeLength);
  fromIni = CutForHeader(std::move(fromIni));
  if (!fromIni.empty()) return fromIni;

  const auto types = CurrentMimeTypes();
  const auto known = types->typeByExtension.find(Lower(extension));
  if (known != types->typeByExtension.end()) return known->second;

  return CutForHeader("application/" + std::string(extension.substr(1)));
}

void GetContentTypeForFile(const char* path, char* contentType) {
  if (contentType == nullptr) return;
  CopyOut(ContentTypeForFile(path == nullptr ? "" : path), contentType, kContentTypeSize);
}

std::string ExtensionForContentType(std::string_view contentType) {
  if (contentType.empty()) return "";
  for (const TypeName& entry : kBuiltInExtensions) {
    if (EqualsNoCase(contentType, entry.contentType)) return entry.extension;
  }
  const auto types = CurrentMimeTypes();
  const auto known = types->extensionByType.find(Lower(contentType));
  return known == types->extensionByType.end() ? "" : known->second;
}

void GetExtensionForContentType(const char* contentType, char* extension) {
  if (extension == nullptr) return;
  CopyOut(ExtensionForContentType(contentType == nullptr ? "" : contentType), extension,
          kExtensionSize);
}

void SetMimeTypesFileForTest(const char* path) {
  std::lock_guard<std::mutex> hold(g_mimeLock);
  g_mimeFile = path == nullptr ? kDefaultMimeTypesFile : path;
  g_mimeTypes.reset();
}

std::string ContentTypeFromWSPCode(unsigned code) {
  const unsigned index = code & 0x7F;
  if (index <= kLastRelayWSPCode) {
    if (const char* later = GetLaterWSPContentTypeName(index)) return later;
    char name[kWSPNameSize];
    GetWSPContentTypeName(index, name, sizeof name);
    return name;
  }
  return "application/unknown";
}

unsigned WSPCodeFromContentType(std::string_view contentType) {
  const uint32_t code = GetWSPContentTypeCode(std::string(contentType).c_str());
  return code <= kLastEncodedWSPCode ? code : 0xFF;
}

std::string ExtensionFromContentType(std::string_view contentType) {
  if (contentType.empty()) return "";
  for (const TypeName& entry : kBuiltInExtensions) {
    if (EqualsNoCase(contentType, entry.contentType)) return entry.extension;
  }
  std::string fromIni = IniGetString(RealProgramDirectory() + kTypesIniName, "MMS Content Types",
                                     contentType, "");
  if (fromIni.size() > kExtensionSize - 1) fromIni.resize(kExtensionSize - 1);
  fromIni = CutForHeader(std::move(fromIni));
  if (!fromIni.empty()) return fromIni;
  return ExtensionForContentType(contentType);
}

std::string ContentTypeFromExtension(std::string_view extension) {
  if (extension.find('/') != std::string_view::npos) return std::string(extension);
  std::string dotted(extension);
  if (dotted.empty() || dotted.front() != '.') dotted.insert(0, ".");
  if (EqualsNoCase(dotted, ".dm")) return "application/vnd.oma.drm.message";
  return ContentTypeForFile(dotted);
}
