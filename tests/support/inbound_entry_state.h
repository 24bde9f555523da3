// What ProcessInboundSMS needs besides its data folder, opened for a test and closed again:
// the statistics counters, the SMS logs and the two inbound events.
//
// Subtle: the counters live under the data folder, so open only after the test has pointed
// the program at its own; the close also clears the events in g_Gateway, so no later test
// sets a closed handle.
#pragma once

void OpenInboundEntryState();
void CloseInboundEntryState();
