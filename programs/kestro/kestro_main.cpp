// kestro: encodes an MMS in the text form into a binary MMS beside it.
#include <cstdio>
#include <string>
#include <vector>

#include "programs/kestro/command.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string message;
  const int status = kestro::RunKestro(arguments, &message);
  if (!message.empty()) std::fprintf(stderr, "%s", message.c_str());
  return status;
}
