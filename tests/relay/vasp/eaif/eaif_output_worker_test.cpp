// The EAIF branch inside the VASP queue worker: a queued message for an EAIF route is posted
// to the peer in batches of the route's size and leaves the queue; a peer that fails keeps it
// queued with the reason for the retry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/relay/vasp/vasp_queue_fixture.h"
#include "tests/support/mms_octets.h"
#include "tests/support/scripted_http_peer.h"

namespace {

using namespace vasp_test;

class EaifOutputWorker : public VaspQueueFolder {};

TEST_F(EaifOutputWorker, QueuedMessageIsPostedInBatchesAndLeavesTheQueue) {
  ScriptedHttpPeer peer({HttpAnswer(202), HttpAnswer(204, "", "X-Nokia-MMSC-Message-Id: peer-2\r\n"),
                         HttpAnswer(500)});
  ASSERT_TRUE(peer.ok());
  Route("eaif", "Protocol=EAIF\r\nServer=" + peer.Url("/eaif/in") + "\r\nMaxRecips=2\r\n");
  const MmsOctets pdu = TextSendReq("+447700900101", "Hello", "Hi");
  Queue("00000001", "[Routing]\r\nMessageID=m1@relay\r\nSenderAddress=+15550001\r\n[Recipients]\r\n"
                    "Recip1=+447700900101/TYPE=VASP:eaif\r\nRecip2=+447700900102/TYPE=VASP:eaif\r\n"
                    "Recip3=+447700900103/TYPE=VASP:eaif\r\n",
        std::string(pdu.begin(), pdu.end()));
  Pass("eaif");
  EXPECT_FALSE(Queued("00000001"));
  const std::vector<ScriptedRequest> requests = peer.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].RequestLine(), "POST /eaif/in HTTP/1.1");
  EXPECT_EQ(requests[1].connection, requests[0].connection);
  EXPECT_EQ(ActivityLines().size(), 3u);

  // The third answer fails: the message stays queued with the reason.
  Queue("00000002", "[Routing]\r\nMessageID=m2@relay\r\nSenderAddress=+15550001\r\n[Recipients]\r\n"
                    "Recip1=+447700900101/TYPE=VASP:eaif\r\n",
        std::string(pdu.begin(), pdu.end()));
  Pass("eaif");
  EXPECT_TRUE(Queued("00000002"));
  EXPECT_EQ(IniValue("00000002", "Recipients", "Recip1"), "+447700900101/TYPE=VASP:eaif");
  EXPECT_NE(ReadTextFile(QueueFolder() + "/00000002.INI").find("EAIF - got unknown response 500"), std::string::npos)
      << ReadTextFile(QueueFolder() + "/00000002.INI");
}

}  // namespace
