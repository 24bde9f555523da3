// Testing a modem and bringing it back, from the lightest step to the heaviest: the modem
// test (with its wake-up), power-up and the wait for the network, and the hard reset by the
// command the modem takes (the speed hammer of a silent serial port is modem_open.h).
//
// Subtle: every reply here is read in reply mode with the connection's session, so a message
// the modem pushes in the middle of a test is still taken in and acknowledged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/smsc/modem/modem_port.h"

// Sends command + CR and reads the reply (reply mode) for the seconds; false when the send
// failed. read supplies the acknowledgement and new-message hooks.
bool ModemCommand(const ModemPort& port, const ModemSession& session, std::string_view command, unsigned seconds,
                  std::string* reply, ModemRead read = {});
// Sends ESC, CR and "AT" (each logged under tag) and reads up to ten one-second replies: ends
// a message input the modem may still be waiting in.
void ModemResync(const ModemPort& port, const ModemSession& session, const char* tag, const char* finalCommand = "AT");
// Reads and logs up to count replies of one second each under tag.
void DrainModemReplies(const ModemPort& port, const ModemSession& session, const char* tag, int count);

struct ModemTestRequest {
  bool fullTest = false;
  bool skipListing = false;       // text-mode modems: no AT+CMGL test
  bool failUnregistered = false;  // "ResetAfterUnreg"
  int64_t* receiveActivity = nullptr;
  bool* newMessage = nullptr;
};
// True when the modem passed.
bool ModemTest(const ModemPort& port, const ModemSession& session, const ModemTestRequest& request);
// True when the modem was off and has been powered up.
bool ModemPowerUp(const ModemPort& port, const ModemSession& session);
// True when the modem is registered and its SIM store answers.
bool ModemWaitForPowerUp(const ModemPort& port, const ModemSession& session);
// True when a reset command was accepted.
bool ModemHardReset(const ModemPort& port, const ModemSession& session);
