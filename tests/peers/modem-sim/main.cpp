// modem_sim: the simulated modem as a program. Prints "device <path>" and answers on that
// pseudo-terminal until it is ended (SIGTERM, SIGINT) or its standard input closes.
//   modem_sim --scenario basic [--journal FILE]
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "modem_sim.h"

namespace {
volatile sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }
}  // namespace

int main(int argc, char** argv) {
  std::string scenario = "basic";
  std::string journal;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--scenario") == 0) scenario = argv[i + 1];
    else if (std::strcmp(argv[i], "--journal") == 0) journal = argv[i + 1];
  }
  if (scenario != "basic") {
    std::fprintf(stderr, "modem_sim: unknown scenario %s (known: basic)\n", scenario.c_str());
    return 2;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  modemsim::Simulator simulator;
  std::string error;
  if (!simulator.Start(&error)) {
    std::fprintf(stderr, "modem_sim: %s\n", error.c_str());
    return 1;
  }
  std::printf("device %s\n", simulator.DevicePath().c_str());
  std::fflush(stdout);
  const bool watchInput = isatty(STDIN_FILENO) == 0;
  while (!g_stop) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (watchInput && poll(&input, 1, 200) > 0) {
      char byte;
      if (read(STDIN_FILENO, &byte, 1) <= 0) break;
    } else if (!watchInput) {
      usleep(200000);
    }
  }
  simulator.Stop();
  if (!journal.empty()) {
    std::ofstream out(journal);
    for (const std::string& line : simulator.Journal()) out << line << "\n";
  }
  return 0;
}
