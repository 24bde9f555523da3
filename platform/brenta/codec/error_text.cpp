// The UCP error codes as the EMI protocol numbers them, and the engine's own.
#include "platform/brenta/codec/error_text.h"

namespace brenta {
namespace {

struct CodeText {
  int code;
  const char* text;
};

constexpr CodeText kTexts[] = {
    {kTransportFailure, "-1: transport failure"},
    {kNoResponse, "-2: no response from SMS centre"},
    {kLinkNotOpen, "-3: link not open"},
    {1, "01: checksum error"},
    {2, "02: syntax error"},
    {3, "03: operation not supported by system"},
    {4, "04: operation not allowed"},
    {5, "05: call barring active"},
    {6, "06: AdC invalid"},
    {7, "07: authentication failure"},
    {8, "08: legitimisation code for all calls, failure"},
    {9, "09: GA not valid"},
    {10, "10: repetition not allowed"},
    {11, "11: legitimisation code for repetition, failure"},
    {12, "12: priority call not allowed"},
    {13, "13: legitimisation code for priority call, failure"},
    {14, "14: urgent message not allowed"},
    {15, "15: legitimisation code for urgent message, failure"},
    {16, "16: reverse charging not allowed"},
    {17, "17: legitimisation code for reverse charging, failure"},
    {18, "18: deferred delivery not allowed"},
    {19, "19: new AC not valid"},
    {20, "20: new legitimisation code not valid"},
    {21, "21: standard text not valid"},
    {22, "22: time period not valid"},
    {23, "23: message type not supported by system"},
    {24, "24: message too long"},
    {25, "25: requested standard text not valid"},
    {26, "26: message type not valid for the pager type"},
    {27, "27: message not found in SMSC"},
    {30, "30: subscriber hang-up"},
    {31, "31: fax group not supported"},
    {32, "32: fax message type not supported"},
    {33, "33: address already in list"},
    {34, "34: address not in list"},
    {35, "35: list full, cannot add address to list"},
    {36, "36: RPID already in use"},
    {37, "37: delivery in progress"},
    {38, "38: message forwarded"},
};

}  // namespace

const char* ErrorText(int code) {
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  return "unknown UCP error";
}

}  // namespace brenta
