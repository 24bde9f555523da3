// The simulator fixture of smsc_simulator.h.
#include "tests/support/smsc_simulator.h"

// Starts the script with fixed credentials and keeps the port it reports.
bool SmscSimulator::Start(const std::vector<std::string>& extraOptions) {
  std::vector<std::string> arguments = {"--host",      "127.0.0.1", "--port",     "0",
                                        "--system-id", "gw",        "--password", "secret"};
  // Added after the fixed options, so the defaults come first on the command line.
  arguments.insert(arguments.end(), extraOptions.begin(), extraOptions.end());
  const std::optional<JsonValue> listening = StartScript("smsc-sim.js", arguments, "listening");
  if (!listening) return false;
  const int64_t port = (*listening)["port"].Int();
  // Checked as 64 bits before the cast, which would turn 65536 into 0.
  if (port <= 0 || port > 65535) {
    SetError("the simulator reported no usable port: " + Transcript());
    Stop();
    return false;
  }
  port_ = static_cast<unsigned short>(port);
  return true;
}
