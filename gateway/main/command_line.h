// What the program's arguments ask for: running the gateway (no argument), a sample
// settings file, or the usage.
//
// Subtle: anything not understood prints the usage on standard error and ends with status 2 before any file is
// touched, so a mistyped option never starts a second gateway on the data folder.
#pragma once

#include <cstdio>

struct CommandLineResult {
  bool runGateway = false;
  int exitStatus = 0;  // when not running
};

// Prints what the arguments ask for on out (the usage of a mistake on err).
CommandLineResult ObeyCommandLine(int argc, char** argv, FILE* out, FILE* err);
