// Reading MMS PDUs with tshark in tests.
#include "tests/support/tshark_mms.h"

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

std::vector<TsharkFrame> TsharkFrames(const std::string& text, const std::string& toleratedMalformed) {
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
    if (line.find("Malformed") != std::string::npos &&
        (toleratedMalformed.empty() || line.find(toleratedMalformed) == std::string::npos)) {
      frames.back().malformed = true;
    }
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

std::string Text2PcapDump(const std::vector<std::string>& packets) {
  std::string dump;
  for (const std::string& octets : packets) {
    for (size_t i = 0; i < octets.size(); ++i) {
      char item[32];
      if (i % 16 == 0) {
        std::snprintf(item, sizeof item, "%s%06zx", i == 0 ? "" : "\n", i);
        dump += item;
      }
      std::snprintf(item, sizeof item, " %02x", static_cast<unsigned char>(octets[i]));
      dump += item;
    }
    dump += "\n";
  }
  return dump;
}

std::string TsharkMmsView(const TempDir& dir, const std::string& stem, const std::vector<std::string>& pdus) {
  std::vector<std::string> pushes;
  for (const std::string& pdu : pdus) pushes.push_back(std::string("\x01\x06\x01\xBE", 4) + pdu);
  EXPECT_TRUE(WriteTextFile(dir.File(stem + ".txt"), Text2PcapDump(pushes)));
  int status = -1;
  RunAndCapture({kText2PcapTool, "-q", "-u", "9200,2948", dir.File(stem + ".txt"), dir.File(stem + ".pcap")}, &status);
  EXPECT_EQ(status, 0);
  const std::string shown = RunAndCapture({kTsharkTool, "-n", "-r", dir.File(stem + ".pcap"), "-V", "-O", "mmse"}, &status);
  EXPECT_EQ(status, 0);
  return shown;
}

std::string TsharkDatagramView(const TempDir& dir, const std::string& stem, const std::vector<std::string>& datagrams,
                               const std::string& protocols) {
  EXPECT_TRUE(WriteTextFile(dir.File(stem + ".txt"), Text2PcapDump(datagrams)));
  int status = -1;
  RunAndCapture({kText2PcapTool, "-q", "-u", "9200,2948", dir.File(stem + ".txt"), dir.File(stem + ".pcap")}, &status);
  EXPECT_EQ(status, 0);
  const std::string shown =
      RunAndCapture({kTsharkTool, "-n", "-r", dir.File(stem + ".pcap"), "-V", "-O", protocols}, &status);
  EXPECT_EQ(status, 0);
  return shown;
}
