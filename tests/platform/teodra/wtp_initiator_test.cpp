// The WAP gateway's wire as the WSP module writes and reads it: WTP datagrams (exact octets,
// both directions of the transaction id, hostile datagrams), the WSP session PDUs and their
// HTTP forms, and the initiator's transaction on a clock the test moves: lost packets, lost
// acknowledgements, duplicates, aborts and a transaction id that wraps.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/teodra/core/wsp_wire.h"
#include "platform/teodra/core/wtp_initiator.h"
#include "platform/teodra/core/wtp_wire.h"

namespace {

std::string Octets(std::initializer_list<int> values) {
  std::string out;
  for (const int v : values) out += static_cast<char>(v);
  return out;
}

// Texts each ended by a zero octet, as WSP writes them.
std::string Texts(std::initializer_list<std::string_view> texts) {
  std::string out;
  for (const std::string_view text : texts) {
    out.append(text.data(), text.size());
    out += '\0';
  }
  return out;
}

// ---- WTP datagrams ----

TEST(WtpWire, WritesTheStandardOctets) {
  WtpPdu invoke;
  invoke.type = WtpPduType::kInvoke;
  invoke.tid = 0x1234;
  invoke.ttr = true;
  invoke.transactionClass = 2;
  invoke.data = "ab";
  EXPECT_EQ(WriteWtpPdu(invoke), Octets({0x0A, 0x12, 0x34, 0x02, 'a', 'b'}));

  invoke.tidNew = true;
  invoke.rid = true;
  invoke.gtr = true;
  invoke.ttr = false;
  EXPECT_EQ(WriteWtpPdu(invoke), Octets({0x0D, 0x12, 0x34, 0x22, 'a', 'b'}));

  WtpPdu ack;
  ack.type = WtpPduType::kAck;
  ack.tid = 5;
  ack.ackedPsn = 7;  // a packet group's acknowledgement: the PSN TPI
  EXPECT_EQ(WriteWtpPdu(ack), Octets({0x98, 0x00, 0x05, 0x19, 0x07}));
  ack.ackedPsn.reset();
  ack.tidVerify = true;  // TID ok
  EXPECT_EQ(WriteWtpPdu(ack), Octets({0x1C, 0x00, 0x05}));

  WtpPdu abort;
  abort.type = WtpPduType::kAbort;
  abort.tid = 0x7FFF;
  abort.abortReason = kWtpAbortNoResponse;
  EXPECT_EQ(WriteWtpPdu(abort), Octets({0x20, 0x7F, 0xFF, 0x08}));

  WtpPdu nack;
  nack.type = WtpPduType::kNegativeAck;
  nack.tid = 1;
  nack.missing = {2, 4};
  EXPECT_EQ(WriteWtpPdu(nack), Octets({0x38, 0x00, 0x01, 0x02, 0x02, 0x04}));
  nack.missing.assign(256, 1);
  EXPECT_EQ(WriteWtpPdu(nack), "");
}

TEST(WtpWire, ReadsWhatItWritesInBothDirections) {
  std::vector<WtpPdu> table;
  WtpPdu p;
  p.type = WtpPduType::kSegmentedResult;
  p.tid = 0x0ABC;
  p.fromResponder = true;
  p.psn = 200;
  p.gtr = true;
  p.data = "segment";
  table.push_back(p);
  p = WtpPdu();
  p.type = WtpPduType::kResult;
  p.tid = 0x7FFF;
  p.fromResponder = true;
  p.ttr = true;
  p.rid = true;
  p.data = std::string_view("\x04\x20\x00", 3);
  table.push_back(p);
  p = WtpPdu();
  p.type = WtpPduType::kAck;
  p.tid = 9;
  p.ackedPsn = 255;
  table.push_back(p);
  p = WtpPdu();
  p.type = WtpPduType::kNegativeAck;
  p.tid = 3;
  p.fromResponder = true;
  p.missing = {0, 1, 250};
  table.push_back(p);
  p = WtpPdu();
  p.type = WtpPduType::kInvoke;
  p.tid = 0;
  p.transactionClass = 0;
  p.userAck = true;
  p.data = "disconnect";
  table.push_back(p);

  for (const WtpPdu& written : table) {
    const std::string octets = WriteWtpPdu(written);
    const std::optional<WtpPdu> read = ReadWtpPdu(octets);
    ASSERT_TRUE(read.has_value()) << static_cast<int>(written.type);
    EXPECT_EQ(read->type, written.type);
    EXPECT_EQ(read->tid, written.tid);
    EXPECT_EQ(read->fromResponder, written.fromResponder);
    EXPECT_EQ(read->rid, written.rid);
    EXPECT_EQ(read->gtr, written.gtr);
    EXPECT_EQ(read->ttr, written.ttr);
    EXPECT_EQ(read->psn, written.psn);
    EXPECT_EQ(read->ackedPsn, written.ackedPsn);
    EXPECT_EQ(read->missing, written.missing);
    EXPECT_EQ(read->data, written.data);
    if (written.type == WtpPduType::kInvoke) {
      EXPECT_EQ(read->transactionClass, written.transactionClass);
      EXPECT_EQ(read->userAck, written.userAck);
    }
  }
}

TEST(WtpWire, SkipsTransportItemsBeforeTheData) {
  // A Result with a long Info TPI and a short Option TPI before its data.
  const std::string datagram = Octets({0x92, 0x80, 0x01, 0x8C, 0x03, 'a', 'b', 'c', 0x11, 0x7}) + "data";
  const std::optional<WtpPdu> read = ReadWtpPdu(datagram);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->type, WtpPduType::kResult);
  EXPECT_EQ(read->data, "data");
}

TEST(WtpWire, RefusesDatagramsThatDoNotHoldWhatTheyPromise) {
  const std::vector<std::string> hostile = {
      "",
      Octets({0x0A, 0x00}),                    // shorter than any header
      Octets({0x00, 0x00, 0x01}),              // type 0
      Octets({0x40, 0x00, 0x01}),              // type 8
      Octets({0x0A, 0x00, 0x01}),              // Invoke without its fourth octet
      Octets({0x0A, 0x00, 0x01, 0x42}),        // WTP version 1
      Octets({0x0A, 0x00, 0x01, 0x03}),        // transaction class 3
      Octets({0x32, 0x80, 0x01}),              // Segmented Result without its PSN
      Octets({0x38, 0x80, 0x01, 0x03, 0x01}),  // Negative Ack naming three packets, holding one
      Octets({0x20, 0x80, 0x01}),              // Abort without its reason
      Octets({0x98, 0x80, 0x01}),              // a TPI promised, none there
      Octets({0x98, 0x80, 0x01, 0x1B}),        // a TPI of three octets, none there
      Octets({0x98, 0x80, 0x01, 0x1C, 0x09}),  // a long TPI of nine octets, none there
  };
  for (const std::string& datagram : hostile) {
    EXPECT_FALSE(ReadWtpPdu(datagram).has_value()) << testing::PrintToString(datagram);
  }
}

// ---- WSP PDUs ----

TEST(WspWire, UintvarsRoundTripAndRefuseOverlongValues) {
  const std::vector<std::pair<uint32_t, std::string>> table = {
      {0, Octets({0x00})},
      {127, Octets({0x7F})},
      {128, Octets({0x81, 0x00})},
      {16383, Octets({0xFF, 0x7F})},
      {300000, Octets({0x92, 0xA7, 0x60})},
      {0xFFFFFFFFu, Octets({0x8F, 0xFF, 0xFF, 0xFF, 0x7F})},
  };
  for (const auto& [value, octets] : table) {
    std::string written;
    AppendUintvar(&written, value);
    EXPECT_EQ(written, octets) << value;
    size_t offset = 0;
    uint32_t read = 1;
    ASSERT_TRUE(ReadUintvar(octets, &offset, &read));
    EXPECT_EQ(read, value);
    EXPECT_EQ(offset, octets.size());
  }
  for (const std::string& bad : {Octets({0x81}), Octets({0x90, 0x80, 0x80, 0x80, 0x00}),
                                 Octets({0x80, 0x80, 0x80, 0x80, 0x80, 0x01}), std::string()}) {
    size_t offset = 0;
    uint32_t value = 0;
    EXPECT_FALSE(ReadUintvar(bad, &offset, &value)) << testing::PrintToString(bad);
  }
}

TEST(WspWire, ConnectCarriesCapabilitiesAndSessionHeaders) {
  WspCapabilities wanted;
  wanted.clientSduSize = 300000;
  wanted.serverSduSize = 1400;
  const std::string connect = WriteWspConnect(wanted, {{"User-Agent", "Handset/1"}});
  const std::string caps = Octets({0x04, 0x80, 0x92, 0xA7, 0x60, 0x03, 0x81, 0x8A, 0x78});
  const std::string headers = Texts({"User-Agent", "Handset/1"});
  EXPECT_EQ(connect, Octets({0x01, 0x10, static_cast<int>(caps.size()), static_cast<int>(headers.size())}) + caps +
                         headers);
}

TEST(WspWire, ConnectReplyGivesTheSessionAndWhatTheGatewayAccepts) {
  // Session 0x1234, Client-SDU-Size 300000, an unknown capability, Server-SDU-Size 1400.
  const std::string caps = Octets({0x04, 0x80, 0x92, 0xA7, 0x60, 0x02, 0x85, 0x01, 0x03, 0x81, 0x8A, 0x78});
  const std::string reply = Octets({0x02, 0xA4, 0x34, static_cast<int>(caps.size()), 0x00}) + caps;
  const std::optional<WspConnectReply> read = ReadWspConnectReply(reply);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->sessionId, 0x1234u);
  EXPECT_EQ(read->capabilities.clientSduSize, 300000u);
  EXPECT_EQ(read->capabilities.serverSduSize, 1400u);

  for (const std::string& bad : {Octets({0x04, 0x01, 0x00, 0x00}),          // a Reply, not a ConnectReply
                                 Octets({0x02, 0x01, 0x09, 0x00, 0x01}),    // capabilities past the end
                                 Octets({0x02, 0x01, 0x02, 0x00, 0x05, 0x80}),  // a capability past its block
                                 Octets({0x02, 0x81})}) {                   // a cut session id
    EXPECT_FALSE(ReadWspConnectReply(bad).has_value()) << testing::PrintToString(bad);
  }
}

TEST(WspWire, RequestsOfTheCallersTextBecomeGetAndPost) {
  const std::optional<HttpRequestText> get = ReadHttpRequestText(
      "GET http://mmsc.example/m1 HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\nHost: mmsc.example\r\n\r\n");
  ASSERT_TRUE(get.has_value());
  const std::string uri = "http://mmsc.example/m1";
  EXPECT_EQ(WriteWspRequest(*get), Octets({0x40, static_cast<int>(uri.size())}) + uri +
                                       Texts({"Accept", "application/vnd.wap.mms-message", "Host", "mmsc.example"}));

  const std::string body("\x8C\x80\x00pdu", 6);
  const std::string postText =
      "POST http://c/mms HTTP/1.1\r\nContent-Length: 6\r\nContent-Type: application/vnd.wap.mms-message\r\n"
      "X-Extra:  spaced value \r\n\r\n" +
      body;
  const std::optional<HttpRequestText> post = ReadHttpRequestText(postText);
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->contentType, "application/vnd.wap.mms-message");
  const std::string headers = Texts({"X-Extra", "spaced value"});
  EXPECT_EQ(WriteWspRequest(*post), Octets({0x60, 12, 1 + static_cast<int>(headers.size())}) + "http://c/mms" +
                                        Octets({0xBE}) + headers + body);

  for (const char* bad : {"GET http://c/ HTTP/1.1\r\nHost: c\r\n",             // no end of the head
                          "PUT http://c/ HTTP/1.1\r\n\r\n",                     // not GET or POST
                          "GET http://c/ HTTP/1.1\r\nNo colon here\r\n\r\n",    // not a header line
                          "GET http://c/ HTTP/1.1\r\nX: a\x01z\r\n\r\n",        // a control byte
                          "GET\r\n\r\n"}) {
    EXPECT_FALSE(ReadHttpRequestText(bad).has_value()) << bad;
  }
}

TEST(WspWire, ReplyBecomesTheHttpAnswerTheCallersRead) {
  // Status 0x20 (200), Content-Type 0xBE, Server as a text, Content-Length as a short
  // integer, Date as a long integer (left out), an application header, then the body.
  const std::string headers = Octets({0xBE, 0xA6}) + Texts({"Kannel"}) + Octets({0x8D, 0x84}) +
                              Octets({0x92, 0x04, 0x5F, 0x00, 0x00, 0x00}) + Texts({"X-Note", "fine"});
  const std::string reply = Octets({0x04, 0x20, static_cast<int>(headers.size())}) + headers + "BODY";
  const std::optional<WspReplyPdu> read = ReadWspReply(reply);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->status, 0x20);
  EXPECT_EQ(WspReplyAsHttp(*read),
            "HTTP/1.1 200 OK\r\nServer: Kannel\r\nX-Note: fine\r\nContent-Type: application/vnd.wap.mms-message\r\n"
            "Content-Length: 4\r\n\r\nBODY");

  // A general-form content type with a parameter, and a header whose value would add a line.
  const std::string general = Octets({0x03, 0xBE, 0x81, 0xEA}) + Texts({"X-Bad", "a\r\nInjected: 1"});
  const std::optional<WspReplyPdu> second =
      ReadWspReply(Octets({0x04, 0x44, static_cast<int>(general.size())}) + general);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(WspReplyAsHttp(*second),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/vnd.wap.mms-message\r\nContent-Length: 0\r\n\r\n");
}

TEST(WspWire, StatusOctetsMapToHttpStatusCodes) {
  const std::vector<std::pair<int, int>> table = {{0x10, 100}, {0x20, 200}, {0x26, 206}, {0x32, 302}, {0x40, 400},
                                                  {0x44, 404}, {0x4F, 415}, {0x50, 416}, {0x51, 417}, {0x60, 500},
                                                  {0x62, 502}, {0x65, 505}, {0x00, 0},   {0x27, 0},   {0x66, 0},
                                                  {0x70, 0},   {0xFF, 0}};
  for (const auto& [octet, status] : table) EXPECT_EQ(WspStatusToHttp(static_cast<uint8_t>(octet)), status) << octet;
  WspReplyPdu meaningless;
  meaningless.status = 0x70;
  EXPECT_EQ(WspReplyAsHttp(meaningless).substr(0, 13), "HTTP/1.1 502 ");
}

TEST(WspWire, HostileRepliesAreRefused) {
  const std::vector<std::string> hostile = {
      Octets({0x04}),                                // no status
      Octets({0x04, 0x20, 0x05, 0xBE}),              // headers past the end
      Octets({0x04, 0x20, 0x81}),                    // a cut uintvar
      Octets({0x04, 0x20, 0x03, 'a', 'b', 'c'}),     // a text type without its end
      Octets({0x04, 0x20, 0x02, 0x1F, 0x85}),        // a value length past the block
      Octets({0x04, 0x20, 0x03, 0xBE, 0xA6, 'K'}),   // a header text without its end
      Octets({0x04, 0x20, 0x02, 0x05, 0xBE}),        // a general form past the block
      Octets({0x02, 0x20, 0x00}),                    // not a Reply
  };
  for (const std::string& pdu : hostile) {
    EXPECT_FALSE(ReadWspReply(pdu).has_value()) << testing::PrintToString(pdu);
  }
}

// ---- The initiator's transaction, on a clock the test moves ----

constexpr uint16_t kTid = 0x0123;

// The responder's datagrams for the initiator.
std::string FromResponder(WtpPdu pdu) {
  pdu.tid = kTid;
  pdu.fromResponder = true;
  return WriteWtpPdu(pdu);
}
std::string ResponderAck(std::optional<uint8_t> psn = std::nullopt, bool tidVerify = false) {
  WtpPdu ack;
  ack.type = WtpPduType::kAck;
  ack.ackedPsn = psn;
  ack.tidVerify = tidVerify;
  return FromResponder(ack);
}
std::string ResultPacket(uint8_t psn, std::string_view data, bool gtr, bool ttr, bool rid = false) {
  WtpPdu pdu;
  pdu.type = psn == 0 ? WtpPduType::kResult : WtpPduType::kSegmentedResult;
  pdu.psn = psn;
  pdu.gtr = gtr;
  pdu.ttr = ttr;
  pdu.rid = rid;
  pdu.data = data;
  return FromResponder(pdu);
}

// What the initiator sent, read back.
std::vector<WtpPdu> Sent(WtpInitiator& initiator, std::vector<std::string>* keep) {
  *keep = initiator.TakeOutgoing();
  std::vector<WtpPdu> out;
  for (const std::string& datagram : *keep) {
    const std::optional<WtpPdu> pdu = ReadWtpPdu(datagram);
    EXPECT_TRUE(pdu.has_value());
    if (pdu) out.push_back(*pdu);
  }
  return out;
}

class WtpInitiatorTest : public ::testing::Test {
 protected:
  WtpInitiatorTest() {
    options_.segmentSize = 10;
    options_.groupSize = 3;
    options_.retryIntervalMs = 2000;
    options_.maxRetransmissions = 3;
    options_.maxResultSize = 1000;
  }
  std::vector<WtpPdu> Take(WtpInitiator& initiator) { return Sent(initiator, &keep_); }

  WtpOptions options_;
  int64_t now_ = 1'000'000;
  std::vector<std::string> keep_;
};

TEST_F(WtpInitiatorTest, LostAcknowledgementOfTheInvokeIsRetransmittedUntilTheResultComes) {
  WtpInitiator t(kTid, false, 2, "GET pdu", options_, now_);
  std::vector<WtpPdu> sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kInvoke);
  EXPECT_EQ(sent[0].transactionClass, 2);
  EXPECT_TRUE(sent[0].ttr);
  EXPECT_FALSE(sent[0].rid);
  EXPECT_EQ(sent[0].data, "GET pdu");

  t.OnTimer(now_ + 1999);
  EXPECT_TRUE(t.TakeOutgoing().empty());
  t.OnTimer(now_ + 2000);  // the responder's acknowledgement never came
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kInvoke);
  EXPECT_TRUE(sent[0].rid);
  EXPECT_EQ(t.NextDeadlineMs(), now_ + 4000);

  // The result acknowledges the invoke and ends the transaction.
  t.OnDatagram(ResultPacket(0, "reply", false, true), now_ + 2500);
  EXPECT_EQ(t.state(), WtpState::kDone);
  EXPECT_EQ(t.result(), "reply");
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kAck);
  EXPECT_FALSE(sent[0].ackedPsn.has_value());
  EXPECT_FALSE(sent[0].fromResponder);
  EXPECT_EQ(t.NextDeadlineMs(), WtpInitiator::kNoDeadline);

  // Our acknowledgement was lost: the repeated result is acknowledged again, nothing changes.
  t.OnDatagram(ResultPacket(0, "other", false, true, true), now_ + 9000);
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kAck);
  EXPECT_EQ(t.result(), "reply");
}

TEST_F(WtpInitiatorTest, HoldOnStopsRetransmissionAndSilenceFailsTheTransaction) {
  WtpInitiator held(kTid, false, 2, "x", options_, now_);
  held.TakeOutgoing();
  held.OnDatagram(ResponderAck(), now_ + 10);
  EXPECT_EQ(held.state(), WtpState::kWaitingResult);
  held.OnTimer(now_ + 60'000);
  EXPECT_TRUE(held.TakeOutgoing().empty());

  WtpInitiator silent(kTid, false, 2, "x", options_, now_);
  silent.TakeOutgoing();
  for (int i = 1; i <= 3; ++i) {
    silent.OnTimer(now_ + i * 2000);
    ASSERT_EQ(Take(silent).size(), 1u);
  }
  silent.OnTimer(now_ + 8000);
  EXPECT_EQ(silent.state(), WtpState::kFailed);
  const std::vector<WtpPdu> sent = Take(silent);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kAbort);
  EXPECT_EQ(sent[0].abortReason, kWtpAbortNoResponse);
  EXPECT_EQ(silent.retransmissions(), 3u);
}

TEST_F(WtpInitiatorTest, SegmentedInvokeSendsGroupsAndOnlyTheMissingPacketsAgain) {
  std::string invoke;
  for (int i = 0; i < 10; ++i) invoke += std::string(i == 9 ? 5 : 10, static_cast<char>('a' + i));
  WtpInitiator t(kTid, false, 2, invoke, options_, now_);
  std::map<int, std::string> atResponder;  // what a responder would hold, by packet number
  const auto deliver = [&](const std::vector<WtpPdu>& sent) {
    for (const WtpPdu& p : sent) atResponder[p.psn] = std::string(p.data);
  };

  std::vector<WtpPdu> sent = Take(t);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].type, WtpPduType::kInvoke);
  EXPECT_EQ(sent[1].type, WtpPduType::kSegmentedInvoke);
  EXPECT_EQ(sent[1].psn, 1);
  EXPECT_TRUE(sent[2].gtr);
  EXPECT_FALSE(sent[2].ttr);
  deliver(sent);

  t.OnDatagram(ResponderAck(2), now_ + 5);
  sent = Take(t);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].psn, 3);
  EXPECT_TRUE(sent[2].gtr);
  sent.erase(sent.begin() + 1);  // packet 4 is lost on its way
  deliver(sent);

  WtpPdu nack;
  nack.type = WtpPduType::kNegativeAck;
  nack.missing = {4, 200};  // 200 is no packet of this group: left alone
  t.OnDatagram(FromResponder(nack), now_ + 6);
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].psn, 4);
  EXPECT_TRUE(sent[0].rid);
  deliver(sent);

  t.OnDatagram(ResponderAck(2), now_ + 7);  // a late acknowledgement of the first group
  EXPECT_TRUE(t.TakeOutgoing().empty());
  t.OnDatagram(ResponderAck(5), now_ + 8);
  sent = Take(t);
  ASSERT_EQ(sent.size(), 3u);
  deliver(sent);

  // The group's acknowledgement is lost: its last packet goes again on the timer.
  t.OnTimer(now_ + 8 + 2000);
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].psn, 8);
  EXPECT_TRUE(sent[0].rid);
  EXPECT_TRUE(sent[0].gtr);
  t.OnDatagram(ResponderAck(8), now_ + 2100);
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].psn, 9);
  EXPECT_TRUE(sent[0].ttr);
  deliver(sent);

  t.OnDatagram(ResponderAck(9), now_ + 2200);
  EXPECT_EQ(t.state(), WtpState::kWaitingResult);
  std::string assembled;
  for (const auto& [psn, data] : atResponder) assembled += data;
  EXPECT_EQ(assembled, invoke);
}

TEST_F(WtpInitiatorTest, SegmentedResultIsReassembledDespiteLostDuplicateAndLatePackets) {
  WtpInitiator t(kTid, false, 2, "GET", options_, now_);
  t.TakeOutgoing();
  t.OnDatagram(ResultPacket(0, "p0", false, false), now_);
  // Packet 1 is lost; the group's last packet asks for the acknowledgement.
  t.OnDatagram(ResultPacket(2, "p2", true, false), now_);
  std::vector<WtpPdu> sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kNegativeAck);
  EXPECT_EQ(sent[0].missing, std::vector<uint8_t>({1}));

  t.OnDatagram(ResultPacket(0, "XX", false, false, true), now_);  // a duplicate changes nothing
  EXPECT_TRUE(t.TakeOutgoing().empty());
  t.OnDatagram(ResultPacket(1, "p1", false, false, true), now_);  // the gap is filled: the group is in
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kAck);
  EXPECT_EQ(sent[0].ackedPsn, std::optional<uint8_t>(2));

  t.OnDatagram(ResultPacket(2, "p2", true, false, true), now_);  // our acknowledgement was lost
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ackedPsn, std::optional<uint8_t>(2));

  t.OnDatagram(ResultPacket(3, "p3", false, false), now_);
  t.OnDatagram(ResultPacket(4, "p4", false, true), now_);
  EXPECT_EQ(t.state(), WtpState::kDone);
  EXPECT_EQ(t.result(), "p0p1p2p3p4");
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kAck);
  EXPECT_EQ(sent[0].ackedPsn, std::optional<uint8_t>(4));

  t.OnDatagram(ResultPacket(3, "late", false, false, true), now_);  // late: ignored
  EXPECT_TRUE(t.TakeOutgoing().empty());
  t.OnDatagram(ResultPacket(4, "p4", false, true, true), now_);  // the last one again: acknowledged again
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].ackedPsn, std::optional<uint8_t>(4));
  EXPECT_EQ(t.result(), "p0p1p2p3p4");
}

TEST_F(WtpInitiatorTest, AbortFromTheGatewayEndsTheTransaction) {
  WtpInitiator t(kTid, false, 2, "GET", options_, now_);
  t.TakeOutgoing();
  t.OnDatagram(ResponderAck(), now_);
  t.OnDatagram(ResultPacket(0, "p0", false, false), now_);
  WtpPdu abort;
  abort.type = WtpPduType::kAbort;
  abort.abortType = kWtpAbortUser;
  abort.abortReason = 0xE4;
  t.OnDatagram(FromResponder(abort), now_);
  EXPECT_EQ(t.state(), WtpState::kAborted);
  EXPECT_EQ(t.abortType(), kWtpAbortUser);
  EXPECT_EQ(t.abortReason(), 0xE4);
  t.OnDatagram(ResultPacket(1, "p1", false, true), now_);
  t.OnTimer(now_ + 100'000);
  EXPECT_EQ(t.state(), WtpState::kAborted);
  EXPECT_TRUE(t.TakeOutgoing().empty());
}

TEST_F(WtpInitiatorTest, DatagramsOfOtherTransactionsAndTheOwnDirectionAreIgnored) {
  WtpInitiator t(kTid, false, 2, "GET", options_, now_);
  t.TakeOutgoing();
  WtpPdu other;
  other.type = WtpPduType::kResult;
  other.ttr = true;
  other.tid = kTid + 1;
  other.fromResponder = true;
  other.data = "not ours";
  t.OnDatagram(WriteWtpPdu(other), now_);
  other.tid = kTid;
  other.fromResponder = false;  // our own id in our own direction: an echo, not an answer
  t.OnDatagram(WriteWtpPdu(other), now_);
  t.OnDatagram("\x12", now_);
  EXPECT_EQ(t.state(), WtpState::kSendingInvoke);
  EXPECT_TRUE(t.TakeOutgoing().empty());
}

TEST_F(WtpInitiatorTest, TidVerificationIsAnsweredAndAWrappedTidIsMarkedNew) {
  bool wrapped = true;
  EXPECT_EQ(NextWtpTid(5, &wrapped), 6);
  EXPECT_FALSE(wrapped);
  EXPECT_EQ(NextWtpTid(0x7FFF, &wrapped), 0);
  EXPECT_TRUE(wrapped);

  WtpInitiator t(0, true, 2, "GET", options_, now_);
  std::vector<WtpPdu> sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].tidNew);
  EXPECT_EQ(sent[0].tid, 0);
  WtpPdu verify;
  verify.type = WtpPduType::kAck;
  verify.tidVerify = true;
  verify.tid = 0;
  verify.fromResponder = true;
  t.OnDatagram(WriteWtpPdu(verify), now_ + 1);
  sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kAck);
  EXPECT_TRUE(sent[0].tidVerify);
  EXPECT_EQ(sent[0].tid, 0);
  EXPECT_EQ(t.state(), WtpState::kSendingInvoke);  // verification is no acknowledgement
}

TEST_F(WtpInitiatorTest, MessagesOverTheLimitsAreAbortedAsTooLarge) {
  WtpInitiator tooManyPackets(kTid, false, 2, std::string(257 * 10, 'x'), options_, now_);
  EXPECT_EQ(tooManyPackets.state(), WtpState::kFailed);
  EXPECT_EQ(tooManyPackets.abortReason(), kWtpAbortMessageTooLarge);

  WtpInitiator bigResult(kTid, false, 2, "GET", options_, now_);
  bigResult.TakeOutgoing();
  bigResult.OnDatagram(ResultPacket(0, std::string(600, 'a'), false, false), now_);
  bigResult.OnDatagram(ResultPacket(1, std::string(600, 'b'), false, true), now_);
  EXPECT_EQ(bigResult.state(), WtpState::kFailed);
  const std::vector<WtpPdu> sent = Take(bigResult);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kAbort);
  EXPECT_EQ(sent[0].abortReason, kWtpAbortMessageTooLarge);
}

// Packet numbers are one octet: a result of more packets would go on at 0 again, and the
// packets after the wrap would be taken for the ones already in. A 256th packet that is not
// the last refuses the result (the responder is told); 256 packets with the last one marked
// make the whole result.
TEST_F(WtpInitiatorTest, ResultWhosePacketNumbersWouldWrapIsRefused) {
  options_.maxResultSize = 1 << 20;
  const auto feed = [](WtpInitiator& t, unsigned packets, bool lastEnds, int64_t now) {
    for (unsigned i = 0; i < packets; ++i) {
      const bool last = i + 1 == packets;
      // Groups of three, each acknowledged, as a responder sends them.
      t.OnDatagram(ResultPacket(static_cast<uint8_t>(i), "p" + std::to_string(i % 10), i % 3 == 2 && !last,
                                last && lastEnds),
                   now);
      t.TakeOutgoing();
    }
  };
  WtpInitiator wraps(kTid, false, 2, "GET", options_, now_);
  wraps.TakeOutgoing();
  feed(wraps, 255, false, now_);
  EXPECT_EQ(wraps.state(), WtpState::kWaitingResult);
  wraps.OnDatagram(ResultPacket(255, "p5", true, false), now_);
  EXPECT_EQ(wraps.state(), WtpState::kFailed);
  EXPECT_TRUE(wraps.resultRefused());
  EXPECT_EQ(wraps.refusal(), "it has more packets than one transaction may carry (256)");
  std::vector<WtpPdu> sent = Take(wraps);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, WtpPduType::kAbort);
  EXPECT_EQ(sent[0].abortReason, kWtpAbortMessageTooLarge);
  // What the responder sends after the wrap changes nothing.
  wraps.OnDatagram(ResultPacket(0, "again", false, false), now_);
  wraps.OnDatagram(ResultPacket(1, "end", false, true), now_);
  EXPECT_EQ(wraps.state(), WtpState::kFailed);
  EXPECT_EQ(wraps.result(), "");
  EXPECT_TRUE(wraps.TakeOutgoing().empty());

  WtpInitiator fits(kTid, false, 2, "GET", options_, now_);
  fits.TakeOutgoing();
  feed(fits, 256, true, now_);
  EXPECT_EQ(fits.state(), WtpState::kDone);
  EXPECT_FALSE(fits.resultRefused());
  EXPECT_EQ(fits.result().size(), 256u * 2);
}

TEST_F(WtpInitiatorTest, ClassZeroInvokeIsSentOnceAndDone) {
  WtpInitiator t(kTid, false, 0, "disconnect", options_, now_);
  const std::vector<WtpPdu> sent = Take(t);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].transactionClass, 0);
  EXPECT_EQ(t.state(), WtpState::kDone);
  EXPECT_EQ(t.NextDeadlineMs(), WtpInitiator::kNoDeadline);
}

}  // namespace
