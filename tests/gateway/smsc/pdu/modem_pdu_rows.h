// The SMS-SUBMIT rows that the PDU builder tests share: each with the PDU expected octet by
// octet (worked out by hand from TS 23.040) and what an independent decoder must read back.
// All are built with [TOLLAN] "TestZeroMR" on, so TP-MR is 00.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gateway/smsc/pdu/modem_pdu.h"

struct SubmitRow {
  std::string name;
  // The request.
  std::string destination = "+123";
  std::string smsc;
  bool omitSmsc = true;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string userData = "abc";
  bool udhi = false;
  unsigned flags = 0;
  bool textMode = true;
  std::string validity;
  // Expected.
  std::string pdu;
  unsigned tpduLength = 0;
  // What an independent decoder reads.
  std::string phone = "123";  // without "+"
  int vpOctet = -1;           // -1: no validity period
  std::string text = "abc";   // decoded text; empty where the data is not text
  int concatTotal = 0;        // from the UDH; 0 without one

  SubmitPduRequest Request() const {
    SubmitPduRequest r;
    r.destination = destination;
    r.smsc = smsc;
    r.omitSmsc = omitSmsc;
    r.pid = pid;
    r.dcs = dcs;
    r.userData = userData;
    r.udhi = udhi;
    r.flags = flags;
    r.textMode = textMode;
    r.validity = validity;
    return r;
  }
};

// "abc" as packed septets: 61 F1 18. Destination +123: 03 91 21 F3.
inline std::vector<SubmitRow> SubmitRows() {
  auto validityRow = [](std::string validity, const char* vp, int octet) {
    SubmitRow row;
    row.name = "validity " + validity;
    row.validity = validity;
    row.pdu = std::string("11") + "00" + "039121F3" + "0000" + vp + "03" + "61F118";
    row.tpduLength = 13;
    row.vpOctet = octet;
    return row;
  };
  std::vector<SubmitRow> rows;
  {
    SubmitRow row;  // 01 SMS-SUBMIT, MR 00, DA, PID 00, DCS 00, UDL 03, UD
    row.name = "plain text to +123";
    row.pdu = "0100039121F300000361F118";
    row.tpduLength = 12;
    rows.push_back(row);
  }
  {
    SubmitRow row;  // SMSC 00 (the modem's own), DA 00 (empty)
    row.name = "empty destination and SMSC";
    row.destination = "";
    row.omitSmsc = false;
    row.pdu = "00" "01" "00" "00" "00" "00" "03" "61F118";
    row.tpduLength = 9;
    row.phone = "";
    rows.push_back(row);
  }
  {
    SubmitRow row;  // SMSC: 07 octets follow, type 91, 44 77 58 10 06 50
    row.name = "SMSC +447785016005";
    row.smsc = "+447785016005";
    row.omitSmsc = false;
    row.pdu = "0791447758100650" "0100039121F300000361F118";
    row.tpduLength = 12;
    rows.push_back(row);
  }
  rows.push_back(validityRow("2d", "A8", 0xA8));    // 2 + 166, TP-VPF relative (10)
  rows.push_back(validityRow("30d", "C4", 0xC4));   // 30 + 166
  rows.push_back(validityRow("90d", "C4", 0xC4));   // held at 30 days
  rows.push_back(validityRow("12h", "8F", 0x8F));   // (12 - 12) * 2 + 143
  rows.push_back(validityRow("24h", "A7", 0xA7));   // (24 - 12) * 2 + 143
  rows.push_back(validityRow("11h", "84", 0x84));   // (660 + 4) / 5 = 132
  rows.push_back(validityRow("60m", "0C", 0x0C));   // (60 + 4) / 5 = 12
  rows.push_back(validityRow("48h", "A8", 0xA8));   // 2 days, not 23 weeks
  rows.push_back(validityRow("2000m", "A8", 0xA8)); // 34 hours, then 2 days
  for (const char* none : {"0d", "2x"}) {
    SubmitRow row;
    row.name = std::string("no validity for ") + none;
    row.validity = none;
    row.pdu = "0100039121F300000361F118";
    row.tpduLength = 12;
    rows.push_back(row);
  }
  {
    SubmitRow row;  // 01 + 80 (TP-RP)
    row.name = "reply path";
    row.flags = kSubmitFlagReplyPath;
    row.pdu = "8100039121F300000361F118";
    row.tpduLength = 12;
    rows.push_back(row);
  }
  {
    SubmitRow row;  // 01 + 20 (TP-SRR)
    row.name = "status report";
    row.flags = kSubmitFlagStatusReport;
    row.pdu = "2100039121F300000361F118";
    row.tpduLength = 12;
    rows.push_back(row);
  }
  {
    SubmitRow row;  // 01 + 40 (TP-UDHI); header 05 00 03 A7 02 01 is 6 octets, 6 mod 7 > 1: one 00
    row.name = "header alone, 7-bit";
    row.textMode = false;
    row.udhi = true;
    row.userData = "050003A70201";
    row.pdu = "4100039121F30000" "08" "050003A7020100";
    row.tpduLength = 16;
    row.text = "";
    row.concatTotal = 2;
    rows.push_back(row);
  }
  {
    SubmitRow row;  // "abcdefg" packed: 7 octets whose last (41) holds a blank as filler
    row.name = "blank filler of seven septets";
    row.textMode = false;
    row.userData = "61F1985C369F41";
    row.pdu = "0100039121F30000" "07" "61F1985C369F01";
    row.tpduLength = 16;
    row.text = "abcdefg";
    rows.push_back(row);
  }
  {
    SubmitRow row;  // UCS-2: UDL is the octet count
    row.name = "UCS-2";
    row.textMode = false;
    row.dcs = 0x08;
    row.userData = "00610062";
    row.pdu = "0100039121F30008" "04" "00610062";
    row.tpduLength = 13;
    row.text = "ab";
    rows.push_back(row);
  }
  {
    SubmitRow row;  // text mode, 8-bit DCS: the bytes as hex
    row.name = "text mode, 8-bit";
    row.dcs = 0x04;
    row.pdu = "0100039121F30004" "03" "616263";
    row.tpduLength = 12;
    rows.push_back(row);
  }
  return rows;
}
