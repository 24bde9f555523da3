// The MM7 recipient walk, SOAP line-break removal, identifier escapes and message-ID forms of
// mm7_recipients.h. Only message_id_host.cpp reads a setting; this file stands on the text
// readers alone.
#include "relay/content/mm7_recipients.h"

#include "foundation/text/text_helpers.h"
#include "foundation/text/xml_json_readers.h"
#include "relay/content/relay_xml.h"

namespace {

// Turns the recipient elements of a SOAP text into prefixed address entries, and rewrites
// identifiers and message IDs between their forms. For recipients, ParseMM7Recipients names the
// element paths, WalkElements finds the elements, WalkRecipientContent splits each into tags and
// text, and AddAddress checks and appends the text. They share the caller's list, whose size is
// also the limit that stops the walk. The message-ID functions all rest on MatchesMessageIDPattern
// and leave text of another shape with its separators unchanged.
constexpr size_t kMaxAddressLength = 999;

bool Mm7RecipientsIsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

size_t Mm7RecipientsSkipControlAndBlanksAt(std::string_view text, size_t at) {
  while (at < text.size() && Mm7RecipientsIsBlankOrControl(text[at])) ++at;
  return at;
}

bool ContainsNoCase(std::string_view text, std::string_view pattern) {
  // The sum is compared rather than a difference, because text.size() - pattern.size() would wrap
  // round for a pattern longer than the text.
  for (size_t at = 0; at + pattern.size() <= text.size(); ++at) {
    if (StartsWithNoCase(text.substr(at), pattern)) return true;
  }
  return false;
}

// After "displayOnly" at *at: "=" and a value beginning True, "True" or 'True'.
bool DisplayOnlyValueIsTrue(std::string_view tag, size_t at) {
  at = Mm7RecipientsSkipControlAndBlanksAt(tag, at);
  if (at >= tag.size() || tag[at] != '=') return false;
  at = Mm7RecipientsSkipControlAndBlanksAt(tag, at + 1);
  if (at < tag.size() && (tag[at] == '"' || tag[at] == '\'')) ++at;
  // Only the beginning is compared, with case ignored, so the closing quote needs no check.
  return StartsWithNoCase(tag.substr(at), "True");
}

// Past the ">" of the tag whose "<" is at at, quoted values stepped over; *displayOnly set
// when readAttributes and a displayOnly attribute is true.
size_t StepOverTag(std::string_view text, size_t at, bool readAttributes, bool* displayOnly) {
  constexpr std::string_view kDisplayOnly = "displayOnly";
  ++at;
  while (at < text.size() && text[at] != '>') {
    const char c = text[at];
    // A ">" inside a quoted value does not end the tag. A quote that is never closed uses up the
    // rest of the text, and with it the walk of this element.
    if (c == '"' || c == '\'') {
      const size_t close = text.find(c, at + 1);
      if (close == std::string_view::npos) return text.size();
      at = close + 1;
      continue;
    }
    if (readAttributes && StartsWithNoCase(text.substr(at), kDisplayOnly)) {
      if (DisplayOnlyValueIsTrue(text, at + kDisplayOnly.size())) *displayOnly = true;
      // Only the attribute name is passed here; the loop then steps over "=" and the quoted value
      // like those of other attributes.
      at += kDisplayOnly.size();
      continue;
    }
    ++at;
  }
  return at < text.size() ? at + 1 : text.size();
}

// prefix is null for an address that is left out (a display-only Bcc).
using PrefixFor = const char* (*)(bool displayOnly);

// With the prefix "TO: ", the text "12345" becomes "TO: 12345/TYPE=PLMN". An address that has an
// "@" or names its own "/TYPE=" gets no suffix.
void AddAddress(std::string_view raw, const char* prefix, std::vector<std::string>* entries) {
  if (prefix == nullptr || entries->size() >= kMaxMM7Recipients) return;
  // The cut applies to the raw text, before entities are decoded.
  std::string address(raw.substr(0, kMaxAddressLength));
  while (!address.empty() && Mm7RecipientsIsBlankOrControl(address.back())) address.pop_back();
  if (address.empty()) return;
  DecodeXMLEntities(&address);
  // This check has to follow the decoding, so that a control character produced by an entity is
  // refused as well. The whole address is dropped, not just the character.
  for (char c : address) {
    if (IsControl(c)) return;  // a line break would add keys to the message files downstream
  }
  if (address.empty()) return;
  std::string entry = prefix + address;
  if (address.find('@') == std::string::npos && !ContainsNoCase(address, "/TYPE=")) entry += "/TYPE=PLMN";
  entries->push_back(std::move(entry));
}

void WalkRecipientContent(std::string_view content, bool readAttributes, PrefixFor prefixFor,
                          std::vector<std::string>* entries) {
  bool displayOnly = false;
  size_t at = Mm7RecipientsSkipControlAndBlanksAt(content, 0);
  while (at < content.size()) {
    if (content[at] == '<') {
      // The flag holds only for the text directly after a tag. In <Number
      // displayOnly="true">123</Number> the opening tag sets it, 123 is added with it, and the
      // closing tag clears it again.
      displayOnly = false;
      // Blanks after a tag are skipped here, so the indentation between elements does not reach
      // AddAddress.
      at = Mm7RecipientsSkipControlAndBlanksAt(content, StepOverTag(content, at, readAttributes, &displayOnly));
      continue;
    }
    size_t end = content.find('<', at);
    if (end == std::string_view::npos) end = content.size();
    AddAddress(content.substr(at, end - at), prefixFor(displayOnly), entries);
    at = end;
  }
}

// The elements of the path's last name inside the first element of its leading names, each
// found from the one before, so a list of a million addresses is read once, not a million times.
void WalkElements(std::string_view soap, std::string_view path, bool readAttributes, PrefixFor prefixFor,
                  std::vector<std::string>* entries) {
  // For "Recipients/To" the scope shrinks to the content of the first Recipients, and each To is
  // looked up inside it. A path without a slash is searched for in the whole text.
  std::string_view scope = soap;
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) {
    if (!RelayFindXMLElement(path.substr(0, slash), 0, soap, &scope)) return;
    path = path.substr(slash + 1);
  }
  std::string_view content;
  // The previous content serves as the position from which the next element is sought, so content
  // must keep pointing into scope.
  for (bool found = RelayFindXMLElement(path, 0, scope, &content); found;
       found = RelayFindNextXMLElement(path, scope, content, &content)) {
    WalkRecipientContent(content, readAttributes, prefixFor, entries);
    if (entries->size() >= kMaxMM7Recipients) return;
  }
}

bool Mm7RecipientsIsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void ParseMM7Recipients(std::string_view soap, std::vector<std::string>* entries) {
  // The list may already hold entries from the caller, so growth, not emptiness, shows whether the
  // three lists gave an address. When they gave none, plain Recipient elements are read as "TO: "
  // with their attributes ignored.
  const size_t before = entries->size();
  WalkElements(soap, "Recipients/To", true, [](bool d) { return d ? "D-TO: " : "TO: "; }, entries);
  WalkElements(soap, "Recipients/Cc", true, [](bool d) { return d ? "D-CC: " : "CC: "; }, entries);
  // A null prefix makes AddAddress leave out a display-only Bcc.
  WalkElements(soap, "Recipients/Bcc", true, [](bool d) { return d ? nullptr : "BCC: "; }, entries);
  if (entries->size() == before) {
    WalkElements(soap, "Recipient", false, [](bool) { return "TO: "; }, entries);
  }
}

// Each line break goes together with the blanks and control characters after it, while blanks
// before it stay: "ab", a space, CRLF, two spaces and "cd" become "ab cd". The text is packed in
// place, which works because out never passes in.
void RemoveCRLF(std::string* text) {
  std::string& s = *text;
  size_t out = 0;
  for (size_t in = 0; in < s.size();) {
    if (s[in] == '\r' || s[in] == '\n') {
      in = Mm7RecipientsSkipControlAndBlanksAt(s, in + 1);
      continue;
    }
    s[out++] = s[in++];
  }
  s.resize(out);
}

std::string EscapeIdentifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || Mm7RecipientsIsDigit(c) || c == '.' || c == '-' ||
                       c == '_' || c == ':';
    if (plain) {
      out += c;
      continue;
    }
    // The cast keeps bytes from 0x80 up from turning negative where char is signed, which would
    // spoil the high digit. An "@" (0x40) comes out as "-x40x-", and a multi-byte character is
    // escaped byte by byte.
    const unsigned value = static_cast<unsigned char>(c);
    out += "-x";
    out += HexDigitChar(value >> 4);
    out += HexDigitChar(value & 0x0F);
    out += "x-";
  }
  return out;
}

std::string UnescapeIdentifier(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    // The length is tested first so that the six positions can be read. "-x40x-" gives 4 * 16 + 0
    // = 64, the "@"; an incomplete or malformed escape is copied as it stands.
    if (at + 6 <= text.size() && text[at] == '-' && text[at + 1] == 'x' && HexDigitOrNone(text[at + 2]) >= 0 &&
        HexDigitOrNone(text[at + 3]) >= 0 && text[at + 4] == 'x' && text[at + 5] == '-') {
      out += static_cast<char>(HexDigitValue(text[at + 2]) * 16 + HexDigitValue(text[at + 3]));
      at += 6;
      continue;
    }
    out += text[at++];
  }
  return out;
}

// Eight digits, separator, two digits, separator, eight hex digits: 8 + 1 + 2 + 1 + 8 = 20
// characters, as in "12345678/07/0A1B2C3D". Text after the twentieth is not looked at, which lets
// the dot-form functions pass an ID with its "@" and host.
bool MatchesMessageIDPattern(std::string_view text, char separator) {
  if (text.size() < 20) return false;
  for (size_t i = 0; i < 8; ++i) {
    if (!Mm7RecipientsIsDigit(text[i])) return false;
  }
  if (text[8] != separator || !Mm7RecipientsIsDigit(text[9]) || !Mm7RecipientsIsDigit(text[10]) || text[11] != separator) return false;
  for (size_t i = 12; i < 20; ++i) {
    if (HexDigitOrNone(text[i]) < 0) return false;
  }
  return true;
}

// "12345678/07/0A1B2C3D" becomes "12345678-07-0A1B2C3D". The match guarantees that positions 8 and
// 11 exist.
void MessageIDToDashForm(std::string* id) {
  if (!MatchesMessageIDPattern(*id, '/')) return;
  (*id)[8] = (*id)[11] = '-';
}

void MessageIDToPathForm(std::string* id) {
  if (!MatchesMessageIDPattern(*id, '-')) return;
  (*id)[8] = (*id)[11] = '\\';
}

// Only an address at this host, compared without regard to case, is changed; one without "@" or at
// another host is returned as given.
std::string MessageIDToDotForm(std::string_view address, std::string_view hostName) {
  std::string copy(address);
  const size_t at = copy.find('@');
  if (at == std::string::npos || !EqualsNoCase(std::string_view(copy).substr(at + 1), hostName)) return copy;
  if (MatchesMessageIDPattern(copy, '/')) copy[8] = copy[11] = '.';
  return copy;
}

std::string MessageIDFromDotForm(std::string_view address, std::string_view hostName) {
  const size_t at = address.find('@');
  if (at == std::string_view::npos || !EqualsNoCase(address.substr(at + 1), hostName)) return std::string(address);
  // Escapes are undone before the pattern is tested, because each one shortens the text by five
  // characters and so moves the separators to their places. An address at this host is unescaped
  // even when it does not match the pattern.
  std::string copy = UnescapeIdentifier(address);
  if (MatchesMessageIDPattern(copy, '.')) copy[8] = copy[11] = '/';
  return copy;
}
