// test-resource-lock: cmake-install
// The files each program needs beside itself, as the programs themselves find them
// ("--program-files"): started from the build tree, and from a prefix that "cmake --install"
// filled, every kind of the table is found, inside that tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/quillon/program_files.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

struct Listing {
  int status = -1;
  std::string text;
};

Listing ListProgramFiles(const std::string& program) {
  Listing listing;
  // The tests' own override of the program folder must not hide the program's.
  listing.text = RunAndCapture({"env", "-u", "SARVO_PROGRAM_DIR", program, "--program-files"}, &listing.status);
  return listing;
}

// Every kind the program uses has a "found" line whose path lies under root (or, for the
// image tools, is the system's ImageMagick).
void ExpectEveryKindFound(const std::string& program, unsigned usedBy, const std::string& root) {
  SCOPED_TRACE(program);
  const Listing listing = ListProgramFiles(program);
  EXPECT_EQ(listing.status, 0) << listing.text;
  for (const ProgramFilesRow& row : ProgramFilesTable()) {
    const bool used = (row.usedBy & usedBy) != 0;
    size_t at = listing.text.find(std::string(row.folder) + " ");
    EXPECT_EQ(at != std::string::npos, used) << row.folder << "\n" << listing.text;
    if (at == std::string::npos) continue;
    const std::string line = listing.text.substr(at, listing.text.find('\n', at) - at);
    EXPECT_NE(line.find(" found "), std::string::npos) << line;
    const bool inTree = line.find(" " + root + "/") != std::string::npos;
    const bool systemTool = row.kind == ProgramFiles::kImageTools && line.find(" /usr/bin/") != std::string::npos;
    EXPECT_TRUE(inTree || systemTool) << line;
  }
}

std::string BuildDir() { return BuildBinDir().substr(0, BuildBinDir().rfind('/')); }

TEST(ProgramFolder, EachKindIsFoundFromTheBuildTree) {
  ExpectEveryKindFound(BuildBinDir() + "/tollans", kUsedByGateway, BuildDir());
  ExpectEveryKindFound(BuildBinDir() + "/orlix", kUsedByRelay, BuildDir());
}

TEST(ProgramFolder, EachKindIsFoundFromAnInstallPrefix) {
  TempDir prefix;
  int status = -1;
  const std::string output = RunAndCapture({"cmake", "--install", BuildDir(), "--prefix", prefix.path()}, &status);
  ASSERT_EQ(status, 0) << output;
  ExpectEveryKindFound(prefix.path() + "/bin/tollans", kUsedByGateway, prefix.path());
  ExpectEveryKindFound(prefix.path() + "/bin/orlix", kUsedByRelay, prefix.path());
}

// A kind that is missing is named, and the program says so by its status.
TEST(ProgramFolder, AMissingKindIsNamedWithStatus1) {
  TempDir program;
  const Listing listing = [&] {
    Listing l;
    l.text = RunAndCapture({"env", "SARVO_PROGRAM_DIR=" + program.path(), BuildBinDir() + "/orlix", "--program-files"},
                           &l.status);
    return l;
  }();
  EXPECT_EQ(listing.status, 1) << listing.text;
  EXPECT_NE(listing.text.find("AudioBin/            missing  " + program.path() + "/AudioBin/amrconv"), std::string::npos)
      << listing.text;
}

}  // namespace
