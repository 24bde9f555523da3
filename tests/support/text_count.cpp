// Counting in the texts a test reads back (see text_count.h).
#include "tests/support/text_count.h"

size_t CountOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}
