// Inbound workers: received messages (mode 1), receipts (mode 2) and 2-way commands (0).
#pragma once

#include <cstdint>

void ThreadProcessInboundSMS(void* argument);  // argument: the mode as an intptr_t
