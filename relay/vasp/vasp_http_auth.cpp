#include "relay/vasp/vasp_http_auth.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "foundation/mime/mime.h"
#include "foundation/text/text_helpers.h"
#include "platform/digest/md5.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "relay/vasp/vasp_route_settings.h"

namespace {

bool IsBoundaryChar(unsigned char c) { return c <= ' ' || c == 0x7F || c == ','; }

std::string Md5Hex(const std::string& text) {
  char hex[kMD5HexSize];
  MD5HexString(text.c_str(), hex);
  return hex;
}

std::string Joined(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) text += ':';
    text += parts.begin()[i];
  }
  return text;
}

// DIGEST.INI is created empty with mode 0600 before its first write; the INI writer keeps
// that mode on every rewrite.
bool EnsurePrivateFile(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    close(fd);
    return true;
  }
  return errno == EEXIST;
}

// Raises [Digest] nc by one under the file's write lock and returns the new count; 0 when the
// file went away meanwhile (another worker stored a bad challenge).
unsigned long NextNonceCount(const std::string& path) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool found = false;
    const std::string current = IniGetStringUncached(path, kDigestSection, "nc", "", &found);
    const unsigned long next = std::strtoul(current.c_str(), nullptr, 10) + 1;
    const std::string value = std::to_string(next);
    const IniUpdateResult result = IniTestAndSetString(
        path, kDigestSection, "nc",
        [&](std::string_view now, bool nowFound) { return nowFound == found && now == current; }, value);
    if (result == IniUpdateResult::kWritten) return next;
    if (result == IniUpdateResult::kMissing || result == IniUpdateResult::kFailed) return 0;
  }
  return 0;
}

}  // namespace

std::string DigestStatePath(std::string_view route) {
  const std::string folder = GetVaspRouteFolder(route);
  if (folder.empty()) return {};
  return folder + kDigestStateFileName;
}

bool GetAuthParam(std::string_view challenge, std::string_view name, std::string* value, size_t size) {
  value->clear();
  if (name.empty()) return false;
  size_t from = 0;
  while (from + name.size() <= challenge.size()) {
    size_t at = from;
    while (at + name.size() <= challenge.size() && !StartsWithNoCase(challenge.substr(at), name)) ++at;
    if (at + name.size() > challenge.size()) return false;
    from = at + 1;
    if (at > 0 && !IsBoundaryChar(static_cast<unsigned char>(challenge[at - 1]))) continue;
    size_t cursor = at + name.size();
    while (cursor < challenge.size() && (challenge[cursor] == ' ' || challenge[cursor] == '\t')) ++cursor;
    if (cursor >= challenge.size() || challenge[cursor] != '=') {
      from = at + name.size();
      continue;
    }
    ++cursor;
    while (cursor < challenge.size() && (challenge[cursor] == ' ' || challenge[cursor] == '\t')) ++cursor;
    size_t end = cursor;
    if (cursor < challenge.size() && (challenge[cursor] == '"' || challenge[cursor] == '\'')) {
      const char quote = challenge[cursor++];
      end = cursor;
      while (end < challenge.size() && challenge[end] != quote) ++end;
    } else {
      while (end < challenge.size() && !IsBoundaryChar(static_cast<unsigned char>(challenge[end]))) ++end;
    }
    const size_t keep = size == 0 ? 0 : std::min(end - cursor, size - 1);
    value->assign(challenge.substr(cursor, keep));
    return true;
  }
  return false;
}

std::string MakeDigestCNonce() {
  unsigned char random[kDigestCNonceLength / 2];
  size_t filled = 0;
  while (filled < sizeof random) {
    const ssize_t got = getrandom(random + filled, sizeof random - filled, 0);
    if (got > 0) {
      filled += static_cast<size_t>(got);
    } else if (errno != EINTR) {
      // No random source at all: a digest of the clock and address space still never repeats
      // within a nonce's life, which is all a client nonce must do.
      char seed[64];
      std::snprintf(seed, sizeof seed, "%p:%ld:%ld", static_cast<void*>(&seed), static_cast<long>(getpid()),
                    static_cast<long>(time(nullptr)));
      const std::string fallback = Md5Hex(seed) + Md5Hex(std::string(seed) + "!");
      return fallback.substr(0, kDigestCNonceLength);
    }
  }
  static const char kHex[] = "0123456789abcdef";
  std::string nonce;
  for (unsigned char byte : random) {
    nonce += kHex[byte >> 4];
    nonce += kHex[byte & 0x0F];
  }
  return nonce;
}

std::string DigestResponse(const DigestAnswerFields& fields) {
  const std::string ha1 = Md5Hex(Joined({fields.userName, fields.realm, fields.password}));
  const std::string ha2 = Md5Hex(Joined({fields.method, fields.uri}));
  if (fields.qopAuth) {
    return Md5Hex(Joined({ha1, fields.nonce, fields.nc, fields.cnonce, "auth", ha2}));
  }
  return Md5Hex(Joined({ha1, fields.nonce, ha2}));
}

std::string FormatDigestAuthorization(const DigestAnswerFields& fields) {
  std::string line = fields.proxy ? "Proxy-Authorization: Digest " : "Authorization: Digest ";
  auto add = [&line](std::string_view name, std::string_view value, bool first = false) {
    if (!first) line += ", ";
    line += name;
    line += "=\"";
    line += value;
    line += '"';
  };
  add("username", fields.userName, true);
  add("realm", fields.realm);
  add("nonce", fields.nonce);
  add("uri", fields.uri);
  if (fields.qopAuth) {
    add("qop", "auth");
    add("nc", fields.nc);
    add("cnonce", fields.cnonce);
  }
  add("response", DigestResponse(fields));
  // A peer that sent no opaque gets none back: an empty one is refused by common servers
  // (Apache's mod_auth_digest) as an invalid opaque.
  if (!fields.opaque.empty()) add("opaque", fields.opaque);
  line += "\r\n";
  return line;
}

std::string BuildHTTPAuthorizationHeader(std::string_view route, std::string_view userName,
                                         std::string_view password, std::string_view path) {
  const std::string file = DigestStatePath(route);
  if (!file.empty()) {
    const IniReading state(file);
    const std::string realm = state.Get(kDigestSection, "realm").substr(0, kDigestValueMax);
    const std::string nonce = state.Get(kDigestSection, "nonce").substr(0, kDigestValueMax);
    if (state.Exists() && !realm.empty() && !nonce.empty()) {
      const unsigned long count = NextNonceCount(file);
      if (count != 0) {
        const std::string qop = state.Get(kDigestSection, "qop").substr(0, kDigestValueMax);
        const std::string opaque = state.Get(kDigestSection, "opaque").substr(0, kDigestValueMax);
        char nc[16];
        std::snprintf(nc, sizeof nc, "%08lx", count & 0xFFFFFFFFul);
        const std::string cnonce = MakeDigestCNonce();
        const std::string uri = "/" + std::string(path);
        DigestAnswerFields fields;
        fields.userName = userName;
        fields.password = password;
        fields.realm = realm;
        fields.nonce = nonce;
        fields.uri = uri;
        fields.qopAuth = FindNoCase(qop.c_str(), "auth") != nullptr;
        fields.nc = nc;
        fields.cnonce = cnonce;
        fields.opaque = opaque;
        fields.proxy = IsTrueSetting(state.Get(kDigestSection, "ProxyAuth"));
        return FormatDigestAuthorization(fields);
      }
    }
  }
  std::string credentials(userName);
  credentials += ':';
  credentials += password;
  return "Authorization: Basic " + Base64EncodeString(credentials) + "\r\n";
}

bool SaveDigestChallenge(std::string_view route, bool proxy, std::string_view challenge) {
  const std::string file = DigestStatePath(route);
  if (file.empty()) return false;
  std::string realm, nonce, qop, opaque;
  GetAuthParam(challenge, "realm", &realm, kDigestValueMax + 1);
  GetAuthParam(challenge, "nonce", &nonce, kDigestValueMax + 1);
  GetAuthParam(challenge, "qop", &qop, kDigestValueMax + 1);
  GetAuthParam(challenge, "opaque", &opaque, kDigestValueMax + 1);
  // A value that would add a line to the file is no usable challenge either.
  auto hasControl = [](const std::string& text) {
    for (unsigned char c : text) {
      if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
  };
  if (realm.empty() || nonce.empty() || hasControl(realm) || hasControl(nonce) || hasControl(qop) ||
      hasControl(opaque)) {
    unlink(file.c_str());
    IniDropCache(file);
    return false;
  }
  // One publication under the file's write lock, so a worker raising nc at the same moment
  // never writes the old challenge back over the new one. A key the challenge lacks is stored
  // empty, which reads as absent; nc empty starts the count again.
  if (!EnsurePrivateFile(file)) return false;
  const IniKeyValue pairs[] = {{"realm", realm},       {"nonce", nonce}, {"qop", qop},
                               {"opaque", opaque},     {"nc", ""},       {"ProxyAuth", proxy ? "Yes" : ""}};
  return IniWriteStrings(file, kDigestSection, pairs);
}
