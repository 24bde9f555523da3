// The simulated modem's device opened the way the gateway opens a modem: exclusive, raw at
// 115200 bit/s, with the modem's echo turned off, for the tests that talk to it directly.
#pragma once

#include <string>

#include "gateway/smsc/modem/modem_port.h"
#include "modem_sim.h"

// Starts the simulator and opens its device into *port; false with *error saying why.
bool StartSimulatedModem(modemsim::Simulator& simulator, const ModemSession& session, ModemPort* port,
                         std::string* error);
