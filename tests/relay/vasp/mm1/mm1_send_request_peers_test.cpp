// test-labels: peers
// The MM1 route's m-send-req read by an independent decoder (Debian's tshark): the fields
// the relay writes must be what another implementation of the encapsulation reads.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "relay/vasp/mm1/mm1_send_request.h"
#include "relay/vasp/recipient_headers.h"
#include "tests/support/mms_octets.h"
#include "tests/support/test_support.h"
#include "tests/support/tshark_mms.h"

namespace {

TEST(Mm1OutputRequestPeers, TsharkReadsTheRequestAsWritten) {
  ASSERT_EQ(access(kTsharkTool, X_OK), 0) << "run scripts/setup (package tshark)";
  TempDir dir;

  // A queued message with a non-ASCII subject, To and Cc, a class, a delivery report asked
  // and a multipart body of one text part.
  const std::string subject = "Gr\xC3\xBC\xC3\x9F" "e a=b";
  MmsOctets queued;
  AppendOctets(&queued, {0x8C, 0x80, 0x98});
  AppendZeroText(&queued, "T1");
  AppendOctets(&queued, {0x8D, 0x92, 0x97});
  AppendZeroText(&queued, "+447700900101/TYPE=PLMN");
  AppendOctets(&queued, {0x82});
  AppendZeroText(&queued, "+447700900102/TYPE=PLMN");
  AppendOctets(&queued, {0x96, static_cast<int>(subject.size() + 2), 0xEA});
  AppendZeroText(&queued, subject);
  AppendOctets(&queued, {0x8A, 0x80, 0x86, 0x80, 0x84, 0xA3, 0x01, 0x01, 0x05, 0x83, 'h', 'e', 'l', 'l', 'o'});

  VaspWorkerState worker;
  worker.routeName = "peer";
  worker.settings.mmsVersion = "1.2";
  VaspQueuedFile entry;
  entry.message = queued;
  entry.messageId = "0001.0002@relay.example";
  entry.senderAddress = std::string(27, '7') + "@x";  // a From of Value-length 31
  entry.senderBare = entry.senderAddress;
  entry.recipientList = {"+447700900101", "+447700900102", "+447700900103"};
  entry.recipientKeyList = {"1", "2", "3"};
  ParseMMSRecipientHeaders(queued.data(), queued.data() + queued.size(), &entry.headerRecipientList);
  VaspBatch batch;
  batch.first = 0;
  batch.end = 3;
  const Mm1SendRequest request = BuildMm1SendRequest(worker, entry, batch);
  ASSERT_EQ(request.result, Mm1BuildResult::kBuilt);

  const std::string shown =
      TsharkMmsView(dir, "mm1", {std::string(request.pdu.begin(), request.pdu.end())});
  const std::vector<TsharkFrame> frames = TsharkFrames(shown);
  ASSERT_EQ(frames.size(), 1u) << shown;
  const TsharkFrame& frame = frames[0];
  EXPECT_FALSE(frame.malformed) << shown;
  EXPECT_EQ(frame.fields.at("X-Mms-Message-Type"), "m-send-req (0x80)") << shown;
  EXPECT_EQ(frame.fields.at("X-Mms-Transaction-ID").size(), 8u) << shown;
  EXPECT_EQ(frame.fields.at("From"), entry.senderAddress) << shown;
  EXPECT_EQ(frame.fields.at("To"), "+447700900101/TYPE=PLMN") << shown;
  EXPECT_EQ(frame.fields.at("Cc"), "+447700900102/TYPE=PLMN") << shown;
  EXPECT_EQ(frame.fields.at("Bcc"), "+447700900103/TYPE=PLMN") << shown;
  // tshark shows the octets of a UTF-8 subject one by one: its ASCII ends stand as written.
  const std::string shownSubject = frame.fields.at("Subject");
  EXPECT_EQ(shownSubject.rfind("Gr", 0), 0u) << shown;
  EXPECT_TRUE(shownSubject.ends_with("e a=b")) << shown;
  EXPECT_EQ(frame.partTypes, std::vector<std::string>{"text/plain"}) << shown;
}

}  // namespace
