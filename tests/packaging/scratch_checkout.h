// A checkout of this source tree for running its scripts as a user would, without building or
// installing anything: scripts/ and tests/ are the source's own, build/bin is this tree's
// programs, and the package manager (apt-get, dpkg, dpkg-query, debconf-set-selections), npm,
// cmake and sudo are stand-ins first on PATH that note every call in calls.log. dpkg-query
// finds nothing installed, so a set-up calls apt-get; cmake's configure step writes a
// build.ninja whose targets are up to date, so ninja builds nothing.
#pragma once

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/test_support.h"

class ScratchCheckout {
 public:
  // configured: build/ already holds a configured tree (as after a first start).
  bool Make(bool configured) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_symlink(SourceDir() + "/scripts", root_.File("scripts"), error);
    if (!error) fs::create_symlink(SourceDir() + "/tests", root_.File("tests"), error);
    if (!error) fs::create_directories(root_.File("build"), error);
    if (!error) fs::create_symlink(BuildBinDir(), root_.File("build/bin"), error);
    if (!error) fs::create_directories(root_.File("stand-ins"), error);
    if (error) return false;
    if (configured && !WriteTextFile(root_.File("build/build.ninja"), kUpToDateTree)) return false;
    const std::string log = root_.File("calls.log");
    const std::string note = "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + log + "'\n";
    bool made = true;
    for (const char* tool : {"apt-get", "dpkg", "npm"}) made = made && StandIn(tool, note);
    // It reads the answers piped to it, as the real one does (a writer must not meet a closed pipe).
    made = made && StandIn("debconf-set-selections", note + "cat > /dev/null\n");
    made = made && StandIn("dpkg-query", note + "exit 1\n");
    made = made && StandIn("sudo", "#!/bin/sh\nexec \"$@\"\n");
    // scripts/configure: cmake -S <source> -B <tree> ...
    made = made && StandIn("cmake", note +
                                        "while [ $# -gt 0 ]; do\n"
                                        "  if [ \"$1\" = -B ]; then mkdir -p \"$2\" && cat > \"$2/build.ninja\" <<'EOF'\n" +
                                        kUpToDateTree + "EOF\n  fi\n  shift\ndone\n");
    return made && WriteTextFile(log, "");
  }

  const std::string& path() const { return root_.path(); }
  std::string File(const std::string& relative) const { return root_.File(relative); }
  std::string Script(const std::string& name) const { return root_.File("scripts/" + name); }

  // The environment of a user's shell there: the stand-ins first on PATH, and none of the
  // folders a test program may have set for itself.
  std::vector<std::string> Environment() const {
    const char* path = std::getenv("PATH");
    return {"PATH=" + root_.File("stand-ins") + ":" + (path != nullptr ? path : "/usr/bin:/bin"), "SARVO_DATA_DIR=",
            "SARVO_PRIVATE_DIR=", "SARVO_PROGRAM_DIR="};
  }

  // Every call of a stand-in since the last clear, one line each ("apt-get install ...").
  std::string Calls() const { return ReadTextFile(root_.File("calls.log")); }
  bool ClearCalls() const { return WriteTextFile(root_.File("calls.log"), ""); }

 private:
  static constexpr const char* kUpToDateTree = "build tollans: phony\nbuild orlix: phony\n";

  bool StandIn(const std::string& name, const std::string& text) {
    const std::string file = root_.File("stand-ins/" + name);
    return WriteTextFile(file, text) && chmod(file.c_str(), 0755) == 0;
  }

  TempDir root_;
};
