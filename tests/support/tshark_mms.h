// Reading MMS PDUs with Debian's tshark in tests: the PDUs wrapped as WSP pushes in
// text2pcap's hex form, and the MMS fields of "tshark -V -O mmse" read back per frame.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_support.h"

inline constexpr const char* kText2PcapTool = "/usr/bin/text2pcap";
inline constexpr const char* kTsharkTool = "/usr/bin/tshark";

struct TsharkFrame {
  std::map<std::string, std::string> fields;  // "    Label: value" lines of the MMS tree
  std::vector<std::string> partTypes;         // from "Part: n, content-type: x"
  bool malformed = false;                     // a "Malformed" line, other than one naming tolerated
};

// The frames of tshark's verbose text. A "Malformed" line that holds toleratedMalformed (when
// not empty) does not mark its frame.
std::vector<TsharkFrame> TsharkFrames(const std::string& text, const std::string& toleratedMalformed = "");

// text2pcap's hex dump input: each packet as lines of an offset and up to 16 octets.
std::string Text2PcapDump(const std::vector<std::string>& packets);


// The MMS PDUs, each as a WSP push from UDP 9200 to 2948, in one capture <stem>.pcap in dir,
// and tshark's verbose view of it (the test fails where text2pcap or tshark does).
std::string TsharkMmsView(const TempDir& dir, const std::string& stem, const std::vector<std::string>& pdus);

// Raw WSP datagrams (each from UDP 9200 to 2948) in one capture <stem>.pcap in dir, and
// tshark's verbose view of the named protocols ("wsp,wbxml").
std::string TsharkDatagramView(const TempDir& dir, const std::string& stem, const std::vector<std::string>& datagrams,
                               const std::string& protocols);
