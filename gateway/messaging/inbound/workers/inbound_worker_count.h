// How many pairs of inbound workers run: the scan loop spreads over them, start-up starts them.
#pragma once

// "2WaySMSThreadCount"; when empty 10 with [2Way-Keywords] "Keyword1" set, else 0.
unsigned InboundWorkerPairCount();
