// The relay's service calls: whether the relay is installed and running, a stop request, its
// status bytes, and the names of its VASP accounts (vasp_accounts.h). The users and aliases
// are in orlix_users.h, the index files in index_files.h.
//
// Subtle: "running" is the relay's status block existing with its liveness lock held, so a
// relay that crashed (block left behind, lock gone) reads as not running.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Bytes of the relay's status block (SARVO_ORLIX_ShMem): 0 a stop request (any process may
// write it), 1/2 the web port listening/failed, 5/6 the SMTP port listening/failed.
constexpr size_t kRelayBlockStopRequest = 0;
constexpr size_t kRelayBlockWebListening = 1;
constexpr size_t kRelayBlockWebPortFailed = 2;
constexpr size_t kRelayBlockSmtpListening = 5;
constexpr size_t kRelayBlockSmtpPortFailed = 6;
// Byte of the gateway's own status block set while its SMPP server listens.
constexpr size_t kGatewayBlockSmppListening = 3;

// Nonzero when the relay program is in the program folder (or its block exists).
int IsORLIXServiceInstalled();
// Nonzero when the relay runs: its status block exists and its owner holds it.
int IsORLIXServiceActive();
// Asks the running relay to stop (byte 0 of its block); nonzero when one was running to ask.
// The argument is kept for the callers' form and not used.
int StopORLIXService(int unused);
// A byte of the running relay's status block; false when it does not run.
bool ReadRelayStatusByte(size_t index, uint8_t* value);
// A byte of the gateway's own status block; false when it is not published.
bool ReadGatewayStatusByte(size_t index, uint8_t* value);

enum class VaspAccounts { kInbound, kOutbound };
// The names of the relay's VASP accounts in their list order: inbound accounts (an
// [Account] section in their VASP.INI) or outbound VASPs ([VASP] "Protocol" set).
bool ListVaspAccountNames(VaspAccounts which, std::vector<std::string>* names);
