// Regular-expression checks for tests through POSIX extended expressions (<regex.h>):
// std::regex draws false "maybe uninitialized" warnings from g++ 12 under the sanitizers.
//
// Subtle: POSIX has no \d; write [0-9]. Match anchors the whole text itself, and its groups
// are the pattern's own ((*groups)[0] is its first parenthesis).
#pragma once

#include <regex.h>

#include <string>
#include <vector>

class PosixRegex {
 public:
  // A pattern that does not compile matches nothing (and says so on standard error).
  explicit PosixRegex(const std::string& pattern);
  ~PosixRegex();
  PosixRegex(const PosixRegex&) = delete;
  PosixRegex& operator=(const PosixRegex&) = delete;

  // True when the whole text matches; groups (may be null) get the captured texts.
  bool Match(const std::string& text, std::vector<std::string>* groups = nullptr) const;
  // True when some part of the text matches.
  bool Search(const std::string& text) const;

 private:
  regex_t whole_{};
  regex_t part_{};
  bool ok_ = false;
};

inline bool RegexMatch(const std::string& text, const std::string& pattern,
                       std::vector<std::string>* groups = nullptr) {
  return PosixRegex(pattern).Match(text, groups);
}
inline bool RegexSearch(const std::string& text, const std::string& pattern) {
  return PosixRegex(pattern).Search(text);
}
