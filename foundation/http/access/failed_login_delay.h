// The failed-login delay that every login of both programs shares: a failure waits one second
// more than the same peer's previous failure (at most kMaxFailedLoginDelaySeconds, each door
// at its own pace) before its answer goes out.
//
// Subtle: the count is kept per peer, so a guessing client slows itself and nobody else; an
// IPv6 peer is counted by its /64, the block one subscriber gets, so that stepping through
// the addresses of one's own network does not start the count again. Within a peer the
// failures are counted per name tried, and a login that passes forgets only the failures of
// its own name: a guesser's good login of an account of its own leaves its guesses at other
// names counted. The failed tries of one peer are answered one after another (each holds the
// peer's gate for its delay), so parallel connections do not multiply the rate; a login that
// passes never waits for the gate. The table is bounded: past kFailedLoginPeerLimit peers the
// one whose failure is oldest is forgotten, and a peer without a failure for
// kFailedLoginForgetMs is forgotten too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The failed-login delay never counts more than this many failures.
constexpr unsigned kMaxFailedLoginDelaySeconds = 100;
// Peers remembered at most.
constexpr size_t kFailedLoginPeerLimit = 4096;
// Names whose failures a peer keeps apart; the failures of further names are kept together
// and no good login forgets them.
constexpr size_t kFailedLoginNamesPerPeer = 8;
// A peer without a failure for this long starts again from nothing.
constexpr int64_t kFailedLoginForgetMs = 3600000;
// A peer's refused logins write at most one event-log line in this time.
constexpr uint32_t kFailedLoginReportIntervalMs = 60000;

// How a door paces its failures: the wait of a peer's n-th failure is baseSeconds +
// secondsPerFailure * min(n, kMaxFailedLoginDelaySeconds).
struct FailedLoginPace {
  unsigned baseSeconds = 0;
  unsigned secondsPerFailure = 1;
};

// The key a peer is counted under: an IPv4 address (also one written as ::ffff:a.b.c.d) as
// its dotted text, an IPv6 address as its /64 ("2001:db8:1:2::/64"); a text that is no
// address is taken as it stands.
std::string FailedLoginPeerKey(std::string_view peerAddress);

// Counts one failure of the peer at the name (an account name, or the number a code was for;
// letter case aside) and waits the peer's delay once every earlier failure of the peer has
// had its answer (on the installed clock, ending early on the stop flag).
void DelayFailedLogin(std::string_view peerAddress, std::string_view name, FailedLoginPace pace = {});
// A login of the name from the peer passed: the peer's failures at that name are forgotten,
// those at other names stay.
void ResetFailedLogins(std::string_view peerAddress, std::string_view name);
// The failures counted for the peer (all names).
unsigned FailedLoginCount(std::string_view peerAddress);
// True when a refused login of the peer may write its log line now: at most once per
// kFailedLoginReportIntervalMs per peer (foundation/log/repeat_limit.h); *heldBack, when
// given, gets the refusals of the peer not written since its last line.
bool MayReportFailedLogin(std::string_view peerAddress, unsigned* heldBack = nullptr);
// The peers remembered now.
size_t FailedLoginPeerCount();

// Forgets every peer (tests; no thread may be waiting).
void ResetFailedLoginTable();

// The wait (milliseconds); Sleep on the installed clock unless a test puts its own recorder
// in (null restores Sleep).
using FailedLoginSleepFunction = void (*)(uint32_t ms);
void SetFailedLoginSleepForTest(FailedLoginSleepFunction sleep);
