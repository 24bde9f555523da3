#pragma once
// Installed tools that read our pushes back as a phone or an analyser would: wbxml2xml for the
// WBXML bodies, text2pcap and tshark for push PDUs sent from UDP 9200 to 2948.
#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

inline constexpr const char* kWbxml2XmlTool = "/usr/bin/wbxml2xml";
inline constexpr const char* kText2PcapTool = "/usr/bin/text2pcap";
inline constexpr const char* kTsharkTool = "/usr/bin/tshark";

// Fails the test (fatally) when `tool` is not installed, naming the package that brings it.
void RequireTool(const char* tool, const char* package);

// text2pcap's hex dump input: each packet as lines of an offset and up to 16 octets.
std::string Text2PcapDump(const std::vector<std::string>& packets);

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

// The octets of a connectionless WSP push carrying an MMS PDU: transaction 01, push 06, one
// header octet, the content type application/vnd.wap.mms-message.
std::string MmsWspPush(const std::string& pdu);

// One frame of tshark's verbose view ("-V -O mmse") of MMS pushes.
struct TsharkMmsFrame {
  std::map<std::string, std::string> fields;  // "    Label: value" lines of the MMS tree
  std::vector<std::string> partTypes;         // from "Part: n, content-type: x"
  bool malformed = false;                     // a "Malformed" line, other than one naming tolerated
};

// The frames of tshark's verbose text. A "Malformed" line that holds toleratedMalformed (when
// not empty) does not mark its frame.
std::vector<TsharkMmsFrame> TsharkMmsFrames(const std::string& text, const std::string& toleratedMalformed = "");

// The MMS PDUs, each as a WSP push from UDP 9200 to 2948, in one capture <stem>.pcap in dir,
// and tshark's verbose view of it (the test fails where text2pcap or tshark does).
std::string TsharkMmsView(const TempDir& dir, const std::string& stem, const std::vector<std::string>& pdus);
