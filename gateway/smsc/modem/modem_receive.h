// Messages and status reports received from a GSM modem, pushed or polled from its message
// memories: decoding one PDU into what the inbound entry takes and one poll of the memories
// (the message references that tie a status report to the queued message it reports on are
// pdu/modem_refs.h).
//
// Subtle: a message is removed from the modem (AT+CMGD) only once the inbound entry stored
// it; one that could not be stored stays in the modem's memory for a later poll.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/smsc/modem/modem_port.h"

// One received message or report as handed to the inbound entry.
struct ModemInbound {
  std::string sender;
  std::string recipient;
  std::string udh;
  std::string data;  // text, or hex when binary
  uint8_t pid = 0;
  uint8_t dcs = 0;
  bool binary = false;
  unsigned flags = 0;
  std::string receiptId;
  std::string extra;  // "ReceivedSMSC=..." and the like
  std::string scts;   // "%04d%02d%02d%02d%02d%02d" local time, may be empty
};

enum class ModemTakeIn { kStored, kDropped, kNotStored };
// The SMSIN accounting question ([TOLLAN] "AccountingExtended"), the inbound log line and
// ProcessInboundSMS.
ModemTakeIn HandModemMessageOn(const std::string& connectionName, ModemInbound& message);

// Decodes one PDU (SMS-DELIVER or SMS-STATUS-REPORT) and hands it on. True, with the time
// in *lastReceived (FileTime, may be null), only for a fully decoded SMS-DELIVER. *notStored
// (may be null) says whether a message handed on could not be stored.
bool ModemDecodeReceivedPDU(const ModemPort& port, std::string_view connectionName, std::string_view ownNumber,
                            std::string_view pdu, int64_t* lastReceived, bool* notStored = nullptr);

// The connection's "AlphaSenderAddressBug".
bool CheckAlphaSenderAddressBug(std::string_view connectionName);

// The memories the modem offers (from AT+CPMS=? at initialisation).
struct ModemMemories {
  bool sm = true;
  bool me = true;
  bool sr = false;
  bool mt = false;
};

struct ModemPoll {
  unsigned pollNumber = 0;  // this connection's polls from 0
  bool textMode = false;
  ModemMemories offered;
  int64_t* lastReceived = nullptr;
};

// One poll of the modem's message memories; false when a command failed.
bool ModemReceiveMessages(const ModemPort& port, const ModemSession& session, const ModemPoll& poll);
