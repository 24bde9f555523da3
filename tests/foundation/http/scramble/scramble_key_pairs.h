// The key pairs the scramble tests use: a short pair, and one with a key longer than an
// HMAC block and a second key in UTF-8.
#pragma once

#include <string>

struct ScrambleKeyPair {
  std::string first;
  std::string second;
};

inline const ScrambleKeyPair kScrambleKeyPairs[] = {
    {"device-0042", "Pixel 7a"},
    {std::string(70, 'k') + "-longer-than-one-hmac-block", "T\xC3\xA9l\xC3\xA9phone"},
};
