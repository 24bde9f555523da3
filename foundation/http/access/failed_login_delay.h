// The failed-login delay that every login of both programs shares. A wrong answer waits one
// second more than the same peer's previous failure (at most kMaxFailedLoginDelaySeconds, each
// door at its own pace), and the wrong answers for one name, from all peers together, come one
// after another, each a second further from the one before up to FailedLoginNameDelay.
//
// Subtle: a guesser must not learn its verdicts faster than the wrong answers are given. So
// every login is a LoginAttempt opened before the door looks at the credentials: the failed
// tries of one peer are answered one after another (each holds the peer's gate for its wait,
// so parallel connections do not multiply the rate), and a good login of a name that has
// failed, from a peer whose earlier answers are still due, is let in only once they have gone
// out (a guesser with many connections would otherwise see at once which one passed; a
// name without failures has none to wait for, so a busy client's connections never line up
// behind each other's verdicts). A peer
// with no answer due is never slowed, so a stranger cannot lock a customer out: the customer's
// own address has nothing due. An IPv6 peer is counted by its /64, the block one subscriber
// gets. Within a peer the failures are counted per name tried, and a login that passes forgets
// only the failures of its own name. The table keeps FailedLoginTableSize peers and as many
// names; when it is full the entries that hold the least wait go first (so a flood of new
// addresses cannot flush a guesser's count), and an entry without a failure for
// kFailedLoginForgetMs is forgotten.
//
// The wrong answers for a name under attack stand in a queue that could reach hours, each
// held by a connection and its thread. A wrong login told its connection is not held longer
// than FailedLoginQueueLimit behind the answers due before it (the peer's and the name's):
// past that the connection is shut down unanswered at once. It still counts and keeps its
// place: the peer's later verdicts and the name's later answers wait as long as they would
// have behind its answer, so shutting them makes guesses from many addresses no faster. A
// good login of a failed name from a peer whose answers are due further off than that is shut
// the same way (a guesser cannot tell it from a wrong one), and the door does nothing of what
// it was for. A peer without failures is never held, whatever the name's queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The failed-login delay never counts more than this many failures.
constexpr unsigned kMaxFailedLoginDelaySeconds = 100;
// Names whose failures a peer keeps apart; the failures of further names are kept together
// and no good login forgets them.
constexpr size_t kFailedLoginNamesPerPeer = 8;
// A peer or a name without a failure for this long starts again from nothing.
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

// One login through the failed-login rules: made before the door looks at the credentials,
// settled with Passed or Failed once it knows (an attempt left unsettled counts nothing).
class LoginAttempt {
 public:
  // connection: the socket the door answers on, or -1 (then every answer waits its turn).
  explicit LoginAttempt(std::string_view peerAddress, int connection = -1);
  ~LoginAttempt();
  LoginAttempt(const LoginAttempt&) = delete;
  LoginAttempt& operator=(const LoginAttempt&) = delete;

  // The login of the name (an account name, or the number a code was for; letter case aside)
  // passed: returns at once unless the name has failures and the peer answers still due, else
  // once those are out. Then the peer's failures at that name are forgotten. False when those
  // answers are further off than the queue limit: the connection is shut down unanswered, and
  // the door must go on as for a refusal (whose answer goes nowhere).
  [[nodiscard]] bool Passed(std::string_view name);
  // The login failed: counts the failure for the peer and the name and returns when its answer
  // is due (on the installed clock, ending early on the stop flag), or at once with the
  // connection shut down when its turn is further off than the queue limit.
  void Failed(std::string_view name, FailedLoginPace pace = {});

 private:
  std::string peerKey_;
  int connection_ = -1;
  uint64_t id_ = 0;
  bool open_ = true;
};

// The failures counted for the peer (all names).
unsigned FailedLoginCount(std::string_view peerAddress);
// The failures counted for the name (all peers).
unsigned FailedLoginNameCount(std::string_view name);
// True when a refused login of the peer may write its log line now: at most once per
// kFailedLoginReportIntervalMs per peer (foundation/log/repeat_limit.h); *heldBack, when
// given, gets the refusals of the peer not written since its last line.
bool MayReportFailedLogin(std::string_view peerAddress, unsigned* heldBack = nullptr);
// The peers remembered now.
size_t FailedLoginPeerCount();

// Forgets every peer and name (tests; no thread may be waiting).
void ResetFailedLoginTable();

// The wait (milliseconds); Sleep on the installed clock unless a test puts its own recorder
// in (null restores Sleep).
using FailedLoginSleepFunction = void (*)(uint32_t ms);
void SetFailedLoginSleepForTest(FailedLoginSleepFunction sleep);
