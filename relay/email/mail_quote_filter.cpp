// Removing quoted reply text from mail bodies before they become SMS or MMS text.
#include <strings.h>

#include <cctype>

#include <string>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "relay/email/mail_to_sms.h"

namespace {

constexpr char kMailQuoteFilterTag[] = "FilterQuotedEMailText";

// The byte must come in unsigned: as a plain char, the bytes of a UTF-8 letter could be negative,
// compare below a blank and be cut away as white space.
bool IsBlankOrControl(unsigned char c) { return c <= ' ' || c == 0x7F; }

size_t SkipBlankAndControl(std::string_view text, size_t pos) {
  while (pos < text.size() && IsBlankOrControl(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

size_t SkipIndent(std::string_view text, size_t pos) {
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) ++pos;
  return pos;
}

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  // The length test comes first because a view has no closing zero; without it the compare could
  // read past the end of a short line.
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  if (needle.size() > text.size()) return false;
  for (size_t i = 0; i + needle.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return true;
  }
  return false;
}

std::string_view MailQuoteFilterTrimRight(std::string_view line) {
  while (!line.empty() && IsBlankOrControl(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
  return line;
}

// Where a quoted block starts that ends the useful text (separators, forwarded headers).
bool IsCutLine(std::string_view line, std::string_view next) {
  // The caller passes the next line that holds visible text, its indent gone, so blank lines
  // between a separator and the quoted block do not hide the block.
  const bool nextQuotedOrFrom = StartsNoCase(next, ">") || StartsNoCase(next, "From:");
  if (line.size() >= 5 && isdigit(static_cast<unsigned char>(line[0])) && isdigit(static_cast<unsigned char>(line[1])) &&
      isdigit(static_cast<unsigned char>(line[2])) && isdigit(static_cast<unsigned char>(line[3])) && line[4] == '/' &&
      line.back() == '>' && StartsNoCase(next, ">")) {
    return true;
  }
  if (line.find("-----") != std::string_view::npos && ContainsNoCase(line, "Original Message") && nextQuotedOrFrom) {
    return true;
  }
  if (ContainsNoCase(line, "Begin forwarded message") && nextQuotedOrFrom) return true;
  if (line.find("_____") != std::string_view::npos && nextQuotedOrFrom) return true;
  if (StartsNoCase(line, "From:") && (StartsNoCase(next, "Date:") || StartsNoCase(next, "Sent:"))) return true;
  return false;
}

// Each run of blanks and control bytes inside the text becomes one separator. Sms mode turns
// "a\r\n\r\nb" into "a b"; Mms mode keeps one CR LF there, but turns "a \r\nb" into "a b", because
// the first byte of the run decides.
void Fold(std::string* text, QuoteFilterMode mode) {
  std::string out;
  out.reserve(text->size());
  const std::string& in = *text;
  size_t i = 0;
  while (i < in.size()) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (!IsBlankOrControl(c)) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    size_t end = i;
    while (end < in.size() && IsBlankOrControl(static_cast<unsigned char>(in[end]))) ++end;
    if (end < in.size() && !out.empty()) {  // no folding residue at either end of the text
      if (mode == QuoteFilterMode::Sms) {
        out.push_back(' ');
      } else if (c == '\r' && i + 1 < in.size() && IsBlankOrControl(static_cast<unsigned char>(in[i + 1]))) {
        out += "\r\n";  // CR LF, or a CR before more white space
      } else {
        out.push_back(static_cast<char>(c));
      }
    }
    i = end;
  }
  text->swap(out);
}

}  // namespace

// Walks the text line by line, copies the lines to keep into out, stops at the first cut and folds
// the white space last. True means that some byte differs, so "Hi" CR LF returns true although no
// quote was removed.
bool FilterQuotedEMailText(std::string* text, QuoteFilterMode mode) {
  const std::string original = *text;
  std::string_view in(original);
  std::string out;
  size_t pos = SkipBlankAndControl(in, 0);
  size_t previousLineOut = std::string::npos;  // where the line above starts in out
  std::string_view previousLine;
  while (pos < in.size()) {
    size_t eol = in.find_first_of("\r\n", pos);
    if (eol == std::string_view::npos) eol = in.size();
    size_t after = eol;
    if (after < in.size() && in[after] == '\r') ++after;
    if (after < in.size() && in[after] == '\n') ++after;
    const std::string_view line = in.substr(pos, eol - pos);
    const std::string_view shown = MailQuoteFilterTrimRight(line.substr(SkipIndent(line, 0)));
    const size_t nextPos = SkipBlankAndControl(in, after);
    // At the end of the text nextPos equals the size, for which substr gives an empty view; the
    // count is then oversized and gets clamped.
    const std::string_view next = in.substr(nextPos, in.find_first_of("\r\n", nextPos) - nextPos);

    if (!shown.empty() && shown.back() == ':' && StartsNoCase(next, ">")) {
      // An attribution may be broken over two lines, "On Monday a friend" and "wrote:". The first
      // is already in out by then, so out shrinks back to where that line began; the line with the
      // colon was never copied.
      if (previousLineOut != std::string::npos && previousLine.substr(0, 3) == "On ") {
        WriteDebugLogF(kMailQuoteFilterTag, "Cut at attribution: %.*s", static_cast<int>(previousLine.size()), previousLine.data());
        out.resize(previousLineOut);
      } else {
        WriteDebugLogF(kMailQuoteFilterTag, "Cut at attribution: %.*s", static_cast<int>(shown.size()), shown.data());
      }
      break;
    }
    if (IsCutLine(shown, next)) {
      WriteDebugLogF(kMailQuoteFilterTag, "Cut at: %.*s", static_cast<int>(shown.size()), shown.data());
      break;
    }
    if (!shown.empty() && shown.front() == '>') {
      WriteDebugLogF(kMailQuoteFilterTag, "Removed: %.*s", static_cast<int>(shown.size()), shown.data());
      // Goes on after the blank lines that follow the quoted line, so answers written between
      // quoted lines stay while the gaps go.
      pos = nextPos;
      continue;
    }
    previousLineOut = out.size();
    previousLine = shown;
    out.append(in.substr(pos, after - pos));
    pos = after;
  }
  Fold(&out, mode);
  const bool changed = out != original;
  *text = std::move(out);
  return changed;
}
