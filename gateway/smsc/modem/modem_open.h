// Opening a GSM modem connection's device: an IP modem ("IPModem - " names, modem_ip.cpp), or
// a serial device at the first usual speed that answers, with the speed hammer and one hard
// reset when none does.
#pragma once

#include <string_view>

#include "gateway/smsc/modem/modem_port.h"

// Opens the connection's modem; an invalid port on failure (the debug log says why).
ModemPort OpenDevice(std::string_view connectionName, const ModemSession& session);
// Drives a modem that answers at no speed back into command state: every usual speed, then
// one hard reset and a second pass; true when it answered.
bool HammerNonResponsiveModem(std::string_view portName, const ModemSession& session);
// True when the modem answers OK at that speed ("Initialised modem at %u bps").
bool TestModemSpeed(ModemPort& port, unsigned bitsPerSecond, const ModemSession& session);
