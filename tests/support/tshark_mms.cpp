// Reading MMS PDUs with tshark in tests.
#include "tests/support/tshark_mms.h"

#include <cstdio>
#include <sstream>

std::vector<TsharkFrame> TsharkFrames(const std::string& text) {
  std::vector<TsharkFrame> frames;
  std::istringstream lines(text);
  std::string line;
  bool inMms = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Frame ", 0) == 0) {
      frames.emplace_back();
      inMms = false;
      continue;
    }
    if (frames.empty()) continue;
    if (line.find("Malformed") != std::string::npos) frames.back().malformed = true;
    const size_t part = line.find("Part: ");
    const size_t type = line.find(", content-type: ");
    if (part != std::string::npos && type != std::string::npos) {
      frames.back().partTypes.push_back(line.substr(type + 16));
      continue;
    }
    if (line.rfind("MMS Message Encapsulation", 0) == 0) {
      inMms = true;
      continue;
    }
    if (!inMms || line.rfind("    ", 0) != 0 || line.rfind("     ", 0) == 0) continue;
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) frames.back().fields.emplace(line.substr(4, colon - 4), line.substr(colon + 2));
  }
  return frames;
}

std::string HexDumpOfPushes(const std::vector<std::string>& pdus) {
  std::string dump;
  for (const std::string& pdu : pdus) {
    const std::string push = std::string("\x01\x06\x01\xBE", 4) + pdu;
    for (size_t at = 0; at < push.size(); at += 16) {
      char offset[24];
      std::snprintf(offset, sizeof offset, "%06zx", at);
      dump += offset;
      for (size_t i = at; i < push.size() && i < at + 16; ++i) {
        char octet[4];
        std::snprintf(octet, sizeof octet, " %02x", static_cast<unsigned char>(push[i]));
        dump += octet;
      }
      dump += "\n";
    }
    dump += "\n";
  }
  return dump;
}

