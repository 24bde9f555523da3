// Host and port texts: "host:port", "[v6]:port", the keyword for the gateway's own web
// server, the host part of a URL, and the WAP push proxy gateway URL of the relay settings.
//
// Subtle: "sarvosmslocal" is resolved against the current [TOLLAN] web ports at every call,
// so a changed "WebPort" is followed without a restart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The keyword that names this gateway's own web server.
constexpr const char* kLocalWebServerKeyword = "sarvosmslocal";

// Splits text into host and port. "sarvosmslocal" (any case) gives 127.0.0.1 and [TOLLAN]
// "WebPortSSL" when useTls, else "WebPort" (empty or 0 = 8800). "[v6]:81" keeps the brackets
// in the host; otherwise the text is split at the first ":". Without a usable port the
// caller's value stays. The host is cut to hostSize - 1 bytes.
void ParseHostAndPort(const char* text, char* host, size_t hostSize, uint16_t* port, bool useTls);
void ParseHostAndPort(std::string_view text, std::string* host, uint16_t* port, bool useTls);

// The URL without a leading "http://" or "https://" (any case), cut at the first "\" and
// the first "/". The output is cut to outSize - 1 bytes.
void GetHostFromURL(const char* url, char* out, size_t outSize);
std::string GetHostFromURL(std::string_view url);

// [WAPPPG] "URL" of ORLIX.INI (at most 149 characters), read on the first call and kept for
// the program's life.
const char* GetWAPPPGURL();
// Forgets the kept URL: the next call reads the setting again.
void ResetWAPPPGURLForTest();
