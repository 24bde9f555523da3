// test-labels: peers
// The SMS centre simulator the SMPP end-to-end tests stand on, checked on its own with SMPP
// PDUs written byte by byte: binds, exact submit_sm reports, scripted answers, deliveries
// with redelivery after a refusal, the seeded answer mix, dropped links and the outstanding
// count, and the fixture's message when node is missing.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/smsc_simulator.h"

namespace {

// SMPP command ids. A response carries its request's id with the top bit set, so submit_sm 0x04 is
// answered by 0x80000004.
constexpr uint32_t kBindReceiver = 0x01;
constexpr uint32_t kBindTransmitter = 0x02;
constexpr uint32_t kSubmitSm = 0x04;
constexpr uint32_t kDeliverSm = 0x05;
constexpr uint32_t kBindTransceiver = 0x09;
constexpr uint32_t kEnquireLink = 0x15;
constexpr uint32_t kResponse = 0x80000000;
// The same value as the response bit: generic_nack is that bit with no request id under it.
constexpr uint32_t kGenericNack = 0x80000000;

// Writes the highest octet first, as SMPP integers are big-endian: 16 becomes 00 00 00 10.
void PutU32(std::string* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<char>((value >> shift) & 0xFF));
}
// The caller must have at least four octets from at onwards. The cast to unsigned char matters for
// octets of 0x80 and above, which a signed char would widen into ones across the upper bits.
uint32_t GetU32(const std::string& in, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
  return value;
}
// The terminator is appended as a counted character and so becomes part of the string's size. An
// empty text gives a single zero octet, which is how SMPP writes an absent string field.
std::string CString(const std::string& text) { return text + std::string(1, '\0'); }
// Keeps only the low eight bits, so a length written through it has to be at most 255.
std::string Octet(unsigned value) { return std::string(1, static_cast<char>(value)); }

// The length field covers the 16-octet header too, so an empty body gives 16. On the wire status
// stands before sequence; it comes last here so that requests can leave it at 0.
std::string Pdu(uint32_t command, uint32_t sequence, const std::string& body, uint32_t status = 0) {
  std::string pdu;
  PutU32(&pdu, static_cast<uint32_t>(16 + body.size()));
  PutU32(&pdu, command);
  PutU32(&pdu, status);
  PutU32(&pdu, sequence);
  return pdu + body;
}

// The fields go in the order of an SMPP bind: system id, password, empty system type, interface
// version 0x34 (SMPP 3.4), TON, NPI and empty address range.
std::string BindBody(const std::string& systemId, const std::string& password) {
  return CString(systemId) + CString(password) + CString("") + Octet(0x34) + Octet(0) + Octet(0) +
         CString("");
}

struct ReadPdu {
  uint32_t command = 0;
  uint32_t status = 0;
  uint32_t sequence = 0;
  std::string body;
};

// A plain SMPP client socket on the simulator's port.
class RawClient {
 public:
  // A failed connect closes the socket and sets fd_ back to -1, so ok() covers both failures and
  // the destructor has nothing left to close.
  explicit RawClient(unsigned short port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

  // A partial send counts as failure. MSG_NOSIGNAL turns writing to a connection the peer has
  // closed into an error return; without it SIGPIPE would end the whole test process.
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // One whole PDU within 5 s; false on time-out or end of stream.
  bool Read(ReadPdu* pdu) {
    std::string head;
    if (!ReadExactly(16, &head)) return false;
    const uint32_t length = GetU32(head, 0);
    // The lower bound keeps length - 16 from wrapping round as an unsigned number, and the upper
    // one limits how much a garbled length can make the client wait for and store.
    if (length < 16 || length > 65536) return false;
    pdu->command = GetU32(head, 4);
    pdu->status = GetU32(head, 8);
    pdu->sequence = GetU32(head, 12);
    // ReadExactly counts what the string already holds, so a ReadPdu used for a second read must
    // lose its old body first.
    pdu->body.clear();
    return ReadExactly(length - 16, &pdu->body);
  }
  // Binds and returns the bind response's status (0xFFFFFFFF when none came).
  uint32_t Bind(uint32_t command, const std::string& systemId = "gw",
                const std::string& password = "secret") {
    ReadPdu answer;
    if (!Send(Pdu(command, 1, BindBody(systemId, password))) || !Read(&answer)) return 0xFFFFFFFF;
    // 0xFFFFFFFE marks a PDU that did arrive but was not the response to this bind, which keeps it
    // apart from no answer at all.
    return answer.command == (command | kResponse) ? answer.status : 0xFFFFFFFE;
  }

 private:
  // Appends to out until it holds count octets. TCP may split a PDU anywhere, so one recv is not
  // enough.
  bool ReadExactly(size_t count, std::string* out) {
    while (out->size() < count) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 5000) <= 0) return false;
      char buffer[4096];
      // Never asks for more than is still missing; otherwise the start of the next PDU would be
      // taken from the stream and lost to the next Read.
      const size_t want = std::min(sizeof(buffer), count - out->size());
      const ssize_t got = ::recv(fd_, buffer, want, 0);
      if (got <= 0) return false;
      out->append(buffer, static_cast<size_t>(got));
    }
    return true;
  }
  int fd_ = -1;
};

// submit_sm to destination with the short message given as octets and one TLV (0x1401 "AB").
std::string SubmitBody(const std::string& destination, uint8_t esmClass, uint8_t dataCoding,
                       const std::string& shortMessage) {
  // Source and destination each go out as TON 1, NPI 1 and the number. Registered delivery is 1,
  // and the octet before the short message is its length. The TLV is tag 0x1401, length 2 and
  // octets AB CD; its size is given as 6 because the literal holds a zero octet that would
  // otherwise end it.
  return CString("") + Octet(1) + Octet(1) + CString("4790000001") + Octet(1) + Octet(1) +
         CString(destination) + Octet(esmClass) + Octet(0) + Octet(0) + CString("") +
         CString("000001000000000R") + Octet(1) + Octet(0) + Octet(dataCoding) + Octet(0) +
         Octet(static_cast<unsigned>(shortMessage.size())) + shortMessage +
         std::string("\x14\x01\x00\x02\xAB\xCD", 6);
}

class SmscSimulatorPeer : public ::testing::Test {
 protected:
  // Not done in SetUp because each test needs its own options, and one test has to see Start fail.
  void StartWith(const std::vector<std::string>& options) {
    ASSERT_TRUE(simulator_.Start(options)) << simulator_.Error();
  }
  SmscSimulator simulator_;
};

TEST_F(SmscSimulatorPeer, AcceptsOnlyItsOwnCredentials) {
  StartWith({});
  struct Case {
    uint32_t command;
    const char* type;
    const char* systemId;
    const char* password;
    uint32_t status;
  };
  const Case cases[] = {
      {kBindTransceiver, "transceiver", "gw", "secret", 0x00},
      {kBindTransmitter, "transmitter", "gw", "wrong", 0x0E},   // invalid password
      {kBindReceiver, "receiver", "other", "secret", 0x0F},     // invalid system id
      {kBindReceiver, "receiver", "gw", "secret", 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.systemId + "/" + c.password);
    // Taken before connecting, so the wait below looks only at this row's events. Without it the
    // last row could match the bind event of an earlier one.
    const size_t seen = simulator_.EventCount();
    RawClient client(simulator_.Port());
    ASSERT_TRUE(client.ok());
    EXPECT_EQ(client.Bind(c.command, c.systemId, c.password), c.status);
    const auto bind = simulator_.WaitForEvent("bind", 5000, {}, seen);
    ASSERT_TRUE(bind) << simulator_.Transcript();
    EXPECT_EQ((*bind)["type"].Str(), c.type);
    EXPECT_EQ((*bind)["status"].Int(), c.status);
  }
}

TEST_F(SmscSimulatorPeer, ReportsSubmitOctetsAndAnswersLinkCommands) {
  StartWith({});
  RawClient client(simulator_.Port());
  ASSERT_TRUE(client.ok());
  ASSERT_EQ(client.Bind(kBindTransmitter), 0u);

  // A UDH (concatenation 1 of 2) before GSM septets "Hi" and the euro sign's escape.
  const std::string message = std::string("\x05\x00\x03\x2A\x02\x01", 6) + "Hi\x1B\x65";
  // esm_class 0x40 says that the short message begins with a user data header. The header's first
  // octet, 5, counts the octets after it, so the header takes 6 octets in all.
  ASSERT_TRUE(client.Send(Pdu(kSubmitSm, 7, SubmitBody("4790000002", 0x40, 0x00, message))));
  ReadPdu answer;
  ASSERT_TRUE(client.Read(&answer));
  EXPECT_EQ(answer.command, kSubmitSm | kResponse);
  EXPECT_EQ(answer.status, 0u);
  EXPECT_EQ(answer.sequence, 7u);
  EXPECT_EQ(answer.body, CString("M1"));

  const auto submit = simulator_.WaitForEvent("submit_sm", 5000);
  ASSERT_TRUE(submit) << simulator_.Transcript();
  const JsonValue& s = *submit;
  EXPECT_EQ(s["destination_addr"].Str(), "4790000002");
  EXPECT_EQ(s["source_addr"].Str(), "4790000001");
  EXPECT_EQ(s["dest_addr_ton"].Int(), 1);
  EXPECT_EQ(s["esm_class"].Int(), 0x40);
  EXPECT_EQ(s["data_coding"].Int(), 0);
  EXPECT_EQ(s["registered_delivery"].Int(), 1);
  EXPECT_EQ(s["validity_period"].Str(), "000001000000000R");
  // The ten octets as sent; the next two checks expect them split after the sixth, into the header
  // and the four octets of text.
  EXPECT_EQ(s["short_message_hex"].Str(), "0500032A020148691B65");
  EXPECT_EQ(s["udh_hex"].Str(), "0500032A0201");
  EXPECT_EQ(s["message_hex"].Str(), "48691B65");
  // Four septets make three characters, since 1B 65 together are the euro sign, here as UTF-8 E2
  // 82 AC.
  EXPECT_EQ(s["text"].Str(), "Hi\xE2\x82\xAC");
  EXPECT_EQ(s["tlvs"]["0x1401"].Str(), "ABCD");
  EXPECT_EQ(s["message_id"].Str(), "M1");
  EXPECT_EQ(s["status"].Int(), 0);

  ASSERT_TRUE(client.Send(Pdu(kEnquireLink, 8, "")));
  ASSERT_TRUE(client.Read(&answer));
  EXPECT_EQ(answer.command, kEnquireLink | kResponse);
  EXPECT_EQ(answer.sequence, 8u);

  // An unknown command gets a generic_nack with status 0x03, invalid command id, and still echoes
  // the sequence.
  ASSERT_TRUE(client.Send(Pdu(0x00000099, 9, "")));  // no such command
  ASSERT_TRUE(client.Read(&answer));
  EXPECT_EQ(answer.command, kGenericNack);
  EXPECT_EQ(answer.status, 0x03u);
  EXPECT_EQ(answer.sequence, 9u);

  // A command_length below the header's size ends the session, never the simulator.
  ASSERT_TRUE(client.Send(std::string("\x00\x00\x00\x04", 4)));
  EXPECT_TRUE(simulator_.WaitForEvent("close", 5000)) << simulator_.Transcript();
  // A fresh connection that binds shows that the simulator outlived the broken session.
  RawClient second(simulator_.Port());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.Bind(kBindTransmitter), 0u);
}

TEST_F(SmscSimulatorPeer, ScriptedStatusesComeInOrder) {
  StartWith({"--throttle-first", "1", "--status", "4711=0x45"});
  RawClient client(simulator_.Port());
  ASSERT_TRUE(client.ok());
  ASSERT_EQ(client.Bind(kBindTransceiver), 0u);
  struct Case {
    const char* destination;
    uint32_t status;
    std::string messageId;
  };
  // The first and third rows share a destination, so only the throttle count can explain their
  // different statuses. The third gets M1, so the two refused submissions used up no message id.
  const Case cases[] = {{"4790000002", 0x58, ""}, {"4711", 0x45, ""}, {"4790000002", 0, "M1"}};
  uint32_t sequence = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.destination);
    ASSERT_TRUE(client.Send(Pdu(kSubmitSm, ++sequence, SubmitBody(c.destination, 0, 0, "x"))));
    ReadPdu answer;
    ASSERT_TRUE(client.Read(&answer));
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.sequence, sequence);
    if (c.status == 0) {
      EXPECT_EQ(answer.body, CString(c.messageId));
    }
  }
  // The simulator prints each event after it answered, so the lines may trail the answers.
  ASSERT_TRUE(simulator_.WaitForEvents("submit_sm", 3, 5000)) << simulator_.Transcript();
  const auto submits = simulator_.EventsNamed("submit_sm");
  ASSERT_EQ(submits.size(), 3u);
  EXPECT_EQ(submits[0]["status"].Int(), 0x58);
  EXPECT_EQ(submits[1]["status"].Int(), 0x45);
  EXPECT_EQ(submits[2]["message_id"].Str(), "M1");
}

// The statuses the simulator reported for its submit_sm events, in order (-1: no answer).
std::vector<int64_t> ReportedStatuses(const SmscSimulator& simulator) {
  std::vector<int64_t> statuses;
  for (const JsonValue& submit : simulator.EventsNamed("submit_sm")) statuses.push_back(submit["status"].Int());
  return statuses;
}

TEST_F(SmscSimulatorPeer, MixIsRepeatableBySeedAndAnswersMatchTheReport) {
  constexpr int kSubmits = 40;
  std::vector<int64_t> firstRun;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    // A new simulator for each run, so that the seeded draw starts afresh and the event list holds
    // this run's submissions only.
    SmscSimulator simulator;
    ASSERT_TRUE(simulator.Start({"--mix", "0:2,0x58:1,none:1", "--seed", "7"})) << simulator.Error();
    RawClient client(simulator.Port());
    ASSERT_TRUE(client.ok());
    ASSERT_EQ(client.Bind(kBindTransmitter), 0u);
    for (uint32_t sequence = 1; sequence <= kSubmits; ++sequence) {
      ASSERT_TRUE(client.Send(Pdu(kSubmitSm, sequence, SubmitBody("4790000002", 0, 0, "x"))));
    }
    ASSERT_TRUE(simulator.WaitForEvents("submit_sm", kSubmits, 5000)) << simulator.Transcript();
    const std::vector<int64_t> statuses = ReportedStatuses(simulator);
    // With seed 7, forty submissions must be enough to draw each outcome at least once. A change
    // to the count, the seed or the mix can break this check.
    for (const int64_t status : {0, 0x58, -1}) {
      EXPECT_NE(std::count(statuses.begin(), statuses.end(), status), 0) << "status " << status << " drawn";
    }
    // Every answered one comes with the reported status; the "none" ones never do.
    const auto unanswered = std::count(statuses.begin(), statuses.end(), -1);
    // Reads exactly as many PDUs as were answered; one more would only wait until the read times
    // out.
    for (int64_t i = 0; i < kSubmits - unanswered; ++i) {
      ReadPdu answer;
      ASSERT_TRUE(client.Read(&answer)) << simulator.Transcript();
      // The sequence is about to be used as an index, so a value outside 1 to 40 has to stop the
      // test here.
      ASSERT_GE(answer.sequence, 1u);
      ASSERT_LE(answer.sequence, static_cast<uint32_t>(kSubmits));
      // Submissions were sent in sequence order from 1, so sequence 5 belongs to statuses[4].
      // Looking it up this way does not depend on the order in which the answers arrive.
      EXPECT_EQ(static_cast<int64_t>(answer.status), statuses[answer.sequence - 1]) << answer.sequence;
    }
    const auto stats = simulator.Stats();
    ASSERT_TRUE(stats) << simulator.Transcript();
    // The session is still open, so submissions that drew "none" stay outstanding; together with
    // the answered ones they make up all 40.
    EXPECT_EQ((*stats)["outstanding"].Int(), unanswered);
    EXPECT_EQ((*stats)["submits_answered"].Int(), kSubmits - unanswered);
    if (run == 0) {
      firstRun = statuses;
    } else {
      EXPECT_EQ(statuses, firstRun) << "the same seed gives the same answers";
    }
  }
}

TEST_F(SmscSimulatorPeer, CloseAtDropsTheSessionWithItsSubmissionsInFlight) {
  // The 300 ms delay keeps the first submission of each session unanswered when the second one
  // triggers the drop.
  StartWith({"--close-at", "2,4", "--response-delay-ms", "300"});
  // The close-at numbers count submissions across sessions: the second client sends two of its
  // own, which are the third and fourth overall.
  for (const int closingSubmit : {2, 4}) {
    SCOPED_TRACE(closingSubmit);
    // Keeps the second round from matching the close_at and close events of the first.
    const size_t from = simulator_.EventCount();
    {
      RawClient client(simulator_.Port());
      ASSERT_TRUE(client.ok());
      ASSERT_EQ(client.Bind(kBindTransmitter), 0u);
      ASSERT_TRUE(client.Send(Pdu(kSubmitSm, 1, SubmitBody("4790000002", 0, 0, "a"))));
      ASSERT_TRUE(client.Send(Pdu(kSubmitSm, 2, SubmitBody("4790000002", 0, 0, "b"))));
      const auto dropped = simulator_.WaitForEvent("close_at", 5000, {}, from);
      ASSERT_TRUE(dropped) << simulator_.Transcript();
      EXPECT_EQ((*dropped)["submits"].Int(), closingSubmit);
      ReadPdu answer;
      EXPECT_FALSE(client.Read(&answer)) << "nothing after the drop";
    }
    const auto closed = simulator_.WaitForEvent("close", 5000, {}, from);
    ASSERT_TRUE(closed) << simulator_.Transcript();
    // The two are the delayed submission and the one that triggered the drop.
    EXPECT_EQ((*closed)["unanswered_submits"].Int(), 2) << "the delayed answer of the first never goes out";
  }
  const auto stats = simulator_.Stats();
  ASSERT_TRUE(stats) << simulator_.Transcript();
  EXPECT_EQ((*stats)["submits"].Int(), 4);
  // Dropped submissions leave the outstanding count, so two sessions of two give 4 dropped and
  // none still waiting.
  EXPECT_EQ((*stats)["outstanding"].Int(), 0);
  EXPECT_EQ((*stats)["submits_dropped"].Int(), 4);
  EXPECT_EQ((*stats)["submits_answered"].Int(), 0);
}

TEST_F(SmscSimulatorPeer, OutstandingCountsSubmissionsUntilAnswered) {
  StartWith({"--response-delay-ms", "400"});
  RawClient client(simulator_.Port());
  ASSERT_TRUE(client.ok());
  ASSERT_EQ(client.Bind(kBindTransmitter), 0u);
  for (uint32_t sequence = 1; sequence <= 3; ++sequence) {
    ASSERT_TRUE(client.Send(Pdu(kSubmitSm, sequence, SubmitBody("4790000002", 0, 0, "x"))));
  }
  // All three must have reached the simulator before the count is read, and the count must be read
  // before the 400 ms delay runs out.
  ASSERT_TRUE(simulator_.WaitForEvents("submit_sm", 3, 5000)) << simulator_.Transcript();
  const auto during = simulator_.Stats();
  ASSERT_TRUE(during) << simulator_.Transcript();
  EXPECT_EQ((*during)["outstanding"].Int(), 3);
  for (int i = 0; i < 3; ++i) {
    ReadPdu answer;
    ASSERT_TRUE(client.Read(&answer)) << simulator_.Transcript();
  }
  const auto after = simulator_.Stats();
  ASSERT_TRUE(after) << simulator_.Transcript();
  EXPECT_EQ((*after)["outstanding"].Int(), 0);
  // The peak stays at 3 after the current count has gone back to 0.
  EXPECT_EQ((*after)["max_outstanding"].Int(), 3);
}

TEST_F(SmscSimulatorPeer, DeliverWaitsForReceiverAndRefusalIsSentAgain) {
  StartWith({"--redeliver-ms", "100"});
  // Sent before any receiver is bound: held until one is.
  ASSERT_TRUE(simulator_.Send(
      R"({"cmd":"deliver","ref":"a","source_addr":"4790000009","destination_addr":"1234",)"
      R"("data_coding":8,"text":"\u00e9\u20ac"})"));
  // Bound before the receiver, so a simulator that delivered to whichever session came first would
  // send the message here and the receiver's Read would fail.
  RawClient transmitter(simulator_.Port());
  ASSERT_TRUE(transmitter.ok());
  ASSERT_EQ(transmitter.Bind(kBindTransmitter), 0u);
  RawClient receiver(simulator_.Port());
  ASSERT_TRUE(receiver.ok());
  ASSERT_EQ(receiver.Bind(kBindReceiver), 0u);

  // The first delivery is refused with 0x08, so the second pass reads the repeat, due after 100
  // ms, and accepts it.
  for (const uint32_t status : {0x08u, 0x00u}) {
    SCOPED_TRACE(status);
    ReadPdu deliver;
    ASSERT_TRUE(receiver.Read(&deliver)) << simulator_.Transcript();
    ASSERT_EQ(deliver.command, kDeliverSm);
    // service_type, TON 1, NPI 1, the sender; ... data_coding 8, UCS-2 "é€".
    EXPECT_EQ(deliver.body.substr(0, 14), CString("") + Octet(1) + Octet(1) + CString("4790000009"));
    // Data coding 08, default message id 00, length 04, then 00E9 and 20AC. The explicit size of 7
    // keeps the zero octets in the search string.
    EXPECT_NE(deliver.body.find(std::string("\x08\x00\x04\x00\xE9\x20\xAC", 7)), std::string::npos);
    // The answer must carry the delivery's own sequence, which is what ties the status to it.
    ASSERT_TRUE(receiver.Send(Pdu(kDeliverSm | kResponse, deliver.sequence, CString(""), status)));
  }
  ASSERT_TRUE(simulator_.WaitForEvents("deliver_sm_resp", 2, 5000)) << simulator_.Transcript();
  const auto answers = simulator_.EventsNamed("deliver_sm_resp", FieldIs("ref", "a"));
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0]["status"].Int(), 8);
  EXPECT_EQ(answers[1]["status"].Int(), 0);
  EXPECT_EQ(simulator_.EventsNamed("deliver_sm", FieldIs("attempt", 2)).size(), 1u);
}

TEST_F(SmscSimulatorPeer, MissingNodeNamesTheSetupScript) {
  // With an empty directory as the whole PATH, node cannot be found there even on a machine that
  // has it.
  TempDir empty;
  const char* saved = std::getenv("PATH");
  // Copied before setenv, which may invalidate the pointer that getenv returned.
  const std::string path = saved != nullptr ? saved : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  // The result is kept and checked only after PATH is restored, so the changed environment lasts
  // no longer than the Start call.
  const bool started = simulator_.Start();
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(started);
  EXPECT_NE(simulator_.Error().find("scripts/setup"), std::string::npos) << simulator_.Error();
}

}  // namespace
