// The secret mask applied to every debug-log line and event text.
//
// Subtle: names are whole runs of name characters, so "AlertEMailSMTPPass" and "SMTPPASS"
// match as names containing "pass", and a quote between a name and its ":" is allowed
// (JSON "password":"x").
#include "foundation/base/secret_mask.h"

#include <cstddef>

namespace {

constexpr std::string_view kMask = "********";

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool IsValueEnd(char c) {
  return c == '&' || c == ';' || c == ',' || IsBlank(c) || IsQuote(c) || IsLineEnd(c);
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  for (size_t start = 0; start + word.size() <= text.size(); ++start) {
    size_t i = 0;
    while (i < word.size() && Lower(text[start + i]) == word[i]) ++i;
    if (i == word.size()) return true;
  }
  return false;
}

bool EndsWithNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return false;
  return ContainsNoCase(text.substr(text.size() - word.size()), word);
}

enum class SecretKind { kNone, kField, kAuthorization };

bool EqualsNoCase(std::string_view text, std::string_view word) {
  return text.size() == word.size() && ContainsNoCase(text, word);
}

SecretKind KindOfName(std::string_view name) {
  // "localSystem=" carries the loop-back password in the relay's form.
  if (ContainsNoCase(name, "pass") || EqualsNoCase(name, "localsystem")) return SecretKind::kField;
  if (EndsWithNoCase(name, "authorization")) return SecretKind::kAuthorization;
  return SecretKind::kNone;
}

}  // namespace

bool MayHoldSecret(std::string_view text) {
  return ContainsNoCase(text, "pass") || ContainsNoCase(text, "authorization") ||
         ContainsNoCase(text, "localsystem");
}

std::string MaskSecrets(std::string_view text) {
  if (!MayHoldSecret(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + kMask.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    if (!IsNameChar(text[i]) || (i > 0 && IsNameChar(text[i - 1]))) {
      out += text[i++];
      continue;
    }
    size_t nameEnd = i;
    while (nameEnd < n && IsNameChar(text[nameEnd])) ++nameEnd;
    const SecretKind kind = KindOfName(text.substr(i, nameEnd - i));
    out.append(text.substr(i, nameEnd - i));
    i = nameEnd;
    if (kind == SecretKind::kNone) continue;

    // Optional closing quote of a quoted name, blanks, then the separator.
    size_t k = i;
    if (k < n && IsQuote(text[k])) ++k;
    while (k < n && IsBlank(text[k])) ++k;
    if (k >= n) continue;
    const char separator = text[k];
    if (separator != ':' && !(separator == '=' && kind == SecretKind::kField)) continue;
    ++k;
    while (k < n && IsBlank(text[k])) ++k;
    out.append(text.substr(i, k - i));
    i = k;

    size_t valueStart = i;
    size_t valueEnd = i;
    if (kind == SecretKind::kAuthorization) {
      while (valueEnd < n && !IsLineEnd(text[valueEnd])) ++valueEnd;
    } else if (valueStart < n && IsQuote(text[valueStart])) {
      const char quote = text[valueStart];
      out += quote;
      valueStart = valueEnd = valueStart + 1;
      while (valueEnd < n && text[valueEnd] != quote && !IsLineEnd(text[valueEnd])) ++valueEnd;
    } else {
      while (valueEnd < n && !IsValueEnd(text[valueEnd])) ++valueEnd;
    }
    if (valueEnd > valueStart) out.append(kMask);
    i = valueEnd;
  }
  return out;
}
