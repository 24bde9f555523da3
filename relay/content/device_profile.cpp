// Device profiles: the UAProf cache, the User-Agent map, profile facts and Accept headers.
#include "relay/content/device_profile.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/client/http_client.h"
#include "foundation/mime/mime_part_headers.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_http_client.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kFetchTag[] = "GetLocalUaProfFile";
constexpr size_t kHeaderValueMax = 250;
constexpr size_t kAcceptTypeMax = 500;
constexpr size_t kItemMax = 2047;
constexpr unsigned kFetchSeconds = 120;

size_t FindAfterNoCase(std::string_view text, std::string_view pattern, size_t from = 0) {
  for (size_t i = from; i + pattern.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, pattern.data(), pattern.size()) == 0) return i + pattern.size();
  }
  return std::string_view::npos;
}

bool DeviceProfileStartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

size_t SkipControlAndBlanks(std::string_view text, size_t at) {
  while (at < text.size() && IsBlankOrControl(text[at])) ++at;
  return at;
}

bool FileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

unsigned ReadDecimal(std::string_view text, size_t* at) {
  unsigned value = 0;
  while (*at < text.size() && isdigit(static_cast<unsigned char>(text[*at]))) {
    value = value * 10 + static_cast<unsigned>(text[*at] - '0');
    ++*at;
  }
  return value;
}

// "WxH" after the property's name; false when the property is missing.
bool ReadResolution(std::string_view document, std::string_view property, unsigned* width, unsigned* height) {
  size_t at = FindAfterNoCase(document, property);
  if (at == std::string_view::npos) return false;
  at = SkipControlAndBlanks(document, at);
  *width = ReadDecimal(document, &at);
  if (at < document.size() && (document[at] == 'x' || document[at] == 'X')) ++at;
  *height = ReadDecimal(document, &at);
  return true;
}

// The items of a property's bag, appended to the list.
void ReadItems(std::string_view document, std::string_view property, const char* tag, std::vector<std::string>* list) {
  const std::string search = std::string(property) + ">";
  size_t at = FindAfterNoCase(document, search);
  if (at == std::string_view::npos) return;
  for (;;) {
    at = SkipControlAndBlanks(document, at);
    if (at >= document.size()) return;
    if (IsUAProfClosingTag(document.substr(at), property)) return;
    if (document[at] == '<') {
      int depth = 0;
      ++at;
      while (at < document.size()) {
        if (document[at] == '<') {
          ++depth;
        } else if (document[at] == '>') {
          if (depth == 0) break;
          --depth;
        }
        ++at;
      }
      if (at < document.size()) ++at;
      continue;
    }
    size_t end = at;
    while (end < document.size() && static_cast<unsigned char>(document[end]) >= 0x20 && document[end] != '<') ++end;
    std::string item(document.substr(at, std::min(end - at, kItemMax)));
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty() && list->size() < kMaxAcceptTypes) {
      WriteDebugLogF(tag, "%s", EscapeLineValue(item).c_str());
      list->push_back(item);
    }
    at = end;
  }
}

// A header's value: up to the first control character or blank (at most 250 characters),
// a quoted value to its closing quote, enclosing quotes or angle brackets removed.
std::string HeaderValue(std::string_view headers, std::string_view name, bool wholeLine) {
  size_t at = 0;
  for (;;) {
    at = FindAfterNoCase(headers, name, at);
    if (at == std::string_view::npos) return {};
    const size_t start = at - name.size();
    if (start == 0 || headers[start - 1] == '\n') break;
  }
  while (at < headers.size() && (headers[at] == ' ' || headers[at] == '\t')) ++at;
  std::string value;
  if (at < headers.size() && headers[at] == '"') {
    const size_t close = headers.find('"', at + 1);
    value = headers.substr(at + 1, (close == std::string_view::npos ? headers.size() : close) - at - 1);
  } else {
    size_t end = at;
    while (end < headers.size() && static_cast<unsigned char>(headers[end]) >= 0x20 &&
           (wholeLine || headers[end] != ' ')) {
      ++end;
    }
    value = headers.substr(at, end - at);
  }
  if (value.size() > kHeaderValueMax) value.resize(kHeaderValueMax);
  if (value.size() >= 2 && ((value.front() == '<' && value.back() == '>') || (value.front() == '"' && value.back() == '"'))) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

std::string GetUaProfDirectory() {
  char folder[kQuillonPathSize];
  GetProgramDataDirectory(folder);
  const std::string path = std::string(folder) + "UAPROF/";
  CreateDirectoryPath(path);
  return path;
}

std::string EscapeProfileKey(std::string_view url) {
  std::string out;
  for (char c : url) {
    if (c == '=') out += "\\x3D";
    else out += c;
  }
  return out;
}

std::string UnescapeProfileKey(std::string_view key) {
  std::string out;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key.substr(i, 4) == "\\x3D") {
      out += '=';
      i += 3;
    } else {
      out += key[i];
    }
  }
  return out;
}

std::string GetLocalUaProfFile(std::string_view url) {
  WriteDebugLogF(kFetchTag, "Profile: %s", EscapeLineValue(url).c_str());
  const std::string folder = GetUaProfDirectory();
  const std::string index = folder + "UAPROF.INI";
  const std::string key = EscapeProfileKey(url);
  const std::string known = IniGetString(index, "LocalProfile", key, "").substr(0, 260);
  if (!known.empty() && IsSafeNameComponent(known) && FileExists(folder + known)) return folder + known;

  HttpClientResult result;
  if (!RelayRetrieveURL(url, RelaySettings()->uaProfProxy, &result, nullptr, kFetchSeconds)) {
    WriteDebugLogF(kFetchTag, "Unable to fetch the profile: %s", EscapeLineValue(result.errorText).c_str());
    return {};
  }
  const std::string_view body = result.Body();
  if (body.empty()) return {};

  // The preferred name: the URL's last segment, made one safe file name.
  std::string name;
  const size_t slash = url.rfind('/');
  if (slash != std::string_view::npos && slash + 1 < url.size() && !IsBlankOrControl(url[slash + 1])) {
    name = SanitizeFileName(url.substr(slash + 1));
    for (char& c : name) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\'' || c == '=') c = '-';
    }
    if (!IsSafeNameComponent(name) || name.size() > 200) name.clear();
  }
  SharedFile file;
  if (!name.empty() && (FileExists(folder + name) || CreateNewFile(folder + name, &file) != FileStatus::kOk)) {
    name.clear();
  }
  if (name.empty()) {
    char path[kQuillonPathSize] = "";
    if (!CreateUniqueTempFile(path, folder.c_str(), "xml", &file)) return {};
    name = std::string(path).substr(std::string(path).rfind('/') + 1);
  }
  if (!WriteFully(file.Fd(), body.data(), body.size()) || file.Close() != FileStatus::kOk) {
    file.Abandon();
    return {};
  }
  if (!IniWriteString(index, "LocalProfile", key.c_str(), name.c_str())) {
    WriteDebugLogF(kFetchTag, "Unable to index the profile %s", EscapeLineValue(name).c_str());
  }
  IniDropCache(index);
  return folder + name;
}

std::string GetUaMapProfileFile(std::string_view userAgent) {
  const std::string folder = GetUaProfDirectory();
  const std::string map = folder + "UAMAP.INI";
  std::vector<std::pair<std::string, std::string>> entries;
  IniDropCache(map);
  if (!IniGetSection(map, "UAMap", &entries)) return {};
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& [key, value] : entries) {
      const bool matches = pass == 0 ? FindAfterNoCase(userAgent, key) != std::string_view::npos
                                     : (!key.empty() && key[0] == '*');
      if (!matches) continue;
      const std::string file = value.substr(0, 500);
      if (file.find("..") == std::string::npos && FileExists(folder + file)) return folder + file;
    }
  }
  return {};
}

std::string ChooseProfileFile(std::string_view headers) {
  std::string url = HeaderValue(headers, "Profile:", false);
  if (url.empty()) url = HeaderValue(headers, "x-wap-profile:", false);
  std::string path;
  if (DeviceProfileStartsNoCase(url, "http://")) {
    path = GetLocalUaProfFile(url);
  } else {
    const std::string agent = HeaderValue(headers, "User-Agent:", true);
    if (!agent.empty()) path = GetUaMapProfileFile(agent);
  }
  return !path.empty() && FileExists(path) ? path : std::string();
}

void GetUAProfImageResolution(std::string_view document, unsigned* width, unsigned* height) {
  *width = 0;
  *height = 0;
  const bool screenFirst = RelaySettings()->convertScaleToScreen;
  const char* first = screenFirst ? "ScreenSize>" : "MmsMaxImageResolution>";
  const char* second = screenFirst ? "MmsMaxImageResolution>" : "ScreenSize>";
  if (ReadResolution(document, first, width, height) && *width != 0 && *height != 0) return;
  unsigned w = 0;
  unsigned h = 0;
  if (ReadResolution(document, second, &w, &h)) {
    *width = w;
    *height = h;
  }
}

bool IsUAProfClosingTag(std::string_view text, std::string_view name) {
  if (text.substr(0, 2) != "</") return false;
  text.remove_prefix(2);
  if (DeviceProfileStartsNoCase(text, name)) return true;
  for (size_t i = 0; i < text.size() && text[i] != '>'; ++i) {
    if (text[i] == ':') return DeviceProfileStartsNoCase(text.substr(i + 1), name);
  }
  return false;
}

void ReadDeviceProfile(std::string_view document, ProfileForm form, DeviceProfile* profile) {
  const char* tag = form == ProfileForm::kMessage ? "ConvertMMSFileForUAProf" : "ConvertWAPContentFileForUAProf";
  GetUAProfImageResolution(document, &profile->maxWidth, &profile->maxHeight);
  if (profile->maxWidth != 0 && profile->maxHeight != 0) {
    WriteDebugLogF(tag, form == ProfileForm::kMessage ? "MMS Image Resolution = %u x %u" : "Image Resolution = %u x %u",
                   profile->maxWidth, profile->maxHeight);
  }
  if (form == ProfileForm::kMessage && profile->maxMessageSize == 0) {
    size_t at = FindAfterNoCase(document, "MmsMaxMessageSize>");
    if (at != std::string_view::npos) {
      at = SkipControlAndBlanks(document, at);
      profile->maxMessageSize = ReadDecimal(document, &at);
      WriteDebugLogF(tag, "MMS Max Message Size = %u", profile->maxMessageSize);
    }
  }
  profile->colour = true;
  size_t at = FindAfterNoCase(document, "ColorCapable>");
  if (at != std::string_view::npos) {
    at = SkipControlAndBlanks(document, at);
    if (at < document.size() && (document[at] == 'N' || document[at] == 'n')) profile->colour = false;
  }
  ReadItems(document, form == ProfileForm::kMessage ? "MmsCcppAccept" : "CcppAccept", tag, &profile->accept);
  ReadItems(document, "DownloadableSoftwareSupport", tag, &profile->accept);
}

void ParseAcceptHeaderToArray(std::string_view request, std::vector<std::string>* list, size_t maximum) {
  size_t headerEnd = request.find("\r\n\r\n");
  if (headerEnd == std::string_view::npos) headerEnd = request.find("\n\n");
  if (headerEnd == std::string_view::npos) return;
  const std::string_view text = request.substr(0, headerEnd + 2);
  size_t at = 0;
  while ((at = FindAfterNoCase(text, "Accept:", at)) != std::string_view::npos) {
    for (;;) {
      at = SkipControlAndBlanks(text, at);
      if (at >= text.size()) break;
      size_t end = at;
      while (end < text.size() && end - at < kAcceptTypeMax && static_cast<unsigned char>(text[end]) > ' ' &&
             text[end] != ',' && text[end] != ';') {
        ++end;
      }
      if (end > at && list->size() < maximum) {
        list->emplace_back(text.substr(at, end - at));
        WriteDebugLogF("ParseAcceptHeaderToArray", "%s", EscapeLineValue(list->back()).c_str());
      }
      at = end;
      if (at < text.size() && text[at] == ';') {
        while (at < text.size() && text[at] != ',' && static_cast<unsigned char>(text[at]) >= 0x20) ++at;
      }
      if (at < text.size() && text[at] == ',') ++at;
      while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
      if (at >= text.size()) break;
      if (text[at] == '\r' || text[at] == '\n') {
        if (text[at] == '\r') ++at;
        if (at < text.size() && text[at] == '\n') ++at;
        if (at < text.size() && (text[at] == ' ' || text[at] == '\t')) continue;  // a folded line
        break;
      }
    }
  }
}

bool IsContentTypeAccepted(std::string_view type, const std::vector<std::string>& list) {
  if (list.empty()) return true;
  for (const std::string& entry : list) {
    if (entry.size() == type.size() && strncasecmp(entry.data(), type.data(), type.size()) == 0) return true;
    if (!entry.empty() && entry[0] == '*') return true;
    const size_t star = entry.find('*');
    if (star != std::string::npos && DeviceProfileStartsNoCase(type, std::string_view(entry).substr(0, star))) return true;
  }
  return type.size() == 10 && strncasecmp(type.data(), "text/plain", 10) == 0;
}
