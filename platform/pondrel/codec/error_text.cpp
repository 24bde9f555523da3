// SMPP 3.4 command status names with their meanings, and the engine's own result codes.
//
// Subtle: the code arrives as an int; a wire status above 0x7FFFFFFF is negative there, so
// the unknown text prints the code's 32-bit pattern, never a sign.
#include "platform/pondrel/codec/error_text.h"

#include <cstdint>
#include <cstdio>

namespace pondrel {
namespace {

struct StatusName {
  uint32_t code;
  const char* text;
};

constexpr StatusName kStatusNames[] = {
    {0x00, "ESME_ROK (No error)"},
    {0x01, "ESME_RINVMSGLEN (Message length is invalid)"},
    {0x02, "ESME_RINVCMDLEN (Command length is invalid)"},
    {0x03, "ESME_RINVCMDID (Invalid command ID)"},
    {0x04, "ESME_RINVBNDSTS (Incorrect bind status for given command)"},
    {0x05, "ESME_RALYBND (ESME already in bound state)"},
    {0x06, "ESME_RINVPRTFLG (Invalid priority flag)"},
    {0x07, "ESME_RINVREGDLVFLG (Invalid registered delivery flag)"},
    {0x08, "ESME_RSYSERR (System error)"},
    {0x0A, "ESME_RINVSRCADR (Invalid source address)"},
    {0x0B, "ESME_RINVDSTADR (Invalid destination address)"},
    {0x0C, "ESME_RINVMSGID (Message ID is invalid)"},
    {0x0D, "ESME_RBINDFAIL (Bind failed)"},
    {0x0E, "ESME_RINVPASWD (Invalid password)"},
    {0x0F, "ESME_RINVSYSID (Invalid system ID)"},
    {0x11, "ESME_RCANCELFAIL (Cancel SM failed)"},
    {0x13, "ESME_RREPLACEFAIL (Replace SM failed)"},
    {0x14, "ESME_RMSGQFUL (Message queue full)"},
    {0x15, "ESME_RINVSERTYP (Invalid service type)"},
    {0x33, "ESME_RINVNUMDESTS (Invalid number of destinations)"},
    {0x34, "ESME_RINVDLNAME (Invalid distribution list name)"},
    {0x40, "ESME_RINVDESTFLAG (Destination flag is invalid)"},
    {0x42, "ESME_RINVSUBREP (Invalid submit with replace request)"},
    {0x43, "ESME_RINVESMCLASS (Invalid esm_class field data)"},
    {0x44, "ESME_RCNTSUBDL (Cannot submit to distribution list)"},
    {0x45, "ESME_RSUBMITFAIL (submit_sm or submit_multi failed)"},
    {0x48, "ESME_RINVSRCTON (Invalid source address TON)"},
    {0x49, "ESME_RINVSRCNPI (Invalid source address NPI)"},
    {0x50, "ESME_RINVDSTTON (Invalid destination address TON)"},
    {0x51, "ESME_RINVDSTNPI (Invalid destination address NPI)"},
    {0x53, "ESME_RINVSYSTYP (Invalid system_type field)"},
    {0x54, "ESME_RINVREPFLAG (Invalid replace_if_present flag)"},
    {0x55, "ESME_RINVNUMMSGS (Invalid number of messages)"},
    {0x58, "ESME_RTHROTTLED (Throttling error, message rate exceeded)"},
    {0x61, "ESME_RINVSCHED (Invalid scheduled delivery time)"},
    {0x62, "ESME_RINVEXPIRY (Invalid message validity period)"},
    {0x63, "ESME_RINVDFTMSGID (Predefined message invalid or not found)"},
    {0x64, "ESME_RX_T_APPN (ESME receiver temporary application error)"},
    {0x65, "ESME_RX_P_APPN (ESME receiver permanent application error)"},
    {0x66, "ESME_RX_R_APPN (ESME receiver reject message error)"},
    {0x67, "ESME_RQUERYFAIL (query_sm request failed)"},
    {0xC0, "ESME_RINVOPTPARSTREAM (Error in the optional part of the PDU body)"},
    {0xC1, "ESME_ROPTPARNOTALLWD (Optional parameter not allowed)"},
    {0xC2, "ESME_RINVPARLEN (Invalid parameter length)"},
    {0xC3, "ESME_RMISSINGOPTPARAM (Expected optional parameter missing)"},
    {0xC4, "ESME_RINVOPTPARAMVAL (Invalid optional parameter value)"},
    {0xFE, "ESME_RDELIVERYFAILURE (Delivery failure)"},
    {0xFF, "ESME_RUNKNOWNERR (Unknown error)"},
};

}  // namespace

std::string SmppStatusText(int code) {
  switch (code) {
    case -1: return "SMPP response time-out";
    case -2: return "SMPP link broken";
    case -3: return "Message cannot be encoded for SMPP";
    default: break;
  }
  uint32_t status = static_cast<uint32_t>(code);
  for (const StatusName& entry : kStatusNames) {
    if (entry.code == status) return entry.text;
  }
  char text[40];
  std::snprintf(text, sizeof text, "Unknown SMPP error 0x%08X", status);
  return text;
}

}  // namespace pondrel
