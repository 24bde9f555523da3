#include "foundation/file_names.h"

#include <gtest/gtest.h>

namespace {

TEST(FileNames, BaseNameIsTheMessageId) {
  struct Case {
    const char* path;
    const char* name;
  } cases[] = {
      {"/data/Q/PFX0001A2B3.req", "PFX0001A2B3"},
      {"/data/Q/a.b.req", "a.b"},
      {"noext", "noext"},
      {"/data/Q/", ""},
      {"/data.d/Q/file", "file"},
  };
  for (const Case& c : cases) {
    char name[256];
    GetBaseFileName(c.path, name);
    EXPECT_STREQ(name, c.name) << c.path;
  }
  char name[8] = "x";
  GetBaseFileName(nullptr, name);
  EXPECT_STREQ(name, "");
}

}  // namespace
