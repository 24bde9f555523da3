// pdu/: the submit PDU codec of modems and companion devices (HTTP link), and modem sends' message references.

// Queued messages as the PDUs a modem takes after AT+CMGS in PDU mode: the GSM SMS-SUBMIT
// of TS 23.040 and the submit form of CDMA modems.
//
// Subtle: user data that does not fit one PDU (more than 140 octets or 160 septets) is
// refused with an error rather than written with a length octet that overflows; the
// message then follows the retry rules like any other failed send.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/settings/setting_rows.h"

// [TOLLAN], read at each build of an SMS-SUBMIT PDU.
inline constexpr SettingDecl kTestZeroMRSetting =
    YesNoSetting(kTollanSection, "TestZeroMR", "No", "Modem PDUs carry message reference 0 (for tests).").EachCall();

constexpr unsigned kSubmitFlagReplyPath = 0x01;
constexpr unsigned kSubmitFlagStatusReport = 0x02;

struct SubmitPduRequest {
  std::string_view destination;
  std::string_view smsc;     // empty: "00", the modem's own SMS centre
  bool omitSmsc = false;     // no SMSC field at all
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string_view userData;  // hex (the UDH first), or UTF-8 text in text mode
  bool udhi = false;
  unsigned flags = 0;         // kSubmitFlag*
  bool textMode = false;
  std::string_view validity;  // "2d", "12h", "30m"; empty or unreadable: none
};

struct BuiltPdu {
  std::string pdu;           // upper-case hex
  unsigned tpduLength = 0;   // octets after the SMSC field: the length of "AT+CMGS=%u"
  std::string error;         // why nothing was built
};

// False (with out->error) when the user data does not fit one PDU.
bool BuildSubmitPDU(const SubmitPduRequest& request, BuiltPdu* out);

struct CdmaSubmitRequest {
  std::string_view callback;  // the connection's first "PhoneNumber"; empty: none
  std::string_view destination;
  uint8_t dcs = 0;
  std::string_view udh;   // hex
  std::string_view data;  // hex when binary, else UTF-8 text
  bool binary = false;
};

// out->tpduLength: the octets after the destination field.
bool BuildCDMASubmitPDU(const CdmaSubmitRequest& request, BuiltPdu* out);
