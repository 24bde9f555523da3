/*
 * Runs installed decoders on pushes and returns what they print, for tests to compare. DecodeWbxml
 * and TsharkPushFields write their input into the shared folder and go through Run, which starts
 * the tool, waits for it and reads its log. Failures are recorded as test expectations, so the
 * calling test goes on with whatever text there is.
 */
#include "tests/support/push_capture_tools.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "tests/support/child_process.h"

namespace {
constexpr int kToolWaitMs = 120000;
}

// The fatal assertion returns from this function alone; a caller that must not go on has to check
// HasFatalFailure itself.
void RequireTool(const char* tool, const char* package) {
  ASSERT_EQ(access(tool, X_OK), 0) << tool << " is missing: run scripts/setup (package " << package << ")";
}


std::string ToolRuns::Run(const std::string& program, const std::vector<std::string>& arguments, int* status) {
  // The counter also numbers the documents of DecodeWbxml, so names do not collide: a first decode
  // writes doc-1.wbxml and logs to tool-2.log.
  const std::string log = folder_.File("tool-" + std::to_string(++runs_) + ".log");
  ChildProcess child;
  EXPECT_TRUE(child.Start(program, arguments, {}, log)) << program;
  EXPECT_TRUE(child.Wait(kToolWaitMs, status)) << program << " did not end";
  return ReadTextFile(log);
}

std::string ToolRuns::DecodeWbxml(const std::string& wbxml, const std::vector<std::string>& options,
                                  const std::string& root) {
  const std::string in = folder_.File("doc-" + std::to_string(++runs_) + ".wbxml");
  const std::string out = in + ".xml";
  EXPECT_TRUE(WriteTextFile(in, wbxml));
  std::vector<std::string> arguments = options;
  for (const char* a : {"-m", "0", "-o"}) arguments.push_back(a);
  arguments.push_back(out);
  arguments.push_back(in);
  // Starts as a failure, so a status that was never filled in does not pass for success.
  int status = -1;
  const std::string log = Run(kWbxml2XmlTool, arguments, &status);
  EXPECT_EQ(status, 0) << log;
  const std::string xml = ReadTextFile(out);
  if (root.empty()) return xml;
  // Cuts what precedes the root element, such as the XML declaration.
  const size_t at = xml.find("<" + root);
  EXPECT_NE(at, std::string::npos) << xml << log;
  return at == std::string::npos ? xml : xml.substr(at);
}

std::vector<std::string> ToolRuns::TsharkPushFields(const std::vector<std::string>& pdus,
                                                    const std::vector<std::string>& fields, std::string* log) {
  std::vector<std::string> lines;
  // Fixed names: each call overwrites the capture of the one before.
  const std::string text = folder_.File("pdu.txt");
  const std::string pcap = folder_.File("pdu.pcap");
  EXPECT_TRUE(WriteTextFile(text, Text2PcapDump(pdus)));
  int status = -1;
  *log = Run(kText2PcapTool, {"-q", "-u", "9200,2948", text, pcap}, &status);
  EXPECT_EQ(status, 0) << *log;
  if (status != 0) return lines;
  std::vector<std::string> arguments = {"-r", pcap, "-T", "fields", "-E", "separator=|"};
  for (const std::string& field : fields) {
    arguments.push_back("-e");
    arguments.push_back(field);
  }
  *log = Run(kTsharkTool, arguments, &status);
  EXPECT_EQ(status, 0) << *log;
  if (status != 0) return lines;
  size_t start = 0;
  while (start < log->size()) {
    const size_t end = log->find('\n', start);
    const std::string line = log->substr(start, end == std::string::npos ? std::string::npos : end - start);
    // The log mixes tshark's messages with its records, and the separator tells them apart. "a|b",
    // "note", "c|d" gives two lines. A single field prints no separator, so callers need at least
    // two.
    if (line.find('|') != std::string::npos) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}



