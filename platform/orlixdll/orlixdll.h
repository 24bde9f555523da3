// The relay's service and account calls that the gateway's pages use: whether the relay is
// installed and running, and the names of its VASP accounts. The relay's own store of
// accounts completes this library; until then the account lists are not available.
//
// Subtle: "running" is the relay's status block existing with its liveness lock held, so a
// relay that crashed (block left behind, lock gone) reads as not running.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes of the relay's status block the gateway reads.
constexpr size_t kRelayBlockWebPortFailed = 2;
constexpr size_t kRelayBlockSmtpPortFailed = 6;
// Byte of the gateway's own status block set while its SMPP server listens.
constexpr size_t kGatewayBlockSmppListening = 3;

// Nonzero when the relay program is in the program folder (or its block exists).
int IsORLIXServiceInstalled();
// Nonzero when the relay runs: its status block exists and its owner holds it.
int IsORLIXServiceActive();
// A byte of the running relay's status block; false when it does not run.
bool ReadRelayStatusByte(size_t index, uint8_t* value);
// A byte of the gateway's own status block; false when it is not published.
bool ReadGatewayStatusByte(size_t index, uint8_t* value);

enum class VaspAccounts { kInbound, kOutbound };
// The names of the relay's VASP accounts in their list order; false when the relay's
// account store is not available to this program.
bool ListVaspAccountNames(VaspAccounts which, std::vector<std::string>* names);
