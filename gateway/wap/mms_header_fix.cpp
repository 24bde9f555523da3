// The in-place header rewrite of a stored binary MMS.
//
// Subtle: the fields are walked with the item skipper, so a field removed or inserted never
// shifts the walk off the field boundaries, and the body after Content-Type is kept octet for
// octet.
#include "gateway/wap/mms_header_fix.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "foundation/base/debug_log.h"
#include "foundation/base/hex_dump.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"

namespace {

using Octets = std::vector<unsigned char>;

constexpr const char* kMmsHeaderFixTag = "FixMMSHeader";
constexpr unsigned char kBccField = 0x81;
constexpr unsigned char kCcField = 0x82;
constexpr unsigned char kContentTypeField = 0x84;
constexpr unsigned char kDateField = 0x85;
constexpr unsigned char kMessageTypeField = 0x8C;
constexpr unsigned char kToField = 0x97;

Octets ToFields(const std::vector<std::string>& recipients, bool wapPush, bool smsPush, const std::string& suffix) {
  const char* type = wapPush ? "WAPP" : smsPush ? "SMSP" : "PLMN";
  Octets fields;
  for (const std::string& recipient : recipients) {
    std::string value = RemoveControlBytes(recipient) + "/TYPE=" + type;
    if ((wapPush || smsPush) && !suffix.empty()) value += ":" + RemoveControlBytes(suffix);
    fields.push_back(kToField);
    fields.insert(fields.end(), value.begin(), value.end());
    fields.push_back(0);
  }
  return fields;
}

}  // namespace

void FixMMSHeader(const char* path, unsigned char messageType, const std::vector<std::string>* recipients,
                  bool wapPush, bool smsPush, const std::string& suffix) {
  if (path == nullptr) return;
  UniqueFd file(open(path, O_RDWR | O_CLOEXEC));
  std::string bytes;
  if (!file.Valid() || !ReadWholeFileContents(file.Get(), &bytes)) return;
  Octets pdu(bytes.begin(), bytes.end());

  bool changed = false;
  bool hasDate = false;
  size_t contentType = pdu.size();
  size_t at = 0;
  while (at < pdu.size()) {
    const unsigned char* start = pdu.data() + at;
    const unsigned char* end = pdu.data() + pdu.size();
    const size_t fieldEnd = static_cast<size_t>(SkipWSPFieldValue(SkipWSPFieldValue(start, end), end) - pdu.data());
    const unsigned char code = *start;
    if (code == kContentTypeField) {
      contentType = at;
      break;
    }
    if (code == kMessageTypeField && fieldEnd - at >= 2 && pdu[at + 1] != messageType) {
      pdu[at + 1] = messageType;
      changed = true;
      WriteDebugLog(kMmsHeaderFixTag, "Changed MMS Message type");
    } else if (code == kDateField) {
      hasDate = true;
    } else if (recipients != nullptr && (code == kToField || code == kCcField || code == kBccField)) {
      pdu.erase(pdu.begin() + static_cast<std::ptrdiff_t>(at), pdu.begin() + static_cast<std::ptrdiff_t>(fieldEnd));
      changed = true;
      continue;
    }
    at = fieldEnd;
  }
  if (contentType == pdu.size()) return;  // no Content-Type: not an MMS header we can fix

  if (recipients != nullptr) {
    const Octets fields = ToFields(*recipients, wapPush, smsPush, suffix);
    pdu.insert(pdu.begin() + static_cast<std::ptrdiff_t>(contentType), fields.begin(), fields.end());
    contentType += fields.size();
    changed = true;
  }
  if (!hasDate) {
    const time_t now = CurrentPosixTime();
    if (now > 0) {
      DebugLogHexDump("FixMMSHeaderBefore", pdu.data(), pdu.size());
      unsigned char date[8] = {kDateField};
      uint32_t length = 1;
      WSPEncodeLongInteger(static_cast<uint32_t>(now), date, length);
      pdu.insert(pdu.begin() + static_cast<std::ptrdiff_t>(contentType), date, date + length);
      DebugLogHexDump("FixMMSHeaderAfter", pdu.data(), pdu.size());
      WriteDebugLog(kMmsHeaderFixTag, "Inserted Date header into MMS file");
      changed = true;
    }
  }
  if (!changed) return;
  if (pwrite(file.Get(), pdu.data(), pdu.size(), 0) != static_cast<ssize_t>(pdu.size()) ||
      ftruncate(file.Get(), static_cast<off_t>(pdu.size())) != 0) {
    WriteDebugLogF(kMmsHeaderFixTag, "Unable to rewrite %s", EscapeLineValue(path).c_str());
  }
}
