// Files of a data folder as the gateway sees them: written whole under their final name (a
// temporary name renamed into place, so a scan never sees half a file), and a set of files
// read back as one text.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

inline void Publish(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  ASSERT_TRUE(WriteTextFile(temporary, text));
  ASSERT_EQ(::rename(temporary.c_str(), path.c_str()), 0) << path;
}

inline std::string ReadAll(const std::vector<std::string>& files) {
  std::string text;
  for (const std::string& file : files) text += ReadTextFile(file);
  return text;
}
