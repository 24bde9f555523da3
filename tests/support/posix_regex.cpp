// POSIX extended regular expressions for tests; a pattern that does not compile fails every
// check instead of passing silently.
#include "tests/support/posix_regex.h"

#include <cstdio>

PosixRegex::PosixRegex(const std::string& pattern) {
  if (regcomp(&whole_, ("^(" + pattern + ")$").c_str(), REG_EXTENDED) != 0) {
    fprintf(stderr, "bad regular expression: %s\n", pattern.c_str());
    return;
  }
  if (regcomp(&part_, pattern.c_str(), REG_EXTENDED) != 0) {
    regfree(&whole_);
    fprintf(stderr, "bad regular expression: %s\n", pattern.c_str());
    return;
  }
  ok_ = true;
}

PosixRegex::~PosixRegex() {
  if (!ok_) return;
  regfree(&whole_);
  regfree(&part_);
}

bool PosixRegex::Match(const std::string& text, std::vector<std::string>* groups) const {
  if (!ok_) return false;
  std::vector<regmatch_t> matches(whole_.re_nsub + 1);
  if (regexec(&whole_, text.c_str(), matches.size(), matches.data(), 0) != 0) return false;
  if (groups != nullptr) {
    groups->clear();
    // 0 is the whole text and 1 the anchoring parenthesis added above.
    for (size_t i = 2; i < matches.size(); ++i) {
      const regmatch_t& m = matches[i];
      groups->push_back(m.rm_so < 0 ? std::string() : text.substr(m.rm_so, m.rm_eo - m.rm_so));
    }
  }
  return true;
}

bool PosixRegex::Search(const std::string& text) const {
  return ok_ && regexec(&part_, text.c_str(), 0, nullptr, 0) == 0;
}
