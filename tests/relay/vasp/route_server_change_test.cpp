// A route's server changes while its worker keeps a connection open to the former one: the
// worker reloads the route's settings as it does between passes, and the next message goes
// to the new server only, for every route kind that keeps its connection (EAIF and MM7 here,
// MM4 in its own tests).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "relay/vasp/mm7/mm7_exchange.h"
#include "tests/relay/vasp/vasp_queue_fixture.h"
#include "tests/support/mms_octets.h"
#include "tests/support/scripted_http_peer.h"

namespace {

using namespace vasp_test;

class RouteServerChange : public VaspQueueFolder {
 protected:
  void SetUp() override {
    VaspQueueFolder::SetUp();
    InstallMm7Branch();  // the real MM7 exchange instead of the folder's recording one
  }
  // Writes the route's VASP.INI naming the server and makes sure the worker's next look sees
  // a changed file, as it would a second later.
  void RouteTo(const std::string& route, const std::string& protocol, const std::string& server) {
    Route(route, "Protocol=" + protocol + "\r\nServer=" + server + "\r\n");
    const std::string ini = dir_.File("VASPOUT/" + route + "/VASP.INI");
    ++changes_;
    fs::last_write_time(ini, fs::last_write_time(ini) + std::chrono::seconds(2 * changes_));
  }
  void QueueFor(const std::string& route, const std::string& name) {
    const MmsOctets pdu = TextSendReq("+447700900101", "Hello", "Hi");
    Queue(name, "[Routing]\r\nMessageID=" + name + "@relay\r\nSenderAddress=+15550001\r\n[Recipients]\r\n"
                "Recip1=+447700900101/TYPE=VASP:" + route + "\r\n",
          std::string(pdu.begin(), pdu.end()));
  }
  int changes_ = 0;
};

std::string Mm7SubmitAccepted() {
  const std::string body =
      "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<env:Body><mm7:SubmitRsp xmlns:mm7=\"urn:mm7\"><mm7:MM7Version>5.5.0</mm7:MM7Version>"
      "<mm7:Status><mm7:StatusCode>1000</mm7:StatusCode></mm7:Status><mm7:MessageID>peer-1</mm7:MessageID>"
      "</mm7:SubmitRsp></env:Body></env:Envelope>";
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

TEST_F(RouteServerChange, NextMessageGoesToTheNewServerOnly) {
  struct Case {
    const char* route;
    const char* protocol;
    ScriptedAnswer accepted;
  } cases[] = {
      {"eaif", "EAIF", HttpAnswer(204, "", "X-Nokia-MMSC-Message-Id: peer-1\r\n")},
      {"mm7", "MM7", ScriptedAnswer{"", 0, Mm7SubmitAccepted()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.route);
    ScriptedHttpPeer former([&](const ScriptedRequest&) { return c.accepted; });
    ScriptedHttpPeer current([&](const ScriptedRequest&) { return c.accepted; });
    ASSERT_TRUE(former.ok() && current.ok());

    RouteTo(c.route, c.protocol, former.Url("/in"));
    QueueFor(c.route, std::string(c.route) + "-1");
    Pass(c.route);
    EXPECT_FALSE(Queued(std::string(c.route) + "-1"));
    ASSERT_EQ(former.Requests().size(), 1u);
    ASSERT_GE(Worker(c.route).keepAlive.socket, 0) << "the connection was not kept for the next message";

    // A reload brings the new server; the connection to the former one is still open.
    RouteTo(c.route, c.protocol, current.Url("/in"));
    QueueFor(c.route, std::string(c.route) + "-2");
    Pass(c.route);
    EXPECT_FALSE(Queued(std::string(c.route) + "-2"));
    EXPECT_EQ(current.Requests().size(), 1u);
    EXPECT_EQ(former.Requests().size(), 1u) << "a message went to the former server";

    // The new server's connection is kept in turn.
    QueueFor(c.route, std::string(c.route) + "-3");
    Pass(c.route);
    EXPECT_EQ(current.Requests().size(), 2u);
    EXPECT_EQ(current.ConnectionCount(), 1u);
  }
}

}  // namespace
