// Reading MMS PDUs with Debian's tshark in tests: the PDUs wrapped as WSP pushes in
// text2pcap's hex form, and the MMS fields of "tshark -V -O mmse" read back per frame.
#pragma once

#include <map>
#include <string>
#include <vector>

struct TsharkFrame {
  std::map<std::string, std::string> fields;  // "    Label: value" lines of the MMS tree
  std::vector<std::string> partTypes;         // from "Part: n, content-type: x"
  bool malformed = false;
};

// The frames of tshark's verbose text.
std::vector<TsharkFrame> TsharkFrames(const std::string& text);

// Each PDU as a connectionless WSP push (transaction 01, push 06, one header octet: the
// content type application/vnd.wap.mms-message) in text2pcap's hex form, one frame each.
std::string HexDumpOfPushes(const std::vector<std::string>& pdus);
