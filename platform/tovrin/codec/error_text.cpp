// The CIMD2 error codes as the protocol numbers them, and the engine's own.
#include "platform/tovrin/codec/error_text.h"

namespace tovrin {
namespace {

// One row of the lookup: a code and its text, a string literal that stays valid for the whole run.
struct CodeText {
  int code;
  const char* text;
};

// Each text repeats its code as a prefix, so a changed code has to be changed in both places. The
// prefix is also all that tells 400, 500 and 600 apart. Rows are found by value, so gaps such as
// 317 are allowed and the order matters only if a code were listed twice, when the earlier row
// would win.
constexpr CodeText kTexts[] = {
    {kTransportFailure, "-1: transport failure"},
    {kNoResponse, "-2: no response from SMS centre"},
    {kLinkNotOpen, "-3: link not open"},
    {0, "0: no error"},
    {1, "1: unexpected operation"},
    {2, "2: syntax error"},
    {3, "3: unsupported parameter error"},
    {4, "4: connection to message center lost"},
    {5, "5: no response from message center"},
    {6, "6: general system error"},
    {7, "7: cannot find information"},
    {8, "8: parameter formatting error"},
    {9, "9: requested operation failed"},
    {10, "10: temporary congestion error"},
    {100, "100: invalid login"},
    {101, "101: incorrect access type"},
    {102, "102: too many users with this login id"},
    {103, "103: login refused by message center"},
    {104, "104: invalid window size"},
    {105, "105: windowing disabled"},
    {106, "106: virtual SMS center-based barring"},
    {107, "107: invalid subaddr"},
    {108, "108: alias account, login refused"},
    {300, "300: incorrect destination address"},
    {301, "301: incorrect number of destination addresses"},
    {302, "302: syntax error in user data parameter"},
    {303, "303: incorrect bin/head/normal user data parameter combination"},
    {304, "304: incorrect data coding scheme parameter usage"},
    {305, "305: incorrect validity period parameters usage"},
    {306, "306: incorrect originator address usage"},
    {307, "307: incorrect PID parameter usage"},
    {308, "308: incorrect first delivery parameter usage"},
    {309, "309: incorrect reply path usage"},
    {310, "310: incorrect status report request parameter usage"},
    {311, "311: incorrect cancel enabled parameter usage"},
    {312, "312: incorrect priority parameter usage"},
    {313, "313: incorrect tariff class parameter usage"},
    {314, "314: incorrect service description parameter usage"},
    {315, "315: incorrect transport type parameter usage"},
    {316, "316: incorrect message type parameter usage"},
    {318, "318: incorrect MMs parameter usage"},
    {319, "319: incorrect operation timer parameter usage"},
    {320, "320: incorrect dialogue ID parameter usage"},
    {321, "321: incorrect alpha originator address usage"},
    {322, "322: invalid data for alpha numeric originator"},
    {400, "400: incorrect address parameter usage"},
    {500, "500: incorrect address parameter usage"},
    {600, "600: incorrect address parameter usage"},
};

}  // namespace

// Returns the row's own literal and never null, so callers must not free or change it. 105 gives
// "105: windowing disabled".
const char* ErrorText(int code) {
  for (const CodeText& entry : kTexts) {
    if (entry.code == code) return entry.text;
  }
  // ResultOf in client_calls.cpp passes on codes of up to four digits from the center, so numbers
  // without a row, such as 317, can arrive here. This text does not contain the number; a caller
  // that wants it shown must add it.
  return "unknown CIMD error";
}

}  // namespace tovrin
