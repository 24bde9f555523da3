// A PHP script run as a plain CGI process: the request body on its standard input, its
// output in a scratch file, at most 60 s of waiting.
//
// Subtle: a script still running at the limit is left running (the reaper waits for it)
// and its output so far is the answer; the scratch files have no names, so nothing is left
// behind whichever way the run ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files/files.h"

constexpr uint32_t kPhpCgiWaitMs = 60000;
constexpr size_t kPhpCgiMaxOutput = 262144;

// A read-write file without a name in the private data folder (gone when closed); invalid
// when none can be made.
UniqueFd OpenPhpScratchFile();

struct PhpCgiRun {
  std::string interpreter;
  std::vector<std::string> environment;  // "NAME=value" each
  std::string folder;                    // the current folder of the script
  std::string_view body;                 // standard input (empty: none)
};

enum class PhpCgiOutcome {
  kFinished,      // output holds everything the script printed (at most kPhpCgiMaxOutput)
  kStillRunning,  // the limit passed: output holds what it printed so far
  kFailed,        // no scratch file or the interpreter did not start
};
PhpCgiOutcome RunPhpCgi(const PhpCgiRun& run, uint32_t waitMs, std::string* output);
