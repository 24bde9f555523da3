// Making a test's media files with an outside tool (ImageMagick, ffmpeg, ...): the test fails,
// naming the tool and its output, when the tool is missing or fails.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child_process.h"

inline void Make(const std::vector<std::string>& command) {
  int status = -1;
  const std::string output = RunAndCapture(command, &status);
  ASSERT_EQ(status, 0) << command[0] << " (run scripts/setup): " << output;
}
