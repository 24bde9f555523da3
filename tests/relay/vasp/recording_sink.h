// A recording HTTP peer of tests/peers (eaif-sink.py, mm7-sink.py) on loopback, started once
// for a test program: every request is kept as rec/NNNNNN.req in its folder, PUT
// /control/script sets its answers and GET /control/count says how many requests it took.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/peer_process.h"
#include "tests/support/test_support.h"

struct RecordingSink {
  TempDir dir;
  ChildProcess process;
  unsigned short port = 0;

  // Starts tests/peers/<script> with its port file and record folder, then extraArguments;
  // false when it did not start or wrote no port within 30 seconds.
  bool Start(const std::string& script, const std::vector<std::string>& extraArguments = {}) {
    const std::string portFile = dir.File("port");
    std::vector<std::string> arguments = {SourceDir() + "/tests/peers/" + script, "--port-file", portFile,
                                          "--record", dir.File("rec")};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    if (!process.Start("/usr/bin/python3", arguments, {}, dir.File("sink.log"))) return false;
    if (!WaitUntil(30000, [&] { return !ReadTextFile(portFile).empty(); })) return false;
    port = static_cast<unsigned short>(std::stoi(ReadTextFile(portFile)));
    return true;
  }
  void Stop() { StopPeerProcess(&process); }

  // The file of the request numbered from 1.
  std::string Record(unsigned number) const {
    char name[32];
    std::snprintf(name, sizeof name, "/rec/%06u.req", number);
    return dir.path() + name;
  }
  // Replaces the answer script; false when the peer did not take it.
  bool Script(const std::string& json) const {
    int status = -1;
    RunAndCapture({"curl", "-s", "-X", "PUT", "--data-binary", json, Url("/control/script")}, &status);
    return status == 0;
  }
  // How many requests the peer recorded.
  unsigned Count() const {
    return static_cast<unsigned>(std::stoul("0" + RunAndCapture({"curl", "-s", Url("/control/count")})));
  }

 private:
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};
