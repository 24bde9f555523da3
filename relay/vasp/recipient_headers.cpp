// The To, Cc and Bcc entries of a queued MMS header. Only WSP readers and text helpers, so
// the fuzz tree builds it as a codec of its own.
#include "relay/vasp/recipient_headers.h"

#include <algorithm>

#include "foundation/base/line_escaping.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/text/text_helpers.h"

namespace {

constexpr unsigned char kBcc = 0x81;
constexpr unsigned char kCc = 0x82;
constexpr unsigned char kTo = 0x97;
constexpr unsigned char kContentType = 0x84;
constexpr unsigned char kLengthQuote = 0x1F;

// The address without its "/TYPE=" suffix (any case).
std::string CutAtRouteSuffix(std::string_view value) {
  std::string address(value);
  if (const char* suffix = FindNoCase(address.c_str(), "/TYPE=")) {
    address.resize(static_cast<size_t>(suffix - address.c_str()));
  }
  return address;
}

// The address of a value at [cursor, end): the text up to its zero octet, control bytes left
// out (before any suffix is looked for, so none can be hidden by one).
std::string AddressText(const unsigned char* cursor, const unsigned char* end) {
  const unsigned char* stop = cursor;
  while (stop < end && *stop != 0) ++stop;
  return RemoveControlBytes(
      std::string_view(reinterpret_cast<const char*>(cursor), static_cast<size_t>(stop - cursor)));
}

void AddEntry(std::string_view prefix, std::string_view address, std::vector<std::string>* entries) {
  std::string entry(prefix);
  entry += address;
  if (entry.size() > kMaxRecipientHeaderEntry) entry.resize(kMaxRecipientHeaderEntry);
  entries->push_back(std::move(entry));
}

// One To, Cc or Bcc value starting at cursor (its end at valueEnd).
void ReadAddressValue(unsigned char code, const unsigned char* cursor, const unsigned char* valueEnd,
                      std::vector<std::string>* entries) {
  if (cursor >= valueEnd) return;
  const std::string_view prefix = code == kTo ? "TO:" : code == kCc ? "CC:" : "BCC:";
  const unsigned char first = *cursor;
  if (first == 0 || (first & 0x80) != 0) return;
  if (first >= 0x20) {
    AddEntry(prefix, CutAtRouteSuffix(AddressText(cursor, valueEnd)), entries);
    return;
  }
  // Encoded-string-value: a value length, the charset (read, not applied), the text.
  ++cursor;
  const unsigned char* end = valueEnd;
  if (first == kLengthQuote) {
    const uint32_t length = WSPDecodeValueLength(cursor, valueEnd);
    end = cursor + length;
  } else {
    end = cursor + std::min<size_t>(first, static_cast<size_t>(valueEnd - cursor));
  }
  WSPDecodeInteger(cursor, end);
  if (cursor > end) cursor = end;
  const std::string text = AddressText(cursor, end);
  AddEntry(prefix, code == kTo ? text : CutAtRouteSuffix(text), entries);
}

}  // namespace

void ParseMMSRecipientHeaders(const unsigned char* start, const unsigned char* end,
                              std::vector<std::string>* entries) {
  if (start == nullptr || end == nullptr || entries == nullptr) return;
  const unsigned char* cursor = start;
  while (cursor < end) {
    const unsigned char code = *cursor;
    if (code == kContentType) return;
    cursor = SkipWSPFieldValue(cursor, end);
    const unsigned char* valueEnd = SkipWSPFieldValue(cursor, end);
    if (code == kTo || code == kCc || code == kBcc) ReadAddressValue(code, cursor, valueEnd, entries);
    cursor = valueEnd;
  }
}
