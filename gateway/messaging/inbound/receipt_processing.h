// Receipt processing workers.
#pragma once

void ThreadProcessInboundReceipts(void* argument);
