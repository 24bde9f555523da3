// What start-up, the main loop and shutdown share inside the program.
#pragma once

#include <string>

// Claims the gateway's shared block: 0 when claimed, else the exit status after printing
// why (already active, or the block could not be created or mapped).
int ClaimGatewaySharedBlock();
// Unmaps the block and removes its name (orderly shutdown).
void ReleaseGatewaySharedBlock();
// The current text of "ConfigurationUpdateTriggerRestart".
std::string ReadRestartTrigger();
// Reads "ConfigurationUpdateTriggerRestart" and keeps it as the start value.
void RememberRestartTrigger();
