// The simulated modem's device for the tests.
#include "tests/support/modem_sim_port.h"

#include "platform/modem/codec/pdu_fields.h"

bool StartSimulatedModem(modemsim::Simulator& simulator, const ModemSession& session, ModemPort* port,
                         std::string* error) {
  if (!simulator.Start(error)) return false;
  int openError = 0;
  if (OpenSerialDevice(simulator.DevicePath(), port, &openError) != SerialOpen::kOpened) {
    *error = "cannot open " + simulator.DevicePath() + ": errno " + std::to_string(openError);
    return false;
  }
  if (!SetSerialSpeed(*port, 115200) || !SendModemCommand(*port, "ATE0\r")) {
    *error = "cannot set up " + simulator.DevicePath();
    return false;
  }
  std::string reply;
  ModemRead read;
  read.timeoutSeconds = 5;
  ReceiveModemCommand(*port, &reply, kModemReplySize, read, session);
  if (!modem::ReplyHasOK(reply)) {
    *error = "ATE0 answered \"" + reply + "\"";
    return false;
  }
  return true;
}
