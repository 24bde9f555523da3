// Host and port parsing, URL host parts and the remembered WAP push proxy gateway URL.
//
// Subtle: a port text that is not a number in 1..65535 leaves the caller's port as it was,
// rather than silently turning into port 0.
#include "foundation/http/socket/host_and_port.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "foundation/base/settings_source.h"
#include "foundation/http/http_settings.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr uint16_t kDefaultWebPort = 8800;

// Leading decimal digits as a port; false when there are none or the value is out of range.
bool ParsePortText(std::string_view text, uint16_t* port) {
  uint32_t value = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return false;
    ++digits;
  }
  if (digits == 0 || value == 0) return false;
  *port = static_cast<uint16_t>(value);
  return true;
}

// The web port setting; unset, 0 or not a port: 8800.
uint16_t LocalWebPort(bool useTls) {
  const int64_t port = ReadGatewaySetting(useTls ? kWebPortSslSetting : kWebPortSetting).number;
  return port >= 1 && port <= 65535 ? static_cast<uint16_t>(port) : kDefaultWebPort;
}

void CopyBounded(std::string_view text, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  const size_t length = text.size() < outSize - 1 ? text.size() : outSize - 1;
  std::memcpy(out, text.data(), length);
  out[length] = '\0';
}

}  // namespace

void ParseHostAndPort(std::string_view text, std::string* host, uint16_t* port, bool useTls) {
  if (host == nullptr) return;
  uint16_t ignored = 0;
  if (port == nullptr) port = &ignored;
  if (EqualsNoCase(text, kLocalWebServerKeyword)) {
    *host = "127.0.0.1";
    *port = LocalWebPort(useTls);
    return;
  }
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close != std::string_view::npos) {
      *host = std::string(text.substr(0, close + 1));
      if (close + 1 < text.size() && text[close + 1] == ':') ParsePortText(text.substr(close + 2), port);
      return;
    }
  }
  const size_t colon = text.find(':');
  *host = std::string(text.substr(0, colon));
  if (colon != std::string_view::npos) ParsePortText(text.substr(colon + 1), port);
}

void ParseHostAndPort(const char* text, char* host, size_t hostSize, uint16_t* port, bool useTls) {
  std::string parsed;
  ParseHostAndPort(text != nullptr ? std::string_view(text) : std::string_view(), &parsed, port,
                   useTls);
  CopyBounded(parsed, host, hostSize);
}

std::string GetHostFromURL(std::string_view url) {
  if (StartsWithNoCase(url, "http://")) {
    url.remove_prefix(7);
  } else if (StartsWithNoCase(url, "https://")) {
    url.remove_prefix(8);
  }
  return std::string(url.substr(0, url.find_first_of("\\/")));
}

void GetHostFromURL(const char* url, char* out, size_t outSize) {
  CopyBounded(GetHostFromURL(url != nullptr ? std::string_view(url) : std::string_view()), out,
              outSize);
}

namespace {

std::mutex g_wapPpgLock;
std::atomic<bool> g_wapPpgRead{false};  // set (release) once the URL below is final
char g_wapPpgUrl[150] = "";

}  // namespace

const char* GetWAPPPGURL() {
  if (!g_wapPpgRead.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(g_wapPpgLock);
    if (!g_wapPpgRead.load(std::memory_order_relaxed)) {
      CopyBounded(ReadGatewaySetting(kWapPpgUrlSetting).text, g_wapPpgUrl, sizeof g_wapPpgUrl);
      g_wapPpgRead.store(true, std::memory_order_release);
    }
  }
  return g_wapPpgUrl;
}

void ResetWAPPPGURLForTest() {
  std::lock_guard<std::mutex> hold(g_wapPpgLock);
  g_wapPpgUrl[0] = '\0';
  g_wapPpgRead.store(false, std::memory_order_release);
}
