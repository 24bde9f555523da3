// Lines of one cause and peer, once a minute (see peer_log_lines.h).
#include "foundation/http/access/peer_log_lines.h"

#include "foundation/http/access/failed_login_delay.h"
#include "foundation/log/repeat_limit.h"

namespace {

// Tests start it again with ResetRepeatLimitsForTest, as every repeat limit of the process.
RepeatLimitTable& PeerLines() {
  static RepeatLimitTable lines(kPeerLineIntervalMs, kPeerLineCauseLimit);
  return lines;
}

}  // namespace

bool MayWritePeerLine(std::string_view cause, std::string_view peerAddress, std::string* note) {
  std::string key(cause);
  key += '\n';
  key += FailedLoginPeerKey(peerAddress);
  unsigned heldBack = 0;
  if (!PeerLines().Allow(key, &heldBack)) return false;
  if (note != nullptr) *note = HeldBackNote(heldBack);
  return true;
}
