// Queued messages for the script post's tests: m-send-req octets with a multipart body made
// of parts given as WSP octets, and the picture-and-text message most tests post.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/mms_octets.h"

namespace script_post_test {

// One part of a multipart message: its Content-Type value octets (a short integer, or a
// value-length form with parameters), further header octets and its data.
struct Part {
  std::vector<int> type;
  std::vector<int> headers;
  std::string data;
};

inline void AppendUintvar(MmsOctets* out, size_t value) {
  unsigned char bytes[5];
  int n = 0;
  do {
    bytes[n++] = static_cast<unsigned char>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (n > 0) {
    const unsigned char byte = bytes[--n];
    out->push_back(n > 0 ? (byte | 0x80) : byte);
  }
}

inline std::vector<int> Text(std::string_view text) {
  std::vector<int> octets(text.begin(), text.end());
  octets.push_back(0);
  return octets;
}

inline std::vector<int> Join(std::initializer_list<std::vector<int>> pieces) {
  std::vector<int> out;
  for (const auto& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

// A Content-Type value in its value-length form: the media octets and parameters.
inline std::vector<int> TypeWith(std::vector<int> media, std::vector<int> parameters) {
  std::vector<int> inner = Join({media, parameters});
  std::vector<int> out{static_cast<int>(inner.size())};
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

// An m-send-req (or report type) from the sender, with the subject (empty: none) and a
// multipart/mixed body of the parts.
inline MmsOctets Message(const std::vector<Part>& parts, const std::string& subject = "", int type = 0x80,
                         const std::vector<int>& subjectOctets = {}) {
  MmsOctets pdu;
  AppendOctets(&pdu, {0x8C, type, 0x98});
  AppendZeroText(&pdu, "T1");
  const std::string from = "+447700900001/TYPE=PLMN";
  AppendOctets(&pdu, {0x8D, 0x92, 0x89, static_cast<int>(from.size() + 2), 0x80});
  AppendZeroText(&pdu, from);
  AppendOctets(&pdu, {0x97});
  AppendZeroText(&pdu, "+111/TYPE=PLMN");
  if (!subject.empty()) {
    AppendOctets(&pdu, {0x96});
    AppendZeroText(&pdu, subject);
  } else if (!subjectOctets.empty()) {  // an encoded string: value length, charset, text
    pdu.push_back(0x96);
    for (int octet : subjectOctets) pdu.push_back(static_cast<unsigned char>(octet));
  }
  AppendOctets(&pdu, {0x84, 0xA3});
  AppendUintvar(&pdu, parts.size());
  for (const Part& part : parts) {
    const size_t headers = part.type.size() + part.headers.size();
    AppendUintvar(&pdu, headers);
    AppendUintvar(&pdu, part.data.size());
    for (int octet : part.type) pdu.push_back(static_cast<unsigned char>(octet));
    for (int octet : part.headers) pdu.push_back(static_cast<unsigned char>(octet));
    pdu.insert(pdu.end(), part.data.begin(), part.data.end());
  }
  return pdu;
}

// A GIF named by its Name parameter and a text in ISO-8859-1 located as "note.txt".
inline std::vector<Part> PictureAndLatinText() {
  return {
      {TypeWith({0x9D}, Join({{0x85}, Text("pic.gif")})), {}, std::string("GIF89a\x01\x00", 8)},
      {TypeWith({0x83}, {0x81, 0x84}), Join({{0x8E}, Text("note.txt")}), "caf\xE9"},
  };
}

}  // namespace script_post_test
