// test-labels: peers
// The companion app's body scramble against an independent reference: tests/peers/
// scramble-reference.js, written from the description of the key stream with node's own
// HMAC-MD5, scrambles and unscrambles the same bodies under the same keys, and both sides
// must give the same bytes.
#include "foundation/http/scramble/body_scramble.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/foundation/http/scramble/scramble_key_pairs.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr int kReferenceWaitMs = 60000;

std::string Body(size_t length) {
  std::string body(length, '\0');
  for (size_t i = 0; i < length; ++i) body[i] = static_cast<char>((i * 37 + 11 + length) & 0xFF);
  return body;
}

std::string ToHex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex.push_back(kDigits[c >> 4]);
    hex.push_back(kDigits[c & 15]);
  }
  return hex;
}

std::string FromHex(const std::string& hex) {
  if (hex == "-") return "";
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

struct ReferenceCase {
  bool scramble;
  const ScrambleKeyPair* keys;
  std::string body;
};

// Runs the reference once over every case; one result per case, or a failure.
void RunReference(const std::vector<ReferenceCase>& cases, std::vector<std::string>* results) {
  const std::string node = FindOnPath("node");
  ASSERT_FALSE(node.empty()) << "node is not installed: run scripts/setup (it installs nodejs)";
  TempDir folder;
  std::string lines;
  for (const ReferenceCase& c : cases) {
    lines += std::string(c.scramble ? "scramble " : "unscramble ") + ToHex(c.keys->first) + " " +
             ToHex(c.keys->second) + " " + ToHex(c.body) + "\n";
  }
  ASSERT_TRUE(WriteTextFile(folder.File("cases"), lines));
  ChildProcess reference;
  ASSERT_TRUE(reference.Start(node, {SourceDir() + "/tests/peers/scramble-reference.js", folder.File("cases")}, {},
                              folder.File("output")));
  int status = -1;
  ASSERT_TRUE(reference.Wait(kReferenceWaitMs, &status)) << "the reference did not end";
  const std::string output = ReadTextFile(folder.File("output"));
  ASSERT_EQ(status, 0) << output;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    if (end > start) results->push_back(FromHex(output.substr(start, end - start)));
    start = end + 1;
  }
  ASSERT_EQ(results->size(), cases.size()) << output;
}

TEST(Scramble, BothDirectionsMatchTheReference) {
  std::vector<ReferenceCase> cases;
  for (const ScrambleKeyPair& keys : kScrambleKeyPairs) {
    for (size_t length : {1u, 49u, 50u, 51u, 300u}) {
      cases.push_back({true, &keys, Body(length)});
      cases.push_back({false, &keys, Body(length)});
    }
  }
  std::vector<std::string> expected;
  RunReference(cases, &expected);
  ASSERT_EQ(expected.size(), cases.size());

  for (size_t i = 0; i < cases.size(); ++i) {
    const ReferenceCase& c = cases[i];
    const std::string label = std::string(c.scramble ? "scramble " : "unscramble ") + std::to_string(c.body.size()) +
                              " bytes, keys " + c.keys->first.substr(0, 12);
    // Inside a larger buffer, as a body sits behind its header.
    std::string buffer = "POST /x HTTP/1.1\r\n\r\n" + c.body + "tail";
    const size_t start = buffer.size() - c.body.size() - 4;
    if (c.scramble) {
      ScrambleResponseBody(buffer.data(), start, start + c.body.size(), c.keys->first, c.keys->second);
    } else {
      UnscrambleRequestBody(buffer.data(), start, start + c.body.size(), c.keys->first, c.keys->second);
    }
    EXPECT_EQ(expected[i].size(), c.body.size()) << label << ": the reference changed the length";
    EXPECT_EQ(ToHex(buffer.substr(start, c.body.size())), ToHex(expected[i])) << label;
    EXPECT_EQ(buffer.substr(0, start), "POST /x HTTP/1.1\r\n\r\n") << label;
    EXPECT_EQ(buffer.substr(start + c.body.size()), "tail") << label;

    // What the reference made is undone by the other direction of ours.
    std::string back = expected[i];
    if (c.scramble) {
      UnscrambleRequestBody(back.data(), 0, back.size(), c.keys->first, c.keys->second);
    } else {
      ScrambleResponseBody(back.data(), 0, back.size(), c.keys->first, c.keys->second);
    }
    EXPECT_EQ(ToHex(back), ToHex(c.body)) << label;
  }
}

}  // namespace
