// The modem an MM1 route's worker holds between batches, as the worker and its settlement see it;
// the MM1 transport (mm1/mm1_out_transport.cpp) allocates the modem and carries these out.
#pragma once

#include "relay/vasp/vasp_worker_state.h"

// The worker's modem handling. Mm1ModemMayBeKept: the worker holds no modem, or nobody else
// asks for it (the worker may then wait for work). GiveBackMm1Modem: when a modem is held,
// hangs up the dial-up connection (debug lines marked "(<mark>)") and releases the modem.
// ReleaseMm1Modem, at the worker's end: the modem given back and any dial-up hung up.
bool Mm1ModemMayBeKept(VaspWorkerState& worker);
void GiveBackMm1Modem(VaspWorkerState& worker, const char* mark);
void ReleaseMm1Modem(VaspWorkerState& worker);
