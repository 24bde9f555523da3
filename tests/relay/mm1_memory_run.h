// What the tests of MM1 bodies against the built relay's memory share: one relay started on a
// fresh data folder with the body-memory limits given, strangers' posts of PDUs made of
// repeated 0x8C octets (each a two-octet header field) from addresses of their own, a phone
// that logs in posting beside them, and the relay's resident memory read from
// /proc/<pid>/status: its idle level (VmRSS) and its peak over the burst (VmHWM, reset first).
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/relay/relay_start_wait.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gateway_run.h"
#include "tests/support/loopback_sockets.h"

// A stranger's post: from its own loopback address, to a path that names no account, a
// provider's prefix or a wrong password, a body of bodyBytes. A send request starts with the
// m-send-req type; the others are 0x8C octets throughout (their type is no submission).
struct Mm1StrangerPost {
  const char* from;
  const char* path;
  bool sendRequest;
};

// Sets the process's peak resident memory (VmHWM) back to what it holds now.
inline bool Mm1ResetPeakResident(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return static_cast<bool>(clear);
}

// The post's head, then its body while the relay reads it, stopping as soon as an answer
// comes. The answer's status line, or "" when none came.
inline std::string Mm1PostRepeatedFields(const Mm1StrangerPost& post, unsigned short port, uint64_t bodyBytes) {
  std::string head = std::string("POST ") + post.path +
                     " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                     "Content-Length: " + std::to_string(bodyBytes) + "\r\n\r\n";
  if (post.sendRequest) head += "\x8C\x80";
  const uint64_t prefix = post.sendRequest ? 2 : 0;
  return SendBodyUntilAnswered(ConnectFromLoopback(post.from, port), head, bodyBytes - prefix, '\x8C');
}

// The phone's m-send-req with its Basic credentials, from 127.0.0.9: the answer's status line
// and whether its m-send-conf says Ok (status 0x80).
inline bool Mm1PhoneSubmits(unsigned short port, std::string* statusLine) {
  const std::string pdu = ReadTextFile(SourceDir() + "/tests/fixtures/mm1/send-req-text.bin");
  const int fd = ConnectFromLoopback("127.0.0.9", port);
  if (fd < 0) return false;
  // "+447700900123:secret" in base64.
  const std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                              "Authorization: Basic KzQ0NzcwMDkwMDEyMzpzZWNyZXQ=\r\n"
                              "Content-Type: application/vnd.wap.mms-message\r\nContent-Length: " +
                              std::to_string(pdu.size()) + "\r\n\r\n" + pdu;
  bool sent = send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  std::string answer;
  char bytes[4096];
  for (ssize_t got; sent && (got = recv(fd, bytes, sizeof(bytes), 0)) > 0;) answer.append(bytes, static_cast<size_t>(got));
  close(fd);
  *statusLine = answer.substr(0, answer.find("\r\n"));
  // The m-send-conf: type, transaction, version (0x8D and its octet), then the status.
  const size_t body = answer.find("\r\n\r\n");
  const size_t version = body == std::string::npos ? std::string::npos : answer.find('\x8D', body + 4);
  return version != std::string::npos && answer.compare(version + 2, 2, "\x92\x80") == 0;
}

class Mm1MemoryRun : public ::testing::Test, public GatewayRun {
 protected:
  // The relay on a free port with these body-memory limits ([TOLLAN] bytes).
  void StartRelay(uint64_t bodyMemory, uint64_t bodyMemoryPerPeer) {
    port_ = FindFreePort();
    ASSERT_TRUE(UseDataFolder(data_, "[TOLLAN]\r\nHttpMaxBodyMemory=" + std::to_string(bodyMemory) +
                                         "\r\nHttpMaxBodyMemoryPerPeer=" + std::to_string(bodyMemoryPerPeer) + "\r\n"));
    ASSERT_NO_FATAL_FAILURE(UseRelaySettingsWithPhone(
        data_, "HostName=relay.example\r\nIPAddress=127.0.0.1\r\nWebPort=" + std::to_string(port_) +
                   "\r\nWebPortSSL=0\r\nSMTPPort=0\r\nPOP3Port=0\r\nConvertImages=No\r\n"));
    // Under the address sanitizer a freed block stays resident in its quarantine (256 MB by
    // default): a body read into growing blocks would count each of them. A small quarantine
    // keeps the figure to what the relay holds, as in the plain build.
    const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizerOptions != nullptr ? sanitizerOptions : "");
    ASSERT_NO_FATAL_FAILURE(StartProgram(
        Program::kRelay, {"ASAN_OPTIONS=" + options + (options.empty() ? "" : ":") + "quarantine_size_mb=8"}));
    ASSERT_TRUE(WaitUntil(kStartWaitMs, [&] {
      return ReadTextFile(data_.File("orlix.out")).find("service started") != std::string::npos;
    })) << Diagnostics();
  }

  // The strangers' posts all at once, the phone submitting beside them until they are
  // answered; the relay's peak growth over its idle level (kB), every stranger's status line
  // and the phone's submissions (and how many were accepted).
  struct Burst {
    int64_t idleKb = -1;
    int64_t peakKb = -1;
    std::vector<std::string> statuses;
    int phoneTries = 0;
    int phoneAccepted = 0;
    std::string phoneStatus;
  };
  Burst PostBurst(const std::vector<Mm1StrangerPost>& posts, uint64_t bodyBytes) {
    Burst burst;
    // Settled first: the first requests of a run grow the heap a little on their own.
    std::string status;
    Mm1PhoneSubmits(port_, &status);
    burst.idleKb = ProcessStatusKb(relay_.Pid(), "VmRSS");
    EXPECT_TRUE(Mm1ResetPeakResident(relay_.Pid()));
    burst.statuses.resize(posts.size());
    std::vector<std::thread> strangers;
    for (size_t i = 0; i < posts.size(); ++i) {
      strangers.emplace_back([&, i] { burst.statuses[i] = Mm1PostRepeatedFields(posts[i], port_, bodyBytes); });
    }
    std::atomic<bool> done{false};
    std::thread phone([&] {
      do {
        ++burst.phoneTries;
        if (Mm1PhoneSubmits(port_, &burst.phoneStatus)) ++burst.phoneAccepted;
      } while (!done.load());
    });
    for (std::thread& stranger : strangers) stranger.join();
    done = true;
    phone.join();
    burst.peakKb = ProcessStatusKb(relay_.Pid(), "VmHWM");
    return burst;
  }

  unsigned short port_ = 0;
};
