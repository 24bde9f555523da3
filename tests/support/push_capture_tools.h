#pragma once
// Installed tools that read our pushes back as a phone or an analyser would: wbxml2xml for the
// WBXML bodies, text2pcap and tshark for push PDUs sent from UDP 9200 to 2948.
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/tshark_mms.h"

inline constexpr const char* kWbxml2XmlTool = "/usr/bin/wbxml2xml";
inline constexpr const char* kXmllintTool = "/usr/bin/xmllint";

// Fails the test (fatally) when `tool` is not installed, naming the package that brings it.
void RequireTool(const char* tool, const char* package);


// Runs of installed tools whose output and work files are kept in one folder.
class ToolRuns {
 public:
  explicit ToolRuns(const TempDir& folder) : folder_(folder) {}

  // The tool's output and errors; `status` its exit status. Fails the test when it cannot
  // start or does not end within two minutes.
  std::string Run(const std::string& program, const std::vector<std::string>& arguments, int* status);

  // The document wbxml2xml makes of `wbxml` (`options` before the files, e.g. {"-l", "OTA"}):
  // from its `root` element on when a root is given, else the whole output file.
  std::string DecodeWbxml(const std::string& wbxml, const std::vector<std::string>& options,
                          const std::string& root = "");

  // One capture of `pdus` (octets) as pushes from UDP 9200 to 2948, read by tshark with these
  // `fields`: tshark's lines that hold a field separator '|', in PDU order. `log` gets
  // tshark's whole output (or text2pcap's where that failed).
  std::vector<std::string> TsharkPushFields(const std::vector<std::string>& pdus,
                                            const std::vector<std::string>& fields, std::string* log);

 private:
  const TempDir& folder_;
  int runs_ = 0;
};
