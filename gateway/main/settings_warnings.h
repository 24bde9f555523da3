// The gateway's start-up warnings about its settings file: what the start-up check of
// TOLLAN.INI finds, and each configured connection whose name is of no kind the gateway
// knows. Warnings only: the gateway starts with what it reads, as it would without them.
#pragma once

#include <string>
#include <vector>

// One sentence per mistake, in file order, then the connections.
std::vector<std::string> FindGatewaySettingsMistakes();
// Each of them as a warning in the event log.
void ReportGatewaySettingsMistakes();
