// Form fields, folded headers, IPv4 patterns and version-fitted MMS responses.
#include "relay/foundation/relay_http_helpers.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/hex_dump.h"
#include "foundation/base/settings_record.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/access/client_address.h"
#include "foundation/base/line_escaping.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/relay/relay_web_settings.h"
#include "foundation/text/text_helpers.h"
#include "relay/foundation/relay_settings.h"

namespace {

// Reads fields out of request bodies and header blocks, checks peers against address lists, and
// streams stored MMS files to clients. The text readers take the caller's bytes and keep nothing
// between calls. SendMMSFileSetVersion has FitMMSHeadersToVersion edit the first file block before
// the response header leaves, because the announced length depends on the bytes removed. The
// access checks and packet dumps consult the relay settings at each call, and RelayProcessRead
// puts the relay's time limits on the shared request reader.
constexpr size_t kBlockSize = 16384;
constexpr unsigned char kContentTypeCode = 0x84;
constexpr unsigned char kVersionCode = 0x8D;

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = CharToLower(c);
  return lower;
}

// Offset of the body: after the first empty line, npos when the headers have not ended.
size_t BodyOffset(std::string_view request) {
  const size_t crlf = request.find("\r\n\r\n");
  const size_t lf = request.find("\n\n");
  // Whichever empty line comes first ends the headers, so a later one inside the body is not
  // mistaken for it. In "A: 1\n\nx\r\n\r\ny" the LF pair is at 4, and the body starts at 6 with
  // "x".
  if (crlf != std::string_view::npos && (lf == std::string_view::npos || crlf < lf)) return crlf + 4;
  if (lf != std::string_view::npos) return lf + 2;
  return std::string_view::npos;
}

// Matches anywhere in the name, so "NewPassword2" counts too; ParsePostValueMulti then logs the
// field with an empty value.
bool IsSecretField(std::string_view name) {
  const std::string lower = Lower(name);
  return lower.find("password") != std::string::npos || lower.find("authcode") != std::string::npos;
}

// Headers a retrieved message may carry (the rest is removed for a known client version).
bool AllowedInRetrieve(unsigned char code) {
  switch (code) {
    case 0x82: case 0x84: case 0x85: case 0x86: case 0x89: case 0x8A: case 0x8B: case 0x8C:
    case 0x8D: case 0x8F: case 0x90: case 0x96: case 0x97: case 0x98: case 0x99: case 0x9A:
    case 0x9C: case 0x9D: case 0x9E: case 0x9F: case 0xA0: case 0xA1: case 0xA3: case 0xA4:
    case 0xB1: case 0xB7: case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBD:
      return true;
    default:
      return false;
  }
}

// The highest header code a client version may receive. For 0x93 the bound is 0xFF, so only
// AllowedInRetrieve limits it; 0x90 and unlisted bytes share the lowest bound.
unsigned char NewestCodeFor(uint8_t version) {
  switch (version) {
    case 0x91: return 0xA1;
    case 0x92: return 0xB3;
    case 0x93: return 0xFF;
    default: return 0x98;
  }
}

}  // namespace

// Finds the field in a lower-case copy but takes the value from the original, so the value keeps
// its letter case; the offsets agree because lowering works byte for byte. An n of 0 acts as 1.
// With n = 2, "To=1&To=2" is searched again from just after the first "to=", which gives "2".
bool ParsePostValueMulti(std::string_view request, std::string_view name, unsigned n,
                         std::string* value, size_t maxChars) {
  value->clear();
  if (maxChars > kPostValueMax) maxChars = kPostValueMax;
  const size_t body = BodyOffset(request);
  if (body == std::string_view::npos || name.empty()) return false;
  const std::string haystack = Lower(request.substr(body));
  const std::string pattern = Lower(name) + "=";
  size_t at = 0;
  size_t found = std::string::npos;
  for (unsigned i = 0; i < (n == 0 ? 1 : n); ++i) {
    found = haystack.find(pattern, at);
    if (found == std::string::npos) return false;
    at = found + pattern.size();
  }
  const std::string_view text = request.substr(body + at);
  // The limit counts decoded characters, not received ones: "%41%42" with maxChars 1 gives "A".
  for (size_t i = 0; i < text.size() && value->size() < maxChars; ++i) {
    const char c = text[i];
    if (c == ' ' || c == '?' || c == '&' || c == '\0') break;
    // A decoded byte skips the end test above, so "%26" puts "&" into the value without ending it.
    // A "%" lacking two hex digits stays as it is: "5%&x=1" gives "5%".
    if (c == '%' && i + 2 < text.size() && HexDigitOrNone(text[i + 1]) >= 0 && HexDigitOrNone(text[i + 2]) >= 0) {
      value->push_back(static_cast<char>(HexDigitOrNone(text[i + 1]) * 16 + HexDigitOrNone(text[i + 2])));
      i += 2;
    } else {
      value->push_back(c == '+' ? ' ' : c);
    }
  }
  while (!value->empty() && static_cast<unsigned char>(value->back()) <= 0x20) value->pop_back();
  const std::string shown = IsSecretField(name) ? "" : EscapeLineValue(*value);
  WriteDebugLogF(n > 1 ? "ParsePostValueMulti" : "ParsePostValue", "%s=%s",
                 EscapeLineValue(name).c_str(), shown.c_str());
  return !value->empty();
}

bool ParsePostValue(std::string_view request, std::string_view name, std::string* value, size_t maxChars) {
  return ParsePostValueMulti(request, name, 1, value, maxChars);
}

std::string GetHeaderValueEx(std::string_view headers, std::string_view name) {
  size_t lineStart = 0;
  while (lineStart < headers.size()) {
    size_t lineEnd = headers.find_first_of("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = headers.size();
    const std::string_view line = headers.substr(lineStart, lineEnd - lineStart);
    if (line.empty()) break;  // the end of the header block
    size_t next = lineEnd;
    // CR LF, a lone LF and a lone CR each count as one line end. If the LF of a CR LF were left
    // behind, it would read as an empty line and end the search too early.
    if (next < headers.size() && headers[next] == '\r') ++next;
    if (next < headers.size() && headers[next] == '\n') ++next;
    if (StartsWithNoCase(line, name)) {
      auto copyText = [](std::string_view from, std::string* to) {
        size_t i = 0;
        while (i < from.size() && (from[i] == ' ' || from[i] == '\t')) ++i;
        for (; i < from.size(); ++i) {
          // Inner tabs are dropped with the other control bytes. The unsigned cast keeps bytes
          // from 0x80 up, such as UTF-8 text, which a signed char would make negative.
          if (static_cast<unsigned char>(from[i]) >= 0x20 && from[i] != 0x7F) to->push_back(from[i]);
        }
      };
      std::string value;
      copyText(line.substr(name.size()), &value);
      if (next < headers.size() && (headers[next] == ' ' || headers[next] == '\t')) {
        size_t foldEnd = headers.find_first_of("\r\n", next);
        if (foldEnd == std::string_view::npos) foldEnd = headers.size();
        value += ' ';
        copyText(headers.substr(next, foldEnd - next), &value);
      }
      return value;
    }
    lineStart = next;
  }
  return "";
}

bool IsIPAddressPattern(std::string* text) {
  std::string host;
  uint16_t port = 0;
  ParseHostAndPort(*text, &host, &port, false);
  while (!host.empty() && host.back() == ' ') host.pop_back();
  size_t start = host.find_first_not_of(' ');
  if (start == std::string::npos) return false;
  std::string_view rest = std::string_view(host).substr(start);
  std::string parts[4] = {"0", "0", "0", "0"};
  unsigned count = 0;
  while (!rest.empty()) {
    if (count == 4) return false;
    const size_t dot = rest.find('.');
    const std::string_view part = rest.substr(0, dot);
    if (part == "*") {
      parts[count] = "*";
    } else {
      if (part.empty() || part.size() > 3) return false;
      unsigned value = 0;
      for (char c : part) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
      }
      if (value > 255 || (count == 0 && value == 0)) return false;
      parts[count] = std::to_string(value);
    }
    ++count;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
    // A trailing dot, as in "10.1.", is refused rather than read as a missing part.
    if (rest.empty()) return false;
  }
  std::string canonical = parts[0] + "." + parts[1] + "." + parts[2] + "." + parts[3];
  if (port != 0) canonical += ":" + std::to_string(port);
  *text = canonical;
  return true;
}

const char* MMSVersionText(uint8_t version) {
  switch (version) {
    case 0x91: return "1.1";
    case 0x92: return "1.2";
    case 0x93: return "1.3";
    default: return "1.0";
  }
}

// Copies the headers worth keeping into a new block, then everything from the end of Content-Type
// unchanged. For version 0x91 the bound is 0xA1, so a 0xA3 header goes although AllowedInRetrieve
// lists it. Headers whose name is text (first byte below 0x80) are always kept.
size_t FitMMSHeadersToVersion(std::vector<unsigned char>* block, uint8_t version) {
  if (version == 0 || block->empty()) return 0;
  const unsigned char newest = NewestCodeFor(version);
  std::vector<unsigned char> kept;
  kept.reserve(block->size());
  const unsigned char* const start = block->data();
  const unsigned char* const end = start + block->size();
  const unsigned char* cursor = start;
  bool versionSet = false;
  while (cursor < end) {
    const unsigned char code = *cursor;
    // The inner skip passes the header's name, the outer one its value, so next is the start of
    // the following header.
    const unsigned char* next = SkipWSPFieldValue(SkipWSPFieldValue(cursor, end), end);
    const bool wellKnown = code >= 0x80;
    const bool removed = wellKnown && (!AllowedInRetrieve(code) || code > newest);
    if (!removed) {
      const size_t at = kept.size();
      kept.insert(kept.end(), cursor, next);
      // The version is overwritten only where both the old and the new byte have the high bit set,
      // so the value stays one byte long and no later offset moves. Only the first such header is
      // changed.
      if (code == kVersionCode && !versionSet && at + 1 < kept.size() && kept[at + 1] >= 0x80 &&
          (version & 0x80) != 0) {
        kept[at + 1] = version;
        versionSet = true;
      }
    }
    cursor = next;
    // What follows Content-Type is the message body, whose bytes could look like header codes, so
    // the filter must stop here.
    if (code == kContentTypeCode) break;
  }
  kept.insert(kept.end(), cursor, end);
  const size_t removedBytes = block->size() - kept.size();
  *block = std::move(kept);
  return removedBytes;
}

// Measures the file, then sends it block by block, holding the response header back until the
// first block has been fitted. Only that block is ever edited. The file position is moved, and the
// descriptor stays open for the caller.
bool SendMMSFileSetVersion(int socket, void* tls, int file, std::string_view header, uint8_t version) {
  constexpr const char* kTag = "SendMMSFileSetVersion";
  if (lseek(file, 0, SEEK_SET) != 0) return false;
  const off_t size = lseek(file, 0, SEEK_END);
  if (size < 0 || lseek(file, 0, SEEK_SET) != 0) return false;
  std::string head(header);
  bool first = true;
  for (;;) {
    std::vector<unsigned char> block(kBlockSize);
    const ssize_t got = read(file, block.data(), block.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    block.resize(static_cast<size_t>(got));
    if (first) {
      first = false;
      const char* lengthLine = FindNoCase(head.c_str(), "Content-Length:");
      if (version != 0 && lengthLine != nullptr) {
        const size_t removed = FitMMSHeadersToVersion(&block, version);
        if (removed > 0) {
          // The announced length must equal the bytes that follow: a 5000-byte file that loses 12
          // bytes of headers is announced as 4988.
          const unsigned sent = static_cast<unsigned>(static_cast<size_t>(size) - removed);
          WriteDebugLogF(kTag, "Stripped unsupported header for MMS Version %s", MMSVersionText(version));
          WriteDebugLogF(kTag, "Content-Length: %u", sent);
          // Cuts the header at the old length line and drops everything after it, which is why
          // that line has to come last.
          head.resize(static_cast<size_t>(lengthLine - head.c_str()));
          head += "Content-Length: " + std::to_string(sent) + "\r\n\r\n";
        }
      }
      // Sent before the test for an empty block, so an empty file still gets its response header.
      if (!SendData(socket, tls, head.data(), static_cast<unsigned>(head.size()))) return false;
    }
    if (block.empty()) return true;
    if (!SendData(socket, tls, block.data(), static_cast<unsigned>(block.size()))) {
      WriteDebugLogF("SendAFile", "Error %08X (%u) sending response", static_cast<unsigned>(errno),
                     static_cast<unsigned>(errno));
      return false;
    }
  }
}

bool IsPeerInRelayList(const std::vector<std::string>& list, std::string_view peer) {
  if (list.empty()) return true;
  for (const std::string& pattern : list) {
    if (IPMatchesMask(pattern, peer)) return true;
  }
  return false;
}

bool IsAdminIPAllowed(std::string_view peer) { return IsPeerInRelayList(RelaySettings()->adminIpAddressList, peer); }

bool IsSMTPIPAllowed(std::string_view peer) { return IsPeerInRelayList(RelaySettings()->smtpIpAddressList, peer); }

bool IsRelayClientIPAllowed(std::string_view peer) { return IsPeerInRelayList(RelaySettings()->orlixIpRestrict, peer); }

bool PacketDumpsOn() {
  const RelayOptionsPtr options = RelaySettings();
  return options->debug && options->debugFull;
}

// Masks a private copy, so the caller's bytes stay intact. Each masked character is replaced one
// for one and blanks are left, so the dump keeps its length and offsets.
void DumpPacketHex(const char* tag, const void* bytes, size_t count) {
  if (!PacketDumpsOn() || bytes == nullptr) return;
  std::string copy(static_cast<const char*>(bytes), count);
  // Credentials never reach the log, not even as hex.
  for (size_t at = 0; (at = Lower(copy).find("authorization:", at)) != std::string::npos;) {
    at += std::strlen("authorization:");
    for (; at < copy.size() && copy[at] != '\r' && copy[at] != '\n'; ++at) {
      if (copy[at] != ' ') copy[at] = '*';
    }
  }
  DebugLogHexDump(tag, copy.data(), copy.size());
}

namespace {

void LoadRelayReadLimits(HttpReadLimits* limits) {
  limits->idleMs = kRelayRequestIdleMs;
  limits->headerByIdle = true;
  // The setting's number is multiplied by 1000 because the limit is held in milliseconds: 60 gives
  // 60000.
  limits->requestMs = ReadGatewaySetting(kRelayWebRequestTimeoutSetting).number * 1000;
  limits->minBodyRate = static_cast<uint64_t>(ReadGatewaySetting(kRelayWebMinimumBodyRateSetting).number);
}

}  // namespace

HttpReadLimits RelayRequestReadLimits() { return LoadedSettingsRecord<HttpReadLimits, LoadRelayReadLimits>(); }

bool RelayProcessRead(int socket, void* tls, char** buffer, unsigned* length, char** carry,
                      unsigned* carryLength, bool* tooLarge) {
  return ProcessRead(socket, tls, buffer, length, carry, carryLength, tooLarge, RelayRequestReadLimits());
}


// Alternates between a poll that does not wait and reads that do not block, so it returns as soon
// as the socket has nothing more to give.
int DrainSocket(int socket) {
  for (;;) {
    pollfd watch{socket, POLLIN, 0};
    const int ready = poll(&watch, 1, 0);
    if (ready == 0) return 1;
    if (ready < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    int waiting = 0;
    // Readable with no bytes waiting means that the peer has closed its side or the socket has
    // failed.
    if (ioctl(socket, FIONREAD, &waiting) != 0 || waiting <= 0) return 0;
    char drop[512];
    // Ends when the socket is empty, closed or in error; the next poll then tells these apart.
    while (recv(socket, drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
  }
}
