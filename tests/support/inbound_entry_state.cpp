// The inbound entry's counters, logs and events for a test.
#include "tests/support/inbound_entry_state.h"

#include "foundation/activity_logs.h"
#include "foundation/gateway_settings_types.h"
#include "foundation/statistics.h"
#include "platform/events/events.h"

void OpenInboundEntryState() {
  InitStatistics();
  g_Gateway.inboundSmsEvent = CreateUnnamedEvent();
  g_Gateway.inboundReceiptEvent = CreateUnnamedEvent();
}

void CloseInboundEntryState() {
  CloseStatCounters();
  CloseSMSInLog();
  CloseSMSOutLog();
  CloseUserSMSLog();
  CloseEventHandle(g_Gateway.inboundSmsEvent);
  CloseEventHandle(g_Gateway.inboundReceiptEvent);
  g_Gateway.inboundSmsEvent = nullptr;
  g_Gateway.inboundReceiptEvent = nullptr;
}
