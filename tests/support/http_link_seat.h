// A seat of an HTTP SMS centre or companion device link for the link's tests: a data folder
// with the inbound entry's state, TOLLAN.INI naming the connection, the link opened as the
// frame opens it, template files of a type, and hand-made submissions.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/smsc/frame/connection_seat.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/text_count.h"

// Every file the inbound folder holds, joined.
std::string InboundTexts(const TempDir& dir);

class HttpLinkTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // TOLLAN.INI: Modem1 = name, its section, [TOLLAN] extras; the gateway options loaded.
  void Configure(const std::string& name, const std::string& section, const std::string& tollanExtra = "");
  // Configure, then the link of the name's kind opened and its settings loaded.
  void Start(const std::string& name, const std::string& section, const std::string& tollanExtra = "");
  std::string HttpName(unsigned short port) const { return "HTTP - 127.0.0.1:" + std::to_string(port); }
  std::string HttpName(const ScriptedHttpPeer& peer) const { return HttpName(peer.port()); }
  // A file of the type's folder HTTPSMSC/<type> in the private data folder.
  void TypeFile(const std::string& type, const std::string& file, const std::string& text);
  // A message to +447700900002 from 447700900001 through the link's merge and submission.
  SubmitResult SubmitMessage(const std::string& data, int retryCount = 0, const std::string& submitUser = "",
                             const char* id = "M1", unsigned dcs = 0, unsigned binary = 0);
  std::string DebugLog() const;
  // A queue file written to the folder Q, claimed and loaded as the pass hands it over.
  std::unique_ptr<Submission> Queued(const std::string& name, const std::string& keys);
  // The link's merge and then its submission, as the pass calls them.
  SubmitResult Send(std::unique_ptr<Submission>& submission, MergeResult* merge = nullptr);

  TempDir dir_;
  ConnectionSeat seat_;
  int iniCount_ = 0;
  int lastRetryCount_ = 0;
  std::string tollanPath_;
};
