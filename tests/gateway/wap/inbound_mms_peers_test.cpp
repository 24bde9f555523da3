// test-labels: peers
// test-exports
// Received MMS against real outside programs: the WSP road's proxy mode through Debian's
// tinyproxy (this build's libteodra.so), and Debian's tshark decoding the MMS fixtures, our
// acknowledgements and the send request handed to the relay the way our header decoder does,
// so neither the fixtures nor the decoder can be wrong the same way unseen.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings/modules/library_binding.h"
#include "gateway/wap/inbound_mms.h"
#include "foundation/mms/mms_header_text.h"
#include "gateway/wap/mms_services.h"
#include "platform/quillon/quillon.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/inbound_mms_folder.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_support.h"
#include "tests/support/tinyproxy_peer.h"

namespace {

using namespace inbound_mms_test;

class InboundMmsRetrieval : public InboundMmsFolder {
 protected:
  void SetUp() override {
    setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
    InboundMmsFolder::SetUp();
    ASSERT_NE(BindWapLibrary(), nullptr);
  }
};

TEST_F(InboundMmsRetrieval, ProxyRoadFetchesAndAcknowledgesThroughTheProxy) {
  TinyproxyPeer proxy(data_.File(""));
  ASSERT_TRUE(proxy.Start({})) << proxy.error();
  SetSettings("WAPGatewayIP=" + proxy.address() + "\r\n", "HeaderProfile=\r\n");
  Answer({MmsAnswer(RetrieveConf())});
  const std::string path = Queue("0000AAAA.Q");
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 1u) << ReadDebugLog(data_);
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(Stored(), 1u);

  // Both requests went through the proxy, as absolute targets.
  EXPECT_TRUE(proxy.WaitForLog("GET http://" + Centre() + "/m1 HTTP/1.1")) << proxy.Log();
  EXPECT_TRUE(proxy.WaitForLog("POST http://" + Centre() + "/ack HTTP/1.1")) << proxy.Log();
  const std::vector<ScriptedRequest> gets = Requests("GET");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].Target(), "/m1");
  EXPECT_EQ(gets[0].Header("Accept"), "application/vnd.wap.mms-message");
  EXPECT_EQ(gets[0].Header("User-Agent"), "iPhoneOS/4.2.1 (8C148)");
  bool present = true;
  gets[0].Header("x-wap-profile", &present);
  EXPECT_FALSE(present);
  const std::vector<ScriptedRequest> acks = Requests("POST");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].Target(), "/ack");
  EXPECT_EQ(acks[0].Header("Content-Type"), "application/vnd.wap.mms-message");
  EXPECT_EQ(AckText(0), "Message-type: m-notifyresp-ind\r\nTransaction-id: tid-42\r\nMMS-version: 1.2\r\n"
                        "Status: Retrieved\r\nReport-allowed: Yes\r\n");

  // A proxy that is gone: retried with the connect line.
  proxy.Stop();
  Queue("0000BBBB.Q");
  EXPECT_EQ(ProcessInboundMMSFolder(folder_), 0u);
  EXPECT_EQ(ReadInboundMmsEntry(ReadTextFile(folder_ + "0000BBBB.Q")).retryCount, 1u);
  EXPECT_NE(ReadDebugLog(data_).find("mm1 - unable to connect to WAP Gateway " + proxy.address()), std::string::npos);
}

// ---- tshark ----------------------------------------------------------------------------------

using Pdu = std::vector<unsigned char>;

// tshark's MMS labels and the names of our header text for the same fields.
const std::map<std::string, std::string> kSameFields = {
    {"X-Mms-Message-Type", "Message-type"}, {"X-Mms-Transaction-ID", "Transaction-id"},
    {"X-Mms-MMS-Version", "MMS-version"},   {"From", "From"},
    {"To", "To"},                           {"Cc", "Cc"},
    {"Subject", "Subject"},                 {"Status", "Status"},
    {"X-Mms-Report-Allowed", "Report-allowed"}, {"X-Mms-Message-Size", "Message-size"},
    {"X-Mms-Message-Class", "Message-class"},   {"X-Mms-Content-Location", "Content-location"},
    {"X-Mms-Delivery-Report", "Delivery-report"}, {"X-Mms-Read-Report", "Read-report"},
    {"X-Mms-Priority", "Priority"},             {"Message-Id", "Message-id"},
    {"X-Mms-Read-Status", "X-Mms-Read-Status"}, {"Date", "Date"},
};

// tshark's "Feb  1, 2020 00:00:00.000000000 UTC" in our HTTP-date form.
std::string HttpDate(const std::string& shown) {
  char month[4] = "";
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  if (sscanf(shown.c_str(), "%3s %d, %d %d:%d:%d", month, &day, &year, &hour, &minute, &second) != 6) return shown;
  tm time{};
  if (strptime(month, "%b", &time) == nullptr) return shown;
  time.tm_mday = day;
  time.tm_year = year - 1900;
  time.tm_hour = hour;
  time.tm_min = minute;
  time.tm_sec = second;
  const time_t seconds = timegm(&time);
  gmtime_r(&seconds, &time);
  char text[64];
  strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &time);
  return text;
}

// "m-notification-ind (0x82)" -> "m-notification-ind"; "Yes (0x80)" -> "Yes".
std::string WithoutCode(std::string value) {
  const size_t open = value.rfind(" (0x");
  if (open != std::string::npos && value.back() == ')') value.erase(open);
  return value;
}

// Each frame's MMS fields as tshark shows them ("    Label: value" under the MMS line).
std::vector<std::map<std::string, std::string>> TsharkFields(const std::string& text, std::vector<bool>* malformed) {
  std::vector<std::map<std::string, std::string>> frames;
  std::istringstream lines(text);
  std::string line;
  bool inMms = false;
  while (std::getline(lines, line)) {
    if (line.rfind("Frame ", 0) == 0) {
      frames.emplace_back();
      malformed->push_back(false);
      inMms = false;
      continue;
    }
    if (frames.empty()) continue;
    if (line.find("Malformed") != std::string::npos) malformed->back() = true;
    if (line.rfind("MMS Message Encapsulation", 0) == 0) {
      inMms = true;
      continue;
    }
    if (!inMms) continue;
    if (line.rfind("    ", 0) != 0) {
      inMms = false;
      continue;
    }
    if (line.rfind("     ", 0) == 0) continue;  // a sub-item
    const size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    const std::string label = line.substr(4, colon - 4);
    const std::string value = WithoutCode(line.substr(colon + 2));
    frames.back().emplace(label, label == "Date" ? HttpDate(value) : value);
  }
  return frames;
}

std::map<std::string, std::string> OurFields(const Pdu& pdu) {
  std::map<std::string, std::string> fields;
  std::istringstream lines(MMSHeaderText(pdu.data(), pdu.size()));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(": ");
    if (colon != std::string::npos) fields.emplace(line.substr(0, colon), line.substr(colon + 2));
  }
  return fields;
}

// The PDUs as bodies of HTTP posts of type application/vnd.wap.mms-message, one frame each,
// in text2pcap's hex form.
std::string HexDumpOfPosts(const std::vector<Pdu>& pdus) {
  std::string dump;
  for (const Pdu& pdu : pdus) {
    std::string post = "POST /mms HTTP/1.1\r\nHost: mmsc\r\nContent-Type: application/vnd.wap.mms-message\r\n"
                       "Content-Length: " +
                       std::to_string(pdu.size()) + "\r\n\r\n";
    post.append(pdu.begin(), pdu.end());
    for (size_t at = 0; at < post.size(); at += 16) {
      char offset[24];
      snprintf(offset, sizeof(offset), "%06zx", at);
      dump += offset;
      for (size_t i = at; i < std::min(at + 16, post.size()); ++i) {
        char octet[4];
        snprintf(octet, sizeof(octet), " %02x", static_cast<unsigned char>(post[i]));
        dump += octet;
      }
      dump += "\n";
    }
    dump += "\n";
  }
  return dump;
}

TEST(InboundMms, FixturesAndAcknowledgementsDecodeInTsharkAsInOurDecoder) {
  ASSERT_EQ(access("/usr/bin/tshark", X_OK), 0) << "run scripts/setup (package tshark)";
  std::vector<std::string> names;
  std::vector<Pdu> pdus;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(SourceDir() + "/tests/support/mms")) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    const std::string bytes = ReadTextFile(file.string());
    names.push_back(file.filename().string());
    pdus.emplace_back(bytes.begin(), bytes.end());
  }
  const struct {
    const char* name;
    Bytes notification;
    bool rejected;
  } acks[] = {{"acknowledgement Retrieved", Notification(), false},
              {"acknowledgement Rejected", Notification(), true},
              {"acknowledgement without transaction", Notification(false), false}};
  for (const auto& ack : acks) {
    names.push_back(ack.name);
    const std::vector<uint8_t> pdu = BuildNotifyResponse(ack.notification, ack.rejected);
    pdus.emplace_back(pdu.begin(), pdu.end());
  }

  // The send request a fetched message becomes on its way to an e-mail address.
  TempDir work;
  ASSERT_TRUE(UseDataFolder(work));
  ScriptedHttpPeer relay({HttpAnswer(200, "ok")});
  ASSERT_TRUE(WriteTextFile(work.File("ORLIX.INI"),
                            "[ORLIX]\r\nIPAddress=127.0.0.1\r\nWebPort=" + std::to_string(relay.port()) + "\r\n"));
  ORLIXIniSetFilename(work.File("ORLIX.INI").c_str());
  const std::string message = ReadTextFile(SourceDir() + "/tests/support/mms/retrieve-conf-2parts.mms");
  ASSERT_EQ(RouteInboundMMSToVASP("ann@example.com", "", reinterpret_cast<const uint8_t*>(message.data()),
                                  message.size(), nullptr, 0, 0, "Lunch?", "", ""),
            1);
  ORLIXIniSetFilename("");
  ASSERT_EQ(relay.Requests().size(), 1u);
  const std::string sendRequest = relay.Requests()[0].Body();
  names.push_back("send request to the relay");
  pdus.emplace_back(sendRequest.begin(), sendRequest.end());

  ASSERT_TRUE(WriteTextFile(work.File("posts.txt"), HexDumpOfPosts(pdus)));
  int status = -1;
  RunAndCapture({"/usr/bin/text2pcap", "-q", "-4", "10.0.0.1,10.0.0.2", "-T", "40000,80", work.File("posts.txt"),
                 work.File("posts.pcap")},
                &status);
  ASSERT_EQ(status, 0);
  const std::string shown = RunAndCapture({"/usr/bin/tshark", "-n", "-r", work.File("posts.pcap"), "-V"}, &status);
  ASSERT_EQ(status, 0);
  std::vector<bool> malformed;
  const std::vector<std::map<std::string, std::string>> frames = TsharkFields(shown, &malformed);
  ASSERT_EQ(frames.size(), pdus.size()) << shown;

  for (size_t i = 0; i < pdus.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_FALSE(malformed[i]);
    const std::map<std::string, std::string>& theirs = frames[i];
    const std::map<std::string, std::string> ours = OurFields(pdus[i]);
    ASSERT_EQ(theirs.count("X-Mms-Message-Type"), 1u) << "not decoded as MMS";
    for (const auto& [label, name] : kSameFields) {
      const auto their = theirs.find(label);
      const auto our = ours.find(name);
      if (their == theirs.end()) {
        EXPECT_EQ(our, ours.end()) << name << " only in our decoding";
        continue;
      }
      ASSERT_NE(our, ours.end()) << label << " only in tshark's decoding: " << their->second;
      EXPECT_EQ(our->second, their->second) << label;
    }
  }
  EXPECT_EQ(frames[pdus.size() - 2].at("X-Mms-Transaction-ID"), "unknown");
  EXPECT_EQ(frames[pdus.size() - 3].at("Status"), "Rejected");
  EXPECT_EQ(frames[pdus.size() - 1].at("X-Mms-Message-Type"), "m-send-req");
  EXPECT_EQ(frames[pdus.size() - 1].at("To"), "ann@example.com");
}

}  // namespace
