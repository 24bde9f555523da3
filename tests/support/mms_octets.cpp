// Building MMS and WSP octets in tests.
#include "tests/support/mms_octets.h"

void AppendOctets(MmsOctets* out, std::initializer_list<int> octets) {
  for (int octet : octets) out->push_back(static_cast<unsigned char>(octet));
}

void AppendZeroText(MmsOctets* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}
