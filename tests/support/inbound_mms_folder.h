// The inbound MMS thread's queue folder for tests: a data folder with the debug log on, a
// connection "COM9" whose acknowledgements go to an in-process MMS centre (ScriptedHttpPeer)
// that answers fetches from a list, queue files written the way the intake writes them, and
// readers of what the centre saw and what was stored.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"

namespace inbound_mms_test {

using Bytes = std::vector<uint8_t>;

std::string Hex(const Bytes& bytes);
// An m-notification-ind for http://mmsc/m1, with or without its transaction id "tid-42".
Bytes Notification(bool withTransaction = true);
// A two-part m-retrieve-conf.
std::string RetrieveConf();
// An m-retrieve-conf of exactly size octets (at least 2,048): subject "Hi" and one image part
// filling the rest.
std::string RetrieveConfOfSize(size_t size);
ScriptedAnswer MmsAnswer(const std::string& body, const std::string& type = "application/vnd.wap.mms-message",
                         const std::string& extra = "");

class InboundMmsFolder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string Centre() const { return "127.0.0.1:" + std::to_string(centre_->port()); }
  // TOLLAN.INI with the connection's MMSURL and extra keys, and ORLIX.INI with orlix.
  void SetSettings(const std::string& connectionKeys, const std::string& orlix = "");
  void Answer(std::vector<ScriptedAnswer> answers);
  std::string Queue(const std::string& name, const std::string& extra = "", const Bytes& notification = Notification(),
                    const std::string& modem = "COM9");
  std::vector<ScriptedRequest> Requests(const std::string& method) const;
  // The decoded header text of the index-th acknowledgement.
  std::string AckText(size_t index) const;
  size_t Stored() const;
  bool Exists(const std::string& path) const;

  TempDir data_;
  std::string folder_;
  std::mutex mutex_;
  std::vector<ScriptedAnswer> answers_;
  size_t next_ = 0;
  std::unique_ptr<ScriptedHttpPeer> centre_;
};

}  // namespace inbound_mms_test
