// Splitting one recipient entry of a delivery call into prefix, address and route.
#include "relay/delivery/shared/delivery_call.h"

#include <strings.h>

namespace {

constexpr const char* kPrefixes[] = {"D-TO:", "D-CC:", "TO:", "CC:", "BCC:"};

}  // namespace

MmsRecipientEntry SplitRecipientEntry(std::string_view entry) {
  MmsRecipientEntry out;
  for (const char* prefix : kPrefixes) {
    size_t length = std::char_traits<char>::length(prefix);
    if (entry.size() >= length && strncasecmp(entry.data(), prefix, length) == 0) {
      out.prefix.assign(prefix, length - 1);
      entry.remove_prefix(length);
      break;
    }
  }
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  size_t type = std::string_view::npos;
  for (size_t i = 0; i + 6 <= entry.size(); ++i) {
    if (strncasecmp(entry.data() + i, "/TYPE=", 6) == 0) {
      type = i;
      break;
    }
  }
  if (type == std::string_view::npos) {
    out.address.assign(entry);
  } else {
    out.address.assign(entry.substr(0, type));
    out.route.assign(entry.substr(type + 6));
    out.hasRoute = true;
  }
  return out;
}

std::string OptionLineValue(std::string_view value) {
  size_t end = 0;
  while (end < value.size() && static_cast<unsigned char>(value[end]) >= 0x20 && value[end] != 0x7F) ++end;
  return std::string(value.substr(0, end));
}
