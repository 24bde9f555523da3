// The UCP operations the engine speaks, declared once: each operation's fields in wire
// order and the fields of its results. The encoder, decoder and dump all come from here.
//
// Subtle: the 5x operations share one 33-field layout; 51, 52 and 53 differ only in which
// fields they use, so they point at the same list.
#include <string_view>

#include "platform/brenta/codec/frame.h"

namespace brenta {
namespace {

constexpr const char* kAlertFields[] = {"AdC", "PID"};
constexpr const char* kShortMessageFields[] = {
    "AdC",  "OAdC", "AC",    "NRq",  "NAdC", "NT",    "NPID", "LRq",  "LRAd", "LPID", "DD",
    "DDT",  "VP",   "RPID",  "SCTS", "Dst",  "Rsn",   "DSCTS", "MT",  "NB",   "Msg",  "MMS",
    "PR",   "DCs",  "MCLs",  "RPI",  "CPg",  "RPLy",  "OTOA", "HPLMN", "XSer", "RES4", "RES5"};
constexpr const char* kSessionFields[] = {"OAdC", "OTON", "ONPI", "STYP", "PWD",  "NPWD",
                                          "VERS", "LAdC", "LTON", "LNPI", "OPID", "RES1"};

constexpr const char* kAckFields[] = {"ACK", "SM"};
constexpr const char* kShortMessageAckFields[] = {"ACK", "MVP", "SM"};
constexpr const char* kNackFields[] = {"NACK", "EC", "SM"};

constexpr OperationForm kOperations[] = {
    {kOpAlert, "Alert", kAlertFields, kAckFields, kNackFields},
    {kOpSubmit, "Submit short message", kShortMessageFields, kShortMessageAckFields, kNackFields},
    {kOpDeliver, "Delivery short message", kShortMessageFields, kShortMessageAckFields, kNackFields},
    {kOpNotification, "Delivery notification", kShortMessageFields, kShortMessageAckFields, kNackFields},
    {kOpSession, "Session management", kSessionFields, kAckFields, kNackFields},
};

}  // namespace

const OperationForm* FindOperation(int op) {
  for (const OperationForm& form : kOperations) {
    if (form.op == op) return &form;
  }
  return nullptr;
}

std::span<const char* const> FieldNames(const OperationForm& form, bool result, std::string_view firstField) {
  if (!result) return form.operation;
  return firstField == "N" ? form.nack : form.ack;
}

}  // namespace brenta
