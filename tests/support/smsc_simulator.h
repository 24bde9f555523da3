// The SMS centre simulator (tests/peers/smsc-sim.js under node) as a test fixture, a
// JSON-lines peer (json_lines_peer.h) listening on a free loopback port.
#pragma once

#include <string>
#include <vector>

#include "tests/support/json_lines_peer.h"

class SmscSimulator : public JsonLinesPeer {
 public:
  // Starts `node tests/peers/smsc-sim.js --host 127.0.0.1 --port 0 --system-id gw --password
  // secret` plus the extra options and waits at most 10 s for {"ev":"listening","port":P}.
  // False with Error() saying why.
  bool Start(const std::vector<std::string>& extraOptions = {});

  unsigned short Port() const { return port_; }

 private:
  unsigned short port_ = 0;
};
