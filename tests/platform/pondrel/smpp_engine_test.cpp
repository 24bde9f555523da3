// test-exports
// The SMPP engine module as the gateway loads it, against a small SMS centre in the test (a
// thread on a free loopback port that answers with the codec): bind, submission and its
// results, serving while a response is awaited, yield, unbind, the message-id store, the
// debug dump and hostile peers.
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings/routes/connection_names.h"
#include "platform/pondrel/codec/pdu.h"
#include "platform/clock/clock.h"
#include "platform/pondrel/pondrel.h"
#include "platform/quillon/quillon.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/fake_smsc.h"
#include "tests/support/pondrel_engine.h"
#include "tests/support/loopback_sockets.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_support.h"

namespace {

using pondrel::SmppPdu;

// The SMS centre of the tests is FakeSmsc (tests/support/fake_smsc.h).

// ---- The module's entry points -----------------------------------------------------------

using Engine = PondrelEngine;

// ---- What the receive callback saw --------------------------------------------------------

struct ReceivedCall {
  // The texts are owned copies, so a record stays readable after the callback's pointers are gone.
  // The member order matters: the callback fills the struct by position, texts first, then pid,
  // dcs and flags, then binary. A member added in the middle shifts the values behind it.
  std::string connection, sender, recipient, udh, data, receiptId, extra;
  unsigned pid = 0, dcs = 0, flags = 0;
  int binary = 0;
};

// Guards callbackCalls, because the engine runs the callback on whichever thread is calling into
// it while the test may read from another. The answer below is atomic instead, so a test can
// change it without the lock.
std::mutex syncCallbackLock;
std::vector<ReceivedCall> callbackCalls;
std::atomic<int> syncCallbackAnswer{0};

// Copies its arguments into callbackCalls and returns the preset answer, which the engine passes
// on as the status of its response to the delivery. The text arguments must not be null, since a
// std::string is built from each.
int SyncRecordingCallback(const char* connection, const char* sender, const char* recipient,
                          unsigned pid, unsigned dcs, const char* udh, const char* data,
                          unsigned messageFlags, int binary, const char* receiptMessageId,
                          const char* extraParameters) {
  std::lock_guard<std::mutex> hold(syncCallbackLock);
  // The order here is that of the struct's members, not of the parameters: pid, dcs, flags and
  // binary come after all seven texts.
  callbackCalls.push_back(ReceivedCall{connection, sender, recipient, udh, data,
                                       receiptMessageId, extraParameters, pid, dcs,
                                       messageFlags, binary});
  return syncCallbackAnswer.load();
}

// Returns a copy made under the lock, so a test can examine it at leisure while the callback stays
// free to append.
std::vector<ReceivedCall> CallbackCalls() {
  std::lock_guard<std::mutex> hold(syncCallbackLock);
  return callbackCalls;
}

// The 16 header octets of a PDU with status 0.
std::string PduHeader(uint32_t length, uint32_t command, uint32_t sequence) {
  // The length goes in as given and is not checked against what follows, which lets a test
  // announce more octets than it sends.
  std::string header;
  // Each field is written most significant octet first; the cast keeps the low eight bits of the
  // shifted value. A length of 70016 is 0x00011180 and comes out as 00 01 11 80.
  for (const uint32_t field : {length, command, 0u, sequence}) {
    for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(field >> shift);
  }
  return header;
}

// ---- Fixture -----------------------------------------------------------------------------

class SmppEngine : public ::testing::Test {
 protected:
  // The recorded calls, the callback's answer and the engine's debug mode outlive a single test,
  // so they are put back to a known state here. Table tests that count calls per case have to
  // clear callbackCalls again themselves.
  void SetUp() override {
    ASSERT_NE(LoadEngine().handle, nullptr) << dlerror();
    engine_ = &LoadEngine();
    {
      std::lock_guard<std::mutex> hold(syncCallbackLock);
      callbackCalls.clear();
    }
    syncCallbackAnswer = 0;
    engine_->setCallback(SyncRecordingCallback);
    engine_->setDebugMode(0);
  }
  // Sockets are closed here and not in the tests, so an ASSERT that leaves a test early leaks no
  // descriptor. The log is stopped now because the folders in dirs_ are destroyed only later, with
  // the fixture.
  void TearDown() override {
    for (int socket : sockets_) close(socket);
    engine_->setDebugMode(0);
    if (debugLog_) StopDebugLogForTest();
  }

  // The port makes the name differ between centres that are alive together. The same text selects
  // the settings section, is passed to the engine's calls and is the key for looking up message
  // ids, so the three must agree.
  std::string NameFor(const FakeSmsc& smsc) {
    return "SMPP - 127.0.0.1:" + std::to_string(smsc.port());
  }
  // TOLLAN.INI with the connection's section holding sectionKeys (lines "Key=Value\r\n").
  void WriteSettings(const FakeSmsc& smsc, const std::string& sectionKeys,
                     const std::string& extra = "", bool withDebugLog = false) {
    // The section title needs the encoded form of the name, as the plain one would not be the key
    // the settings use. The extra text lands before that title, so it can continue [TOLLAN] or
    // open sections of its own.
    const std::string ini = "[TOLLAN]\r\nDebug=Yes\r\n" + extra + "[" +
                            EncodeConnectionName(NameFor(smsc)) + "]\r\n" + sectionKeys;
    // A fresh folder each time: a table case must not read the settings of the one before.
    dirs_.push_back(std::make_unique<TempDir>());
    // The flag is set before the assertion, so TearDown stops the log even when the setup fails
    // halfway. A failing ASSERT leaves only this helper; the calling test goes on.
    if (withDebugLog) {
      debugLog_ = true;
      ASSERT_TRUE(UseDataFolderWithDebugLog(*dirs_.back(), ini));
    } else {
      ASSERT_TRUE(UseDataFolder(*dirs_.back(), ini));
    }
  }
  // The socket is recorded before the connection is tried, so it gets closed on failure too. The
  // checks are EXPECT because ASSERT cannot be used in a function that returns a value.
  int Connect(const FakeSmsc& smsc) {
    const int socket = IPV6OpenSocket(0, 0);
    EXPECT_GE(socket, 0);
    sockets_.push_back(socket);
    EXPECT_EQ(engine_->connect(socket, NameFor(smsc).c_str(), "127.0.0.1", smsc.port()), 0);
    return socket;
  }
  // Connected and bound as transmitter (or the given type).
  int Bound(FakeSmsc& smsc, int bindType = kSmppBindTransmitter) {
    // A failed bind is reported but the socket is still returned, so a test may go on with an
    // unbound session and show further failures that follow from the first.
    const int socket = Connect(smsc);
    EXPECT_EQ(engine_->bind(socket, nullptr, NameFor(smsc).c_str(), 0x34, bindType, "gw",
                            "secret", "VMA"),
              0);
    return socket;
  }
  // The centre serves only to derive the connection name. The message travels over whatever the
  // socket is connected to, which one test uses to submit to a second centre under the first one's
  // name.
  int Submit(int socket, const FakeSmsc& smsc, const std::string& sender,
             const std::string& recipient, const std::string& data, unsigned flags = 0,
             const std::string& options = "", std::string* id = nullptr, int version = 0x34,
             const std::string& udh = "", int binary = 0, unsigned dcs = 0) {
    // Filled beforehand so that a failed submission which leaves the buffer alone is noticed: the
    // failure tests expect an empty id, not this word.
    char smscId[kSmppMessageIdSize] = "unchanged";
    const int result =
        engine_->submit(socket, nullptr, NameFor(smsc).c_str(), version, sender.c_str(),
                        recipient.c_str(), 0, dcs, udh.c_str(), data.c_str(), flags, binary,
                        smscId, "LOCAL1", options.c_str());
    if (id != nullptr) *id = smscId;
    return result;
  }

  const Engine* engine_ = nullptr;
  // The last entry is the folder in use. Earlier ones are kept until the test ends, so rewriting
  // the settings does not remove a folder that was in use a moment ago.
  std::vector<std::unique_ptr<TempDir>> dirs_;
  std::vector<int> sockets_;
  bool debugLog_ = false;
};

// ---- Bind --------------------------------------------------------------------------------

TEST_F(SmppEngine, BindSendsTheCredentialsAndAddressRangeForEachBindType) {
  // The caller's bind type must select the matching command. Each case gets its own centre, so
  // exactly one bind is expected there and none can be left over from the case before.
  const struct {
    int bindType;
    uint32_t command;
  } cases[] = {{kSmppBindReceiver, pondrel::kBindReceiver},
               {kSmppBindTransmitter, pondrel::kBindTransmitter},
               {kSmppBindTransceiver, pondrel::kBindTransceiver}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bindType);
    FakeSmsc smsc;
    // The address range is the one bind field here that comes from the settings; the others are
    // arguments of the bind call in Bound().
    WriteSettings(smsc, "AddressRange=^7000\r\n");
    const int socket = Bound(smsc, c.bindType);
    // A non-zero result means the session is up. Later tests expect zero once a link has ended,
    // whichever side ended it.
    EXPECT_NE(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
    const auto binds = smsc.ReceivedOf(c.command);
    ASSERT_EQ(binds.size(), 1u);
    EXPECT_EQ(binds[0].systemId, "gw");
    EXPECT_EQ(binds[0].password, "secret");
    EXPECT_EQ(binds[0].systemType, "VMA");
    EXPECT_EQ(binds[0].interfaceVersion, 0x34);
    EXPECT_EQ(binds[0].addressRange, "^7000");
  }
}

TEST_F(SmppEngine, RefusedBindPassesTheStatusBackAndClosesTheSession) {
  // This handler replaces the standard answers, so anything other than the bind would go
  // unanswered, yet would still be counted among the received PDUs.
  FakeSmsc smsc([](FakeSmsc& centre, const SmppPdu& pdu) {
    if (pdu.commandId == pondrel::kBindTransmitter) centre.Send(Reply(pdu, 0x0E));
  });
  WriteSettings(smsc, "");
  const int socket = Connect(smsc);
  EXPECT_EQ(engine_->bind(socket, nullptr, NameFor(smsc).c_str(), 0x34, kSmppBindTransmitter,
                          "gw", "wrong", ""),
            0x0E);
  EXPECT_EQ(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
  // Closed: nothing more is written to the descriptor.
  EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "hello"), kSmppLinkBroken);
  // Both calls must fail by themselves with the link-broken code, although the descriptor is still
  // open until TearDown.
  EXPECT_EQ(engine_->enquireLink(socket, nullptr, NameFor(smsc).c_str(), 0x34), kSmppLinkBroken);
  // A PDU sent by mistake needs a moment to arrive, so the count is taken after a pause. The one
  // expected PDU is the refused bind.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(smsc.Received().size(), 1u);
}

TEST_F(SmppEngine, TransceiverBindWithVersion33IsRefusedWithoutSending) {
  FakeSmsc smsc;
  WriteSettings(smsc, "");
  const int socket = Connect(smsc);
  // The transceiver bind came with SMPP 3.4, so with 0x33 the engine answers with its own code and
  // not with a status from the centre.
  EXPECT_EQ(engine_->bind(socket, nullptr, NameFor(smsc).c_str(), 0x33, kSmppBindTransceiver,
                          "gw", "secret", ""),
            kSmppCannotEncode);
  // Absence can be judged only after a stray bind would have had time to reach the centre.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(smsc.Received().empty());
}

TEST_F(SmppEngine, ConnectFailsForAClosedPortAndAnUnknownHost) {
  PortReservation closed;  // held, not listening: refused
  const uint16_t closedPort = closed.port();
  const int first = IPV6OpenSocket(0, 0);
  const int second = IPV6OpenSocket(0, 0);
  sockets_.push_back(first);
  sockets_.push_back(second);
  EXPECT_NE(engine_->connect(first, "SMPP - x", "127.0.0.1", closedPort), 0);
  // The top-level domain .invalid is reserved and never resolves, so this fails on name lookup and
  // not on the connection.
  EXPECT_NE(engine_->connect(second, "SMPP - x", "no-such-host.invalid", 2775), 0);
}

// ---- Submission --------------------------------------------------------------------------

TEST_F(SmppEngine, SubmitReturnsTheIdAndSendsTheMappedFields) {
  FakeSmsc smsc;
  WriteSettings(smsc, "DestTON=2\r\n");
  const int socket = Bound(smsc);
  std::string id;
  // The flag 0x02 asks for a receipt and shows up as registeredDelivery 1. ServiceType and
  // Validity become PDU fields, while LocalUser is for the message-id store.
  ASSERT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "hello", 0x02,
                   "ServiceType=WAP; Validity=2h; LocalUser=alice", &id),
            0);
  // The centre numbers its answers from 1 behind a prefix, so the first submission gets M1.
  EXPECT_EQ(id, "M1");
  const auto submits = smsc.ReceivedOf(pondrel::kSubmitSm);
  ASSERT_EQ(submits.size(), 1u);
  const SmppPdu& sent = submits[0];
  // The leading plus is not sent: it turns into type of number 1 and numbering plan 1.
  EXPECT_EQ(sent.sourceAddr, "447700900001");
  EXPECT_EQ(sent.sourceAddrTon, 1);
  EXPECT_EQ(sent.sourceAddrNpi, 1);
  EXPECT_EQ(sent.destinationAddr, "447700900002");
  EXPECT_EQ(sent.destAddrTon, 2);  // "DestTON" overrides the mapping
  EXPECT_EQ(sent.registeredDelivery, 1);
  EXPECT_EQ(sent.serviceType, "WAP");
  // Two hours as a relative SMPP time: years, months and days are 00, hours 02, minutes and
  // seconds 00, then tenths 0, offset 00 and R for relative.
  EXPECT_EQ(sent.validityPeriod, "000000020000000R");
  EXPECT_EQ(sent.shortMessage, "hello");
}

// A submission uses what its session's bind read; an edit reaches the next bind (the second
// session is the same connection, on a second centre because each takes one connection).
TEST_F(SmppEngine, ConnectionSettingsAreReadAtTheBindNotAtEachSubmission) {
  FakeSmsc smsc;
  FakeSmsc again;
  const std::string name = NameFor(smsc);
  WriteSettings(smsc, "DestTON=2\r\nSourceNPI=9\r\n");
  // This bind fixes DestTON 2 and SourceNPI 9 for the first session; the new settings written next
  // must not reach it.
  const int first = Bound(smsc);
  // An empty SourceNPI counts as not set, so the second session falls back to the value derived
  // from the sender's address. The new AddressRange shows that the bind itself reads the settings
  // afresh.
  WriteSettings(smsc, "DestTON=5\r\nSourceNPI=\r\nAddressRange=^44\r\n");
  ASSERT_EQ(Submit(first, smsc, "+447700900001", "447700900002", "one"), 0);

  // Done by hand because Connect() would use the second centre's own name, whose section was never
  // written.
  const int second = IPV6OpenSocket(0, 0);
  sockets_.push_back(second);
  ASSERT_EQ(engine_->connect(second, name.c_str(), "127.0.0.1", again.port()), 0);
  ASSERT_EQ(engine_->bind(second, nullptr, name.c_str(), 0x34, kSmppBindTransmitter, "gw", "secret", "VMA"), 0);
  // Passing smsc gives the first centre's name only; the PDU arrives at the second centre because
  // the socket is connected there.
  ASSERT_EQ(Submit(second, smsc, "+447700900001", "447700900002", "two"), 0);

  const auto before = smsc.ReceivedOf(pondrel::kSubmitSm);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].destAddrTon, 2);
  EXPECT_EQ(before[0].sourceAddrNpi, 9);
  const auto after = again.ReceivedOf(pondrel::kSubmitSm);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].destAddrTon, 5);
  EXPECT_EQ(after[0].sourceAddrNpi, 1);  // unset again: chosen from the address
  const auto binds = again.ReceivedOf(pondrel::kBindTransmitter);
  ASSERT_EQ(binds.size(), 1u);
  EXPECT_EQ(binds[0].addressRange, "^44");
}

TEST_F(SmppEngine, SubmitWithUdhAndPassedValidity) {
  FakeSmsc smsc;
  WriteSettings(smsc, "");
  const int socket = Bound(smsc);
  // With binary set to 1 the data is hex like the user data header, so 0102 stands for two octets.
  // The absolute validity time is already in SMPP form and must pass through unchanged.
  ASSERT_EQ(Submit(socket, smsc, "Shop", "447700900002", "0102", 0,
                   "Validity=240101120000000+", nullptr, 0x34, "050003AA0201", 1, 0xF5),
            0);
  const auto submits = smsc.ReceivedOf(pondrel::kSubmitSm);
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(submits[0].sourceAddrTon, 5);  // alphanumeric
  // Bit 0x40 of esm_class tells the receiver that the message starts with a user data header.
  // Without it the six header octets would be taken as content.
  EXPECT_EQ(submits[0].esmClass & 0x40, 0x40);
  EXPECT_EQ(submits[0].validityPeriod, "240101120000000+");
  // Six header octets, then the two of the data. The length 8 is given explicitly because the
  // second octet is zero and would end a plain C string.
  EXPECT_EQ(submits[0].shortMessage, std::string("\x05\x00\x03\xAA\x02\x01\x01\x02", 8));
}

TEST_F(SmppEngine, SubmitFailuresComeBackAsStatusesAndOwnCodes) {
  // The first three cases return the centre's status as it is, whether it comes in a
  // submit_sm_resp or in a generic_nack. The last has no status to return, so the engine gives its
  // own code.
  const struct {
    const char* name;
    uint32_t answerCommand;  // 0: no answer at all
    uint32_t status;
    int expected;
  } cases[] = {
      {"throttled", pondrel::kSubmitSmResp, 0x58, 0x58},
      {"rejected", pondrel::kSubmitSmResp, 0x45, 0x45},
      {"generic_nack", pondrel::kGenericNack, 0x03, 0x03},
      {"time-out", 0, 0, kSmppTimeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The case is captured by value, and the handler lets the bind and the later enquire_link
    // through to the standard answers. Only the submission is treated specially.
    FakeSmsc smsc([c](FakeSmsc& centre, const SmppPdu& pdu) {
      if (pdu.commandId != pondrel::kSubmitSm) return FakeSmsc::Standard(centre, pdu);
      if (c.answerCommand == 0) return;
      // Reply() ties the answer to the request; changing the command afterwards makes the
      // generic_nack refer to the same submission.
      SmppPdu answer = Reply(pdu, c.status);
      answer.commandId = c.answerCommand;
      centre.Send(answer);
    });
    // This test runs on real time, so the shortest limit of one second keeps the time-out case
    // quick.
    WriteSettings(smsc, "CommandTimeout=1\r\n");
    const int socket = Bound(smsc);
    std::string id;
    EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "hello", 0, "", &id),
              c.expected);
    // An empty id and not the prefilled word: the engine must clear the caller's buffer when a
    // submission fails.
    EXPECT_EQ(id, "");
    // The link itself stays usable after any of these.
    EXPECT_NE(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
    EXPECT_EQ(engine_->enquireLink(socket, nullptr, NameFor(smsc).c_str(), 0x34), 0);
  }
}

TEST_F(SmppEngine, LateResponseAfterTimeOutIsIgnored) {
  // Atomic and declared before the centre, because the handler counts on the centre's thread and
  // holds a reference to it.
  std::atomic<int> submits{0};
  FakeSmsc smsc([&submits](FakeSmsc& centre, const SmppPdu& pdu) {
    if (pdu.commandId != pondrel::kSubmitSm) return FakeSmsc::Standard(centre, pdu);
    if (++submits == 1) {
      // The pause also holds up the centre's thread. The first submission gives up after 1 s and
      // the second is sent at once; LATE arrives at about 1.5 s, while the second is waiting. It
      // must not be taken as the second's answer, so the engine has to match responses to
      // requests. SECOND follows directly, well within the second submission's own limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // after the time-out
      SmppPdu late = Reply(pdu);
      late.messageId = "LATE";
      centre.Send(late);
      return;
    }
    SmppPdu answer = Reply(pdu);
    answer.messageId = "SECOND";
    centre.Send(answer);
  });
  WriteSettings(smsc, "CommandTimeout=1\r\n");
  const int socket = Bound(smsc);
  EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "one"), kSmppTimeout);
  std::string id;
  EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "two", 0, "", &id), 0);
  EXPECT_EQ(id, "SECOND");
}

TEST_F(SmppEngine, BrokenLinkDuringSubmitGivesLinkBroken) {
  FakeSmsc smsc([](FakeSmsc& centre, const SmppPdu& pdu) {
    // The connection goes away in place of an answer, so the submission must end with the link and
    // not wait for the command time-out.
    if (pdu.commandId == pondrel::kSubmitSm) return centre.Disconnect();
    FakeSmsc::Standard(centre, pdu);
  });
  WriteSettings(smsc, "");
  const int socket = Bound(smsc);
  EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "hello"), kSmppLinkBroken);
  EXPECT_EQ(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
  // A yield on a session that has already ended also reports failure, so a caller that only serves
  // the link learns of the break.
  int failure = 0;
  engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 0, &failure);
  EXPECT_EQ(failure, 1);
}

TEST_F(SmppEngine, MessageThatCannotBeEncodedIsNotSent) {
  FakeSmsc smsc;
  WriteSettings(smsc, "");
  const int socket = Bound(smsc, kSmppBindTransmitter);
  // 300 octets fit only message_payload, which version 0x33 lacks; odd hex is no binary.
  EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", std::string(300, 'a'), 0, "",
                   nullptr, 0x33),
            kSmppCannotEncode);
  EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "ABC", 0, "", nullptr, 0x34,
                   "", 1, 0xF5),
            kSmppCannotEncode);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(smsc.ReceivedOf(pondrel::kSubmitSm).empty());
  // Refusing to encode is a local matter: the session must still be bound and take the next
  // message.
  EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "fine"), 0);
}

TEST_F(SmppEngine, WhileASubmitWaitsEnquireLinkAndDeliverSmAreServed) {
  // The submit_sm is answered only once the engine has answered both requests.
  SmppPdu heldAnswer;
  // The held answer is declared before the centre, so it outlives the thread that uses it. The
  // handler fills it on the submit_sm and sends it in a later call, both on the centre's thread.
  FakeSmsc smsc([&heldAnswer](FakeSmsc& centre, const SmppPdu& pdu) {
    if (pdu.commandId == pondrel::kSubmitSm) {
      heldAnswer = Reply(pdu);
      heldAnswer.messageId = "AFTER";
      SmppPdu enquire;
      enquire.commandId = pondrel::kEnquireLink;
      enquire.sequence = 900;
      centre.Send(enquire);
      centre.Send(TextDeliverSm(901, "inbound"));
      return;
    }
    if (pdu.commandId == pondrel::kDeliverSmResp) {
      // The enquire_link went out first, so its answer should be in by the time the
      // deliver_sm_resp comes. If it were missing, the submission would stay unanswered and the
      // test would fail with a time-out.
      if (centre.ReceivedOf(pondrel::kEnquireLinkResp).size() == 1) centre.Send(heldAnswer);
      return;
    }
    FakeSmsc::Standard(centre, pdu);
  });
  WriteSettings(smsc, "CommandTimeout=10\r\n");
  const int socket = Bound(smsc);
  std::string id;
  // No yield is called in this test, so the two requests can only have been served from inside
  // this submission.
  ASSERT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "hello", 0, "", &id), 0);
  EXPECT_EQ(id, "AFTER");
  const auto calls = CallbackCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].connection, NameFor(smsc));
  EXPECT_EQ(calls[0].sender, "+447700900001");
  EXPECT_EQ(calls[0].data, "inbound");
  EXPECT_EQ(calls[0].binary, 0);
  const auto enquireAnswers = smsc.ReceivedOf(pondrel::kEnquireLinkResp);
  ASSERT_EQ(enquireAnswers.size(), 1u);
  EXPECT_EQ(enquireAnswers[0].sequence, 900u);
  const auto deliverAnswers = smsc.ReceivedOf(pondrel::kDeliverSmResp);
  ASSERT_EQ(deliverAnswers.size(), 1u);
  EXPECT_EQ(deliverAnswers[0].sequence, 901u);
  EXPECT_EQ(deliverAnswers[0].commandStatus, 0u);
}

// ---- Received messages and yield ---------------------------------------------------------

TEST_F(SmppEngine, DeliverSmIsAnsweredWithTheCallbacksStatus) {
  const struct {
    int answer;
    uint32_t expected;
  } cases[] = {{0, 0}, {0x45, 0x45}, {0x08, 0x08}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    FakeSmsc smsc;
    WriteSettings(smsc, "");
    const int socket = Bound(smsc, kSmppBindReceiver);
    // Set before the delivery is sent, since the callback reads it as soon as a yield processes
    // the PDU.
    syncCallbackAnswer = c.answer;
    smsc.Send(TextDeliverSm(77, "hi"));
    int failure = 0;
    // The yield is called without its wait flag, so the pause in each round comes from WaitFor.
    // The loop is bounded so that a missing answer fails the test and does not hang it.
    for (int i = 0; i < 250; ++i) {
      engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 0, &failure);
      if (smsc.WaitFor(pondrel::kDeliverSmResp, 20)) break;
    }
    EXPECT_EQ(failure, 0);
    ASSERT_TRUE(smsc.WaitFor(pondrel::kDeliverSmResp));
    const auto answers = smsc.ReceivedOf(pondrel::kDeliverSmResp);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].sequence, 77u);
    EXPECT_EQ(answers[0].commandStatus, c.expected);
  }
}

TEST_F(SmppEngine, YieldAnswersEnquireLinkNacksUnknownCommandsAndEndsOnUnbind) {
  FakeSmsc smsc;
  WriteSettings(smsc, "");
  const int socket = Bound(smsc, kSmppBindReceiver);
  SmppPdu enquire;
  enquire.commandId = pondrel::kEnquireLink;
  enquire.sequence = 5;
  smsc.Send(enquire);
  SmppPdu odd;
  odd.commandId = pondrel::kQuerySm;  // a request no SMS centre sends to us
  odd.sequence = 6;
  smsc.Send(odd);
  // An unknown command id: a bare header.
  smsc.SendRaw(std::string("\x00\x00\x00\x10\x00\x00\x00\x99\x00\x00\x00\x00\x00\x00\x00\x07", 16));
  int failure = 0;
  // Ends once both nacks are in. The enquire_link was sent before the two odd requests, so its
  // answer can then be checked without a wait of its own.
  for (int i = 0; i < 50 && smsc.ReceivedOf(pondrel::kGenericNack).size() < 2; ++i) {
    engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 1, &failure);
  }
  EXPECT_EQ(failure, 0);
  ASSERT_EQ(smsc.ReceivedOf(pondrel::kEnquireLinkResp).size(), 1u);
  const auto nacks = smsc.ReceivedOf(pondrel::kGenericNack);
  ASSERT_EQ(nacks.size(), 2u);
  // The nacks come in the order of the requests, so the second belongs to the bare header with
  // sequence 7.
  EXPECT_EQ(nacks[1].sequence, 7u);
  EXPECT_EQ(nacks[1].commandStatus, pondrel::kEsmeRinvcmdid);
  // Neither of the refused commands may cost the link; only the unbind that follows ends it.
  EXPECT_NE(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);

  SmppPdu unbind;
  unbind.commandId = pondrel::kUnbind;
  unbind.sequence = 8;
  smsc.Send(unbind);
  for (int i = 0; i < 50 && failure == 0; ++i) {
    engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 1, &failure);
  }
  EXPECT_EQ(failure, 1);
  // The centre must still get its unbind_resp: the engine has to send the answer before it gives
  // up the session.
  EXPECT_TRUE(smsc.WaitFor(pondrel::kUnbindResp));
  EXPECT_EQ(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
}

TEST_F(SmppEngine, YieldWaitEndsWhenTheConnectionsSmsOutEventIsSet) {
  FakeSmsc smsc;
  WriteSettings(smsc, "");
  const int socket = Bound(smsc);
  const std::string name = NameFor(smsc);
  // The program's clock stands still, so only the event can end the wait.
  ManualClock clock;
  // The engine reads this clock through a pointer to a local object. It has to be taken out again
  // before the test returns, and only after the waiting thread has been joined.
  InstallClock(&clock);
  std::atomic<bool> done{false};
  // The yield blocks, so it runs on its own thread. The flag tells the loop below when to stop
  // setting the event.
  std::thread waiter([&] {
    int failure = 0;
    engine_->yield(socket, nullptr, name.c_str(), 0x34, 1, &failure);
    done = true;
  });
  // Set repeatedly: the first set may come before the engine opened the event.
  while (!done) {
    SetEventForInterface("SMSOut", name.c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  waiter.join();
  InstallClock(nullptr);
}

TEST_F(SmppEngine, YieldWithoutTrafficWaitsASecondOfTheClockAndNotAtAllWithoutTheFlag) {
  FakeSmsc smsc;
  WriteSettings(smsc, "");
  const int socket = Bound(smsc);
  ManualClock clock;
  InstallClock(&clock);
  std::atomic<bool> done{false};
  std::thread waiter([&] {
    int failure = 0;
    engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 1, &failure);
    EXPECT_EQ(failure, 0);
    done = true;
  });
  // 900 ms is short of the one-second wait. If the waiter starts only after this step, its second
  // begins later still, so the check below holds either way.
  clock.AdvanceMs(900);
  // Real time for the waiter to return wrongly; without the pause a wait that ended early could go
  // unnoticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(done) << "the wait ended before a second of the program's clock";
  while (!done) {
    // Advanced in steps and not once, because a single jump made before the yield read its start
    // time would not count towards the wait.
    clock.AdvanceMs(200);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waiter.join();
  // Without the wait flag the yield returns at once, the clock still standing.
  int failure = 0;
  // Nothing moves the clock any more, so a yield that waited here would never come back.
  engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 0, &failure);
  EXPECT_EQ(failure, 0);
  InstallClock(nullptr);
}

// ---- Unbind ------------------------------------------------------------------------------

TEST_F(SmppEngine, UnbindWaitsForTheAnswerAndClosesTheSession) {
  FakeSmsc smsc;
  WriteSettings(smsc, "");
  const int socket = Bound(smsc);
  // Zero means that the centre answered the unbind. The session is over from then on, even though
  // the descriptor is still open.
  EXPECT_EQ(engine_->unbind(socket, nullptr, NameFor(smsc).c_str(), 0x34), 0);
  EXPECT_EQ(smsc.ReceivedOf(pondrel::kUnbind).size(), 1u);
  EXPECT_EQ(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
  // Taken before the two calls on the closed session, so that anything they might send shows as a
  // difference.
  const size_t seen = smsc.Received().size();
  EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "late"), kSmppLinkBroken);
  // A second unbind has no session to end, so it has to fail and not send another PDU.
  EXPECT_NE(engine_->unbind(socket, nullptr, NameFor(smsc).c_str(), 0x34), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(smsc.Received().size(), seen);
}

// ---- Message-identifier store ------------------------------------------------------------

TEST_F(SmppEngine, ReceiptRequestRecordsTheIdMappingBeforeReturning) {
  FakeSmsc smsc;
  WriteSettings(smsc, "");
  const int socket = Bound(smsc);
  const std::string name = NameFor(smsc);
  std::string id;
  // The store is queried straight after this call with no retry, so the mapping has to be written
  // before the submission returns; a receipt could otherwise arrive ahead of it.
  ASSERT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "hello", 0x02,
                   "LocalUser=alice", &id),
            0);
  char localId[kMessageIdFieldSize] = "";
  char account[kMessageIdFieldSize] = "";
  char sender[kMessageIdFieldSize] = "";
  char recipient[kMessageIdFieldSize] = "";
  // Found by connection name and the centre's id. LOCAL1 is the local id that Submit() passes, and
  // the account comes from LocalUser in the options.
  ASSERT_NE(SMSCMessageIdGet2(name.c_str(), id.c_str(), localId, account, sender, recipient,
                              nullptr),
            0);
  EXPECT_STREQ(localId, "LOCAL1");
  EXPECT_STREQ(account, "alice");
  EXPECT_STREQ(sender, "+447700900001");
  EXPECT_STREQ(recipient, "447700900002");

  // Without a receipt request nothing is recorded.
  ASSERT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "quiet", 0, "", &id), 0);
  // The id now holds the second submission's own value, so this lookup cannot hit the entry made
  // above.
  EXPECT_EQ(SMSCMessageIdGet2(name.c_str(), id.c_str(), localId, account, sender, recipient,
                              nullptr),
            0);
}

// ---- Debug mode --------------------------------------------------------------------------

TEST_F(SmppEngine, DebugModeDumpsPdusWithThePasswordMasked) {
  FakeSmsc smsc;
  WriteSettings(smsc, "", "", /*withDebugLog=*/true);
  // Switched on before the bind, because the bind is the PDU that carries the password.
  engine_->setDebugMode(1);
  // Connected and bound by hand because Bound() has a fixed password; this one is distinctive
  // enough to search for in the log.
  const int socket = Connect(smsc);
  ASSERT_EQ(engine_->bind(socket, nullptr, NameFor(smsc).c_str(), 0x34, kSmppBindTransmitter,
                          "gw", "TopSecret77", ""),
            0);
  ASSERT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "hello"), 0);
  const std::string log = ReadDebugLog(*dirs_.back());
  EXPECT_NE(log.find("PONDREL"), std::string::npos);
  EXPECT_NE(log.find("bind_transmitter"), std::string::npos);
  EXPECT_NE(log.find("submit_sm_resp"), std::string::npos);
  // This means something only together with the check for bind_transmitter: the PDU was dumped, so
  // a missing password shows that it was masked and not that nothing was logged.
  EXPECT_EQ(log.find("TopSecret77"), std::string::npos);
}

// ---- Hostile peers -----------------------------------------------------------------------

TEST_F(SmppEngine, ImpossibleCommandLengthEndsTheLinkWithoutACrash) {
  // The two lengths fall outside what a PDU can be: 8 is less than the 16 octets of its own
  // header, and 70000 (0x00011170) is above the engine's limit. The strings carry explicit lengths
  // because they contain zero octets.
  const struct {
    const char* name;
    std::string header;
  } cases[] = {
      {"length 8", std::string("\x00\x00\x00\x08\x00\x00\x00\x15\x00\x00\x00\x00\x00\x00\x00\x01", 16)},
      // Only a delivery above the limit is read and refused (below); any other command
      // with such a length means the stream is out of step.
      {"length 70000 on an enquire_link",
       std::string("\x00\x01\x11\x70\x00\x00\x00\x15\x00\x00\x00\x00\x00\x00\x00\x01", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSmsc smsc;
    WriteSettings(smsc, "");
    const int socket = Bound(smsc);
    // The octets behind the header give an engine that read on something to misread as the next
    // PDU.
    smsc.SendRaw(c.header + std::string(64, '\xFF'));
    int failure = 0;
    for (int i = 0; i < 20 && failure == 0; ++i) {
      engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 1, &failure);
    }
    EXPECT_EQ(failure, 1);
    EXPECT_EQ(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
    // The submission must be refused at once by the ended session, not sent into a stream that is
    // out of step.
    EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "x"), kSmppLinkBroken);
  }
}

// An SMS centre delivers a message longer than the engine takes: refusing it must not cost
// the link, or the centre's next delivery of the same message would end the new one too.
TEST_F(SmppEngine, OverlongDeliveryIsReadDroppedAndRefusedAndTheLinkStays) {
  const struct {
    const char* name;
    uint32_t command;
  } cases[] = {{"deliver_sm", pondrel::kDeliverSm}, {"data_sm", pondrel::kDataSm}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // SetUp clears the calls once per test, but each case here expects exactly one.
      std::lock_guard<std::mutex> hold(syncCallbackLock);
      callbackCalls.clear();
    }
    FakeSmsc smsc;
    WriteSettings(smsc, "");
    const int socket = Bound(smsc, kSmppBindReceiver);
    // The whole length with its header, so the body is 70000 octets, of which 30000 go out first.
    constexpr uint32_t kLength = 70016;
    constexpr size_t kFirstPart = 30000;
    // The body comes in two parts with serving in between; the second carries a whole
    // message right behind it.
    smsc.SendRaw(PduHeader(kLength, c.command, 41) + std::string(kFirstPart, 'A'));
    int failure = 0;
    // These yields let the engine meet a body that stops in the middle. It has to remember how
    // much is still to be dropped from one call to the next.
    for (int i = 0; i < 3; ++i) {
      engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 0, &failure);
    }
    // The rest is 70016 - 16 - 30000 = 40000 octets. The next PDU follows in the same write, so
    // dropping one octet too many or too few would spoil its header.
    smsc.SendRaw(std::string(kLength - pondrel::kSmppHeaderSize - kFirstPart, 'A') +
                 pondrel::EncodePdu(TextDeliverSm(42, "after")));
    // Waits for the answer to the second message only. As answers keep their order, the refusal of
    // the first must have been sent by then.
    for (int i = 0; i < 100 && smsc.ReceivedOf(pondrel::kDeliverSmResp).empty(); ++i) {
      engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 1, &failure);
    }
    EXPECT_EQ(failure, 0);
    EXPECT_NE(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
    const std::vector<SmppPdu> answers = smsc.Received();
    // The exact count also shows that the overlong message was refused once, not once for each
    // part that arrived.
    ASSERT_EQ(answers.size(), 3u);  // the bind, then the two answers in order
    EXPECT_EQ(answers[1].commandId, pondrel::kGenericNack);
    EXPECT_EQ(answers[1].sequence, 41u);
    EXPECT_EQ(answers[1].commandStatus, 0x00000002u);  // invalid command length
    EXPECT_EQ(answers[2].commandId, pondrel::kDeliverSmResp);
    EXPECT_EQ(answers[2].sequence, 42u);
    EXPECT_EQ(answers[2].commandStatus, 0u);
    const std::vector<ReceivedCall> calls = CallbackCalls();
    // Only the message behind it reaches the callback; nothing of the dropped one is passed on.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].data, "after");
  }
}

// A header announcing 200 octets and only 30 of them: every later PDU would be read as part
// of it, so after "CommandTimeout" the link ends.
TEST_F(SmppEngine, PduThatNeverArrivesWholeEndsTheLinkAfterTheCommandTimeout) {
  FakeSmsc smsc;
  // The limit of 30 s costs no real time, since the test moves the clock itself. The bind comes
  // first and still runs on the normal clock.
  WriteSettings(smsc, "CommandTimeout=30\r\n");
  const int socket = Bound(smsc);
  ManualClock clock;
  InstallClock(&clock);
  // An enquire_link the engine answers, with the broken PDU right behind it in one write.
  SmppPdu enquire;
  enquire.commandId = pondrel::kEnquireLink;
  enquire.sequence = 6;
  // 16 header octets and 14 of the body make the 30 that arrive. The complete enquire_link in
  // front gives the test an answer to wait for, which shows that the engine has read this far.
  smsc.SendRaw(pondrel::EncodePdu(enquire) + PduHeader(200, pondrel::kDeliverSm, 7) +
               std::string(14, 'x'));
  int failure = 0;
  for (int i = 0; i < 100 && smsc.ReceivedOf(pondrel::kEnquireLinkResp).empty(); ++i) {
    engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 0, &failure);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(smsc.ReceivedOf(pondrel::kEnquireLinkResp).size(), 1u);
  // A few more rounds so that the engine has seen the unfinished PDU before the clock moves; its
  // waiting time should start from the present reading.
  for (int i = 0; i < 5; ++i) {
    engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 0, &failure);
  }

  // 29 s is still within the limit of 30 s, so the link must survive this yield.
  clock.AdvanceMs(29000);
  engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 0, &failure);
  EXPECT_EQ(failure, 0) << "the rest may still come";
  EXPECT_NE(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);

  // Now 31 s in all, past the limit. A single yield without the wait flag must be enough to notice
  // it.
  clock.AdvanceMs(2000);
  engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 0, &failure);
  EXPECT_EQ(failure, 1);
  EXPECT_EQ(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
  EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "x"), kSmppLinkBroken);
  InstallClock(nullptr);
}

// The rest of a PDU that came while the link was not served for longer than "CommandTimeout"
// (a busy thread, a slow disk) is read before the PDU counts as never coming whole.
TEST_F(SmppEngine, RestOfAPduWaitingInTheSocketIsReadBeforeTheCommandTimeoutIsJudged) {
  FakeSmsc smsc;
  WriteSettings(smsc, "CommandTimeout=30\r\n");
  const int socket = Bound(smsc, kSmppBindReceiver);
  ManualClock clock;
  InstallClock(&clock);
  const std::string deliver = pondrel::EncodePdu(TextDeliverSm(8, "late half"));
  // The 16 header octets and the first 4 of the body, enough for the engine to know that more is
  // due.
  smsc.SendRaw(deliver.substr(0, 20));
  int failure = 0;
  for (int i = 0; i < 5; ++i) {
    engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 0, &failure);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The order makes the case: the rest is sent before the clock jumps to 31 s, so the next yield
  // finds both an expired limit and the missing octets. Judging the time before reading would end
  // a healthy link.
  smsc.SendRaw(deliver.substr(20));
  clock.AdvanceMs(31000);
  // Stops on failure as well, so that a link ended by mistake is reported by the check below
  // without running through all the rounds.
  for (int i = 0; i < 100 && smsc.ReceivedOf(pondrel::kDeliverSmResp).empty() && failure == 0; ++i) {
    engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 0, &failure);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(failure, 0);
  EXPECT_NE(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
  ASSERT_EQ(smsc.ReceivedOf(pondrel::kDeliverSmResp).size(), 1u);
  InstallClock(nullptr);
}

// An enquire_link without an answer: the SMS centre is gone or out of step, and the link ends
// rather than staying open for submissions that can never be answered.
TEST_F(SmppEngine, UnansweredEnquireLinkEndsTheLink) {
  // Only the enquire_link is left without an answer; the bind still succeeds through the standard
  // one.
  FakeSmsc smsc([](FakeSmsc& centre, const SmppPdu& pdu) {
    if (pdu.commandId != pondrel::kEnquireLink) FakeSmsc::Standard(centre, pdu);
  });
  WriteSettings(smsc, "CommandTimeout=30\r\n");
  const int socket = Bound(smsc);
  ManualClock clock;
  InstallClock(&clock);
  std::atomic<bool> done{false};
  int result = 0;
  // The call blocks until its limit on the manual clock has passed, so it needs its own thread
  // while the test moves the time. The plain result is read only after the join.
  std::thread caller([&] {
    result = engine_->enquireLink(socket, nullptr, NameFor(smsc).c_str(), 0x34);
    done = true;
  });
  while (!done) {
    // Small steps repeated until the call returns, because the test cannot tell when the engine
    // took its start time. One jump could come too early.
    clock.AdvanceMs(1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  caller.join();
  InstallClock(nullptr);
  EXPECT_EQ(result, kSmppTimeout);
  // This differs from a submission that times out, after which the link stays usable.
  EXPECT_EQ(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
  EXPECT_EQ(Submit(socket, smsc, "+447700900001", "447700900002", "x"), kSmppLinkBroken);
  EXPECT_TRUE(smsc.ReceivedOf(pondrel::kSubmitSm).empty());
}

TEST_F(SmppEngine, MalformedDeliverSmIsNackedAndTheLinkStays) {
  FakeSmsc smsc;
  WriteSettings(smsc, "");
  const int socket = Bound(smsc, kSmppBindReceiver);
  // A deliver_sm whose body stops after the service type.
  smsc.SendRaw(std::string("\x00\x00\x00\x14\x00\x00\x00\x05\x00\x00\x00\x00\x00\x00\x00\x09"
                           "CMT\x00",
                           20));
  // The header announces 0x14 = 20 octets and all 20 arrive: 16 of header and CMT with its final
  // zero. The PDU is whole, so the stream stays in step, and only its fields are incomplete.
  int failure = 0;
  for (int i = 0; i < 50 && smsc.ReceivedOf(pondrel::kGenericNack).empty(); ++i) {
    engine_->yield(socket, nullptr, NameFor(smsc).c_str(), 0x34, 1, &failure);
  }
  EXPECT_EQ(failure, 0);
  const auto nacks = smsc.ReceivedOf(pondrel::kGenericNack);
  ASSERT_EQ(nacks.size(), 1u);
  EXPECT_EQ(nacks[0].sequence, 9u);
  // The test leaves the exact error open and asks only that the status is not success.
  EXPECT_NE(nacks[0].commandStatus, 0u);
  EXPECT_TRUE(CallbackCalls().empty());
  EXPECT_NE(engine_->checkLinkStatus(socket, nullptr, nullptr), 0);
}

// ---- Several sockets ---------------------------------------------------------------------

TEST_F(SmppEngine, TwoSocketsOfOneConnectionKeepTheirOwnSessions) {
  FakeSmsc first;
  FakeSmsc second;
  // The prefixes show in each returned id which centre answered it.
  first.idPrefix = "A";
  second.idPrefix = "B";
  WriteSettings(first, "");
  // Both sockets carry the first centre's connection name, as a connection's seats do.
  const std::string name = NameFor(first);
  const int sockets[2] = {IPV6OpenSocket(0, 0), IPV6OpenSocket(0, 0)};
  FakeSmsc* centres[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    sockets_.push_back(sockets[i]);
    // Same name, different ports: the engine has to tell the sessions apart by socket, as the name
    // alone is ambiguous here.
    ASSERT_EQ(engine_->connect(sockets[i], name.c_str(), "127.0.0.1", centres[i]->port()), 0);
    ASSERT_EQ(engine_->bind(sockets[i], nullptr, name.c_str(), 0x34, kSmppBindTransmitter, "gw",
                            "secret", ""),
              0);
  }
  constexpr int kEach = 50;
  // One list per thread, so the threads share no container and need no lock. The lists are read
  // only after both joins.
  std::vector<std::string> ids[2];
  std::thread senders[2];
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value because the loop goes on changing it while the thread runs;
    // the rest is captured by reference and outlives the joins.
    senders[i] = std::thread([&, i] {
      for (int n = 0; n < kEach; ++n) {
        char id[kSmppMessageIdSize] = "";
        if (engine_->submit(sockets[i], nullptr, name.c_str(), 0x34, "+447700900001",
                            "447700900002", 0, 0, "", "hi", 0, 0, id, "L", "") == 0) {
          // A failed submission is simply not recorded; the size check after the join turns it
          // into a test failure.
          ids[i].push_back(id);
        }
      }
    });
  }
  for (auto& sender : senders) sender.join();
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(ids[i].size(), static_cast<size_t>(kEach));
    const char prefix = i == 0 ? 'A' : 'B';
    // The ids must run without a gap, from A1 to A50 on the first socket and B1 to B50 on the
    // second. An answer handed to the wrong session would show a foreign prefix or a wrong number.
    for (int n = 0; n < kEach; ++n) EXPECT_EQ(ids[i][n], prefix + std::to_string(n + 1));
  }
  // Unbinding one leaves the other bound.
  EXPECT_EQ(engine_->unbind(sockets[0], nullptr, name.c_str(), 0x34), 0);
  EXPECT_EQ(engine_->checkLinkStatus(sockets[0], nullptr, name.c_str()), 0);
  EXPECT_NE(engine_->checkLinkStatus(sockets[1], nullptr, name.c_str()), 0);
}

// ---- Texts, and server calls on a socket without a client session ------------------------

TEST_F(SmppEngine, ErrorTextAndServerCallsWithoutASession) {
  EXPECT_NE(std::string(engine_->errorText(kSmppTimeout)).find("time-out"), std::string::npos);
  // A code without a text of its own is shown as hex, padded to eight digits.
  EXPECT_NE(std::string(engine_->errorText(0x12345)).find("0x00012345"), std::string::npos);
  engine_->receiveFromAsyncQ("SMPP - nothing");  // returns at once
  int endFlag = 0;
  // With no session behind the socket the call must set the end flag, so that a loop serving it
  // comes to an end.
  engine_->serverYield(-1, nullptr, 0, "client", &endFlag);
  EXPECT_EQ(endFlag, 1);
  char systemId[500] = "x";
  char password[500] = "y";
  unsigned sequence = 0;
  int kind = 0;
  unsigned char version = 0;
  // Zero reports that no login came. The descriptor -1 can never deliver one, whatever the time
  // given.
  EXPECT_EQ(engine_->serverWaitForLogin(-1, nullptr, 120, systemId, password, &sequence, &kind,
                                        &version),
            0);
}

}  // namespace
