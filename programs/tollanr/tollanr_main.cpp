// tollanr: converts a ringtone between RTTTL, iMelody, MIDI and Nokia Smart Messaging.
#include <cstdio>
#include <string>
#include <vector>

#include "programs/tollanr/conversion.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string message;
  const int status = tollanr::RunTollanr(arguments, &message);
  if (!message.empty()) std::fprintf(stderr, "%s\n", message.c_str());
  return status;
}
