// Received texts handed in over HTTP, into the messaging core.
#include "gateway/messaging/inbound/received_text.h"

#include "foundation/accounting/accounting.h"
#include "foundation/base/debug_log.h"
#include "foundation/log/activity_logs.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/inbound_entry.h"

bool DeliverReceivedText(const std::string& connection, const char* tag, ReceivedText& m,
                         const std::string& defaultRecipient, std::string& options) {
  if (m.text.empty()) {
    WriteDebugLog(tag, "Ignoring blank message");
    return true;
  }
  if (m.from.empty()) {
    WriteDebugLog(tag, "Ignoring message with no sender address");
    return true;
  }
  if (m.to.empty()) m.to = defaultRecipient;
  if (EqualsNoCase(m.from, m.to)) {
    WriteDebugLog(tag, "Skipping message sent to self");
    return true;
  }
  const uint8_t dcs = m.binary ? 4 : 0;
  const GatewayOptionsPtr gatewayOptions = GatewayOptionsSnapshot();
  if (gatewayOptions == nullptr || gatewayOptions->accountingExtended) {
    AccountingMessage message{.event = "SMSIN",
                              .recipient = &m.to,
                              .sender = &m.from,
                              .binary = m.binary,
                              .dcs = dcs,
                              .udh = m.udh,
                              .data = m.text};
    if (SMSAccountingCallbackForLink(message, {.smscReceiptId = m.receiptId}, connection) != 0) return true;
  }
  WriteSMSInLog(m.from.c_str(), connection.c_str(), m.to.c_str(), m.binary, 0, dcs, m.udh.c_str(), m.text.c_str(),
                m.receiptId.c_str(), nullptr);
  return ProcessInboundSMS(connection.c_str(), m.from, m.to, m.udh.empty() ? nullptr : m.udh.c_str(), m.text.c_str(),
                           0, dcs, 0, m.binary, nullptr, options, nullptr, nullptr, nullptr);
}

ReceivedHttpSmsIds::ReceivedHttpSmsIds()
    : get_(ModuleEntryAs<Get>(BoundModule::kVeldra, "sqlHttpSmsInGet")),
      add_(ModuleEntryAs<Add>(BoundModule::kVeldra, "sqlHttpSmsInAdd")) {}

bool ReceivedHttpSmsIds::Known(const std::string& connection, const std::string& id) const {
  return get_ != nullptr && get_(connection.c_str(), id.c_str(), 0) != 0;
}

void ReceivedHttpSmsIds::Record(const std::string& connection, const std::string& id) const {
  if (add_ != nullptr) add_(connection.c_str(), id.c_str());
}
