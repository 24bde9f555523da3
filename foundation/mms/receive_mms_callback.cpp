// The MMS-IN callback: a URL fetched, or a program started without a shell.
#include "foundation/mms/receive_mms_callback.h"

#include <strings.h>

#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/client/http_client.h"
#include "foundation/text/templates.h"
#include "platform/process/process.h"

namespace {

constexpr const char* kCallbackTag = "ExecReceiveMMSCallback";
constexpr unsigned kCallbackFetchSeconds = 120;
constexpr uint32_t kCallbackProgramWaitMs = 300000;

// The last component of a path of ours, extension kept.
std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool IsUrlCallback(std::string_view setting) {
  for (const std::string_view scheme : {"http://", "https://", "httppost://", "httpspost://"}) {
    if (setting.size() >= scheme.size() && strncasecmp(setting.data(), scheme.data(), scheme.size()) == 0) {
      return true;
    }
  }
  return false;
}

// The URL as the debug log shows it: a password in its user information hidden.
std::string UrlForLog(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t hostEnd = url.find_first_of("/?#", scheme + 3);
  const size_t at = url.rfind('@', hostEnd == std::string::npos ? url.size() : hostEnd);
  if (at == std::string::npos || at < scheme + 3) return url;
  const size_t colon = url.find(':', scheme + 3);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "********" + url.substr(at);
}

}  // namespace

void ExecReceiveMMSCallback(const char* headerPath) {
  const std::string setting = ReadGatewaySetting(kReceiveMmsCallbackSetting).text;
  if (setting.empty() || headerPath == nullptr) return;
  const std::string fileName = FileNameOf(headerPath);
  if (IsUrlCallback(setting)) {
    std::string url = setting;
    ReplaceTokenURLEncoded(url, "@@Filename@@", fileName);
    WriteDebugLog(kCallbackTag, EscapeLineValue(UrlForLog(url)).c_str());
    HttpClientRequest request;
    request.url = url;
    request.timeoutSeconds = kCallbackFetchSeconds;
    HttpClientResult result;
    RetrieveURL(request, &result);
    return;
  }
  ProgramStart start;
  for (const CommandWord& word : SplitCommandLine(setting)) {
    std::string argument = word.text;
    ReplaceToken(argument, "@@Filename@@", fileName);
    start.argv.push_back(std::move(argument));
  }
  if (start.argv.empty()) return;
  WriteDebugLog(kCallbackTag, EscapeLineValue(setting).c_str());
  const ProgramResult result = RunProgram(start, kCallbackProgramWaitMs);
  if (result.end == ProgramEnd::kNotStarted) {
    WriteDebugLogF(kCallbackTag, "Cannot start %s", EscapeLineValue(start.argv[0]).c_str());
  }
}
