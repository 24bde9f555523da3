// The gateway's start-up warnings about its settings file: what the start-up check of
// TOLLAN.INI finds, each configured connection whose name is of no kind the gateway knows,
// and a web port open to every request. Warnings only: the gateway starts with what it reads,
// as it would without them.
#pragma once

#include <string>
#include <vector>

// The sentence naming "Modem<number>=name" as a connection of no kind the gateway knows and
// no modem device; empty for a connection the gateway can run.
std::string UnknownConnectionKindMistake(unsigned number, const std::string& name);
// The section of the one connection no Modem<n> entry names: the SDK link's, read while
// SDKLinkEnabled is on.
std::string SdkLinkConnectionSection();
// The sentence naming a web port without logins ("WebAuth" off) as an open door; empty when
// it asks for them.
std::string OpenWebDoorWarning(bool webAuth);

// One sentence per mistake, in file order, then the connections and the web port.
std::vector<std::string> FindGatewaySettingsMistakes();
// Each of them as a warning in the event log.
void ReportGatewaySettingsMistakes();
