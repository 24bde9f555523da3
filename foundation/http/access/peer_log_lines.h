// The log lines a stranger can make repeat at will: a request that finds nothing, a refused
// login, a refused recipient. Each cause writes at most one line a minute per peer, and that
// line says how many like it were held back, so a flood from one address costs a line a
// minute instead of filling the disk.
//
// Subtle: a peer is counted under the failed-login delay's key (an IPv6 peer by its /64), so
// stepping through the addresses of one's own network does not make a new peer. The table is
// bounded; past its size the cause written longest ago is forgotten, with its count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// A cause of one peer writes at most one line in this time.
constexpr uint32_t kPeerLineIntervalMs = 60000;
// Causes and peers remembered at most.
constexpr size_t kPeerLineCauseLimit = 4096;

// True when a line of the cause (the caller's words, e.g. an event and its status) for the
// peer may be written now; *note then gets " (N more like this not logged)" for the lines of
// that cause and peer held back since the last one, or "" for none.
bool MayWritePeerLine(std::string_view cause, std::string_view peerAddress, std::string* note);
