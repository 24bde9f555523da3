// The operator's list of refused content types.
#include "relay/foundation/blocked_content.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "foundation/files/file_helpers.h"
#include "foundation/mms/mms_body_parts.h"
#include "foundation/text/text_helpers.h"
#include "platform/quillon/quillon_internal.h"

namespace {

// Compares media types with the lines of a list file: BlockedTypes loads the list, Listed cuts a
// type's parameters off and looks it up, and the two public checks do this for a single type or
// for the parts of a PDU. No state is kept between calls. The trimming serves both sides of the
// comparison, so list lines ending in CR LF still match.
std::string Trimmed(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::string> BlockedTypes() {
  std::vector<std::string> types;
  const int fd = open((ProgramDataDirectory() + "MMSBLOCK.TXT").c_str(), O_RDONLY | O_CLOEXEC);
  // A list file that is absent or cannot be opened gives an empty list, so nothing is blocked.
  if (fd < 0) return types;
  std::string text;
  ReadWholeFileContents(fd, &text);
  close(fd);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = Trimmed(std::string_view(text).substr(start, end - start));
    if (!line.empty() && line[0] != ';' && line[0] != '#') types.push_back(line);
    start = end + 1;
  }
  return types;
}

bool Listed(const std::vector<std::string>& types, std::string_view contentType) {
  const std::string type = Trimmed(contentType.substr(0, contentType.find(';')));
  for (const std::string& listed : types) {
    if (EqualsNoCase(listed, type)) return true;
  }
  return false;
}

}  // namespace

bool IsContentTypeBlocked(std::string_view contentType) { return Listed(BlockedTypes(), contentType); }

bool CheckMMSBlockedContent(const unsigned char* pdu, size_t length) {
  // Loaded once per message, not once per part; an empty list also saves parsing the PDU.
  const std::vector<std::string> types = BlockedTypes();
  if (types.empty() || pdu == nullptr) return false;
  for (const MmsBodyPart& part : ReadMMSBodyParts(pdu, length)) {
    if (Listed(types, part.contentType)) return true;
  }
  return false;
}
