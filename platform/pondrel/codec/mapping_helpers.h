// Small text helpers shared by the submit, receive and option mapping files.
//
// Subtle: CleanParameterValue is what keeps a peer's value from adding an item to the
// ";"-separated extra parameters or a line to a file or log: use it for every such value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pondrel::mapping {

constexpr uint8_t kEsmUdhIndicator = 0x40;
constexpr uint8_t kEsmReplyPath = 0x80;

constexpr uint16_t kTagSourcePort = 0x020A;
constexpr uint16_t kTagDestinationPort = 0x020B;
constexpr uint16_t kTagSarMsgRefNum = 0x020C;
constexpr uint16_t kTagSarTotalSegments = 0x020E;
constexpr uint16_t kTagSarSegmentSeqnum = 0x020F;
constexpr uint16_t kTagMessagePayload = 0x0424;
constexpr uint16_t kTagMessageState = 0x0427;
constexpr uint16_t kTagReceiptedMessageId = 0x001E;
constexpr uint16_t kTagScInterfaceVersion = 0x0210;

// UDH information elements that have TLV counterparts.
constexpr uint8_t kIeConcat8 = 0x00;
constexpr uint8_t kIePorts8 = 0x04;
constexpr uint8_t kIePorts16 = 0x05;
constexpr uint8_t kIeConcat16 = 0x08;

char LowerAscii(char c);
bool EqualsIgnoringCase(std::string_view a, std::string_view b);
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix);
// Without blanks, tabs, CR and LF at either end.
std::string_view Trim(std::string_view text);
// ";" becomes ",", CR and LF "\r" and "\n", other control bytes "?".
std::string CleanParameterValue(std::string_view value);
// C-octet string content: up to the first zero.
std::string_view UpToTerminator(std::string_view value);

}  // namespace pondrel::mapping
