// The failed-login delay that every login of both programs shares: a failure waits one second
// more than the same peer's previous failure (at most kMaxFailedLoginDelaySeconds) before its
// answer goes out, and a login that passes forgets only its own peer's failures.
//
// Subtle: the count is kept per peer, so a guessing client slows itself and nobody else; an
// IPv6 peer is counted by its /64, the block one subscriber gets, so that stepping through
// the addresses of one's own network does not start the count again. The table is bounded:
// past kFailedLoginPeerLimit peers the one whose failure is oldest is forgotten.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The failed-login delay never exceeds this many seconds.
constexpr unsigned kMaxFailedLoginDelaySeconds = 100;
// Peers remembered at most.
constexpr size_t kFailedLoginPeerLimit = 4096;
// A peer's refused logins write at most one event-log line in this time.
constexpr uint32_t kFailedLoginReportIntervalMs = 60000;

// The key a peer is counted under: an IPv4 address (also one written as ::ffff:a.b.c.d) as
// its dotted text, an IPv6 address as its /64 ("2001:db8:1:2::/64"); a text that is no
// address is taken as it stands.
std::string FailedLoginPeerKey(std::string_view peerAddress);

// Counts one failure of the peer and waits its delay (on the installed clock, ending early on
// the stop flag).
void DelayFailedLogin(std::string_view peerAddress);
// The two halves of DelayFailedLogin, for a login whose wait has its own length: counts one
// failure of the peer and returns its count; waits that many seconds through the seam.
unsigned CountFailedLogin(std::string_view peerAddress);
void WaitFailedLogin(unsigned seconds);
// A login from the peer passed: its failures are forgotten.
void ResetFailedLogins(std::string_view peerAddress);
// The failures counted for the peer since its last good login.
unsigned FailedLoginCount(std::string_view peerAddress);
// True when a refused login of the peer may write its event-log line now: at most once per
// kFailedLoginReportIntervalMs per peer (the time is noted when it answers true).
bool MayReportFailedLogin(std::string_view peerAddress);
// The peers remembered now.
size_t FailedLoginPeerCount();

// Forgets every peer (tests).
void ResetFailedLoginTable();

// The wait (milliseconds); Sleep on the installed clock unless a test puts its own recorder
// in (null restores Sleep).
using FailedLoginSleepFunction = void (*)(uint32_t ms);
void SetFailedLoginSleepForTest(FailedLoginSleepFunction sleep);
