// The GSM modem kind of link against the simulated modem on a pseudo-terminal: what the
// initialisation sends for each kind of modem, the send step with its error paths and
// retries, USSD requests, a message pushed at the prompt, command injection through a
// recipient or a text body, the modem tests and hard resets, named modems, modem sharing and
// modems behind a telnet terminal server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings/routes/connection_names.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/modem/modem_health.h"
#include "gateway/smsc/modem/modem_ip.h"
#include "gateway/smsc/modem/modem_link.h"
#include "gateway/smsc/modem/modem_open.h"
#include "gateway/smsc/modem/modem_port.h"
#include "gateway/smsc/pdu/modem_pdu.h"
#include "modem_sim.h"
#include "platform/clock/clock.h"
#include "tests/gateway/smsc/modem/modem_pushed_text.h"
#include "tests/support/modem_sim_port.h"
#include "tests/support/modem_test_folder.h"
#include "tests/support/scaled_clock.h"

namespace {

namespace fs = std::filesystem;

// Bit in the message record's Flags that asks for a receipt. PduOf turns it into the PDU builder's
// own flag, so tests pass the same value to Submit and PduOf.
constexpr uint32_t kReceiptRequested = 0x02;
const char kRecipient[] = "+447700900123";

// Compares whole lines, so looking for "AT" does not match "AT+CMGF=0". The tests rely on this
// when they look for a bare "AT" or rule a command out.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
size_t CountOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}
// Gives lines.size() when the line is absent, so check with Has or compare with size() before
// using the result as an index.
size_t IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// The PDU the link builds for a plain text to kRecipient (TestZeroMR=Yes makes it fixed).
BuiltPdu PduOf(const std::string& text, unsigned flags = 0, const std::string& smsc = "") {
  SubmitPduRequest request;
  request.destination = kRecipient;
  request.smsc = smsc;
  request.userData = text;
  request.textMode = true;
  // The record's flag and the builder's flag are separate constants, so the bit is translated here
  // and not passed through.
  request.flags = (flags & kReceiptRequested) != 0 ? kSubmitFlagStatusReport : 0;
  BuiltPdu built;
  BuildSubmitPDU(request, &built);
  return built;
}

// Fixture that plays the frame around one link. A test calls Open to write the settings and make
// the link in seat_, then Connect, then Submit, and compares what the simulator's journal gained
// with PDUs built by PduOf. To reopen with other settings it drops seat_.link first.
class ModemLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallClock(&clock_);
    std::string error;
    ASSERT_TRUE(sim_.Start(&error)) << error;
  }
  void TearDown() override {
    // The link goes first, while the clock and the simulator still exist, because dropping a
    // connected link still gives the modem back. The clock is taken out last for the same reason.
    seat_.link.reset();
    SetModemSharingForTest(nullptr);
    sim_.Stop();
    InstallClock(nullptr);
  }

  // Both the INI text and the seat take the name from here, so an override changes the two
  // together and the link still finds its section.
  virtual std::string Name() const { return sim_.DevicePath(); }
  // TOLLAN.INI with the connection as Modem1 and its section.
  void Configure(const std::string& section, const std::string& tollan = "") {
    // The section header follows the tollan text directly, so extra [TOLLAN] lines must end with
    // their own \r\n or the "[" would land on the last of them.
    folder_.Configure("Modem1=" + Name() + "\r\nTestZeroMR=Yes\r\n" + tollan + "[" + EncodeConnectionName(Name()) +
                      "]\r\n" + section);
  }
  // The branch start as the frame makes it.
  void Open(const std::string& section, const std::string& tollan = "") {
    // The settings are written before the link is made, so a second Open in the same test works
    // with its own section.
    Configure(section, tollan);
    seat_.connectionNumber = 1;
    seat_.threadNumber = 1;
    seat_.connectionName = Name();
    seat_.sectionName = EncodeConnectionName(Name());
    seat_.retryLimit = 3;
    seat_.kind = &ModemLinkKind();
    // The right side runs before the old link is replaced. A test that reopens therefore resets
    // seat_.link beforehand, or two links would exist for one modem for a moment.
    seat_.link = ModemLinkKind().open(seat_);
    ASSERT_TRUE(seat_.link);
  }
  bool Connect(std::string* failure = nullptr) {
    std::string text;
    const bool connected = seat_.link->Connect(&text);
    if (failure != nullptr) *failure = text;
    // A successful connect must leave the failure text empty; a refused one may say why, and the
    // caller gets that text through failure.
    EXPECT_TRUE(!connected || text.empty()) << text;
    return connected;
  }
  // Sends one message through the link and returns its final outcome. The recipient and flags
  // decide the path: a code such as *100# becomes a USSD request, while a phone number becomes a
  // message.
  SubmitOutcome Submit(const std::string& data, const std::string& recipient = kRecipient, uint32_t flags = 0,
                       const std::string& udh = "") {
    auto submission = std::make_unique<Submission>();
    // The record holds fixed-size character arrays. snprintf cuts what is too long and keeps the
    // terminator, and a NUL inside the text would end it early; other control characters such as
    // \r and \x1A pass through unchanged.
    snprintf(submission->message.PhoneNumber, sizeof(submission->message.PhoneNumber), "%s", recipient.c_str());
    snprintf(submission->message.Data, sizeof(submission->message.Data), "%s", data.c_str());
    snprintf(submission->message.UDH, sizeof(submission->message.UDH), "%s", udh.c_str());
    snprintf(submission->message.Sender, sizeof(submission->message.Sender), "Shop");
    submission->message.Flags = flags;
    submission->fileName = "M1.REQ";
    // This id comes back in the text of a USSD answer ("MessageID=M1").
    submission->localMessageId = "M1";
    const SubmitResult result = seat_.link->Submit(submission);
    // The modem link finishes a message inside Submit, so nothing may be left in flight and the
    // outcome can be judged at once.
    EXPECT_FALSE(result.inFlight);
    return result.outcome;
  }
  std::vector<std::string> Journal(size_t from = 0) {
    const auto all = sim_.Journal();
    // The start is clamped to the journal's size: from=12 with 10 lines gives an empty list, not
    // an iterator past the end.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  // Members are destroyed in reverse order, so the clock, declared first, outlives the simulator,
  // the folder and the seat that holds the link.
  ScaledClock clock_{20};
  modemsim::Simulator sim_;
  ModemTestFolder folder_;
  ConnectionSeat seat_;
};

// ---- Initialisation -------------------------------------------------------------------------

using ModemInit = ModemLinkTest;

// One case of the initialisation table: the INI section, what the simulator is told to answer, and
// the commands that must and must not appear while connecting.
struct InitRow {
  const char* name;
  const char* section;
  // Runs before the link is opened, so the answers are in place for the first command.
  std::function<void(modemsim::Simulator&)> script;
  std::vector<std::string> sent;     // commands the journal holds
  std::vector<std::string> notSent;  // commands it must not hold
  // Left empty, the log is not searched for a particular line.
  const char* logged = "";           // a debug line
};

TEST_F(ModemInit, EachKindOfModemGetsItsCommands) {
  const auto nothing = [](modemsim::Simulator&) {};
  // The rows come in pairs where a choice matters. With PIN=4321 the PIN goes out after "+CPIN:
  // SIM PIN" but not with the simulator's usual answer, and a refused AT+CMGF=0 is followed by
  // AT+CMGF=1, which the plain row must not show.
  const std::vector<InitRow> rows = {
      {"plain modem in PDU mode", "", nothing, {"ATE0V1", "ATI0", "ATI5", "AT+CSMS=0", "AT+CMGF=0", "AT+CMEE=1", "AT+CNUM"},
       {"AT+CPIN?", "AT+CMGF=1", "AT+CGATT=1", "AT+CGSMS=2", "AT+CNMI=2,0"}, "Modem initialization complete:  "},
      {"PIN asked for", "PIN=4321\r\n",
       [](modemsim::Simulator& sim) { sim.ScriptReply("AT+CPIN?", {"\r\n+CPIN: SIM PIN\r\n\r\nOK\r\n"}); },
       {"AT+CPIN?", "AT+CPIN=\"4321\""}, {}, ""},
      {"PIN ready", "PIN=4321\r\n", nothing, {"AT+CPIN?"}, {"AT+CPIN=\"4321\""}, ""},
      {"PDU mode refused", "", [](modemsim::Simulator& sim) { sim.ErrorTimes("AT+CMGF=0", 1); },
       {"AT+CMGF=0", "AT+CMGF=1"}, {"AT+CMGS=\"123456789\""}, ""},
      {"direct delivery", "ReceiveSMS=Yes\r\nReceiveTo=Direct\r\n", nothing,
       {"AT+CNMI=2,2,2,1,0", "AT+CNMI?", "AT+CPMS=?"}, {"AT+CNMI=2,0"}, ""},
      {"stored messages", "ReceiveSMS=Yes\r\n", nothing, {"AT+CNMI=2,0", "AT+CPMS=\"SM\",\"SM\",\"SM\""},
       {"AT+CNMI=2,2,2,1,0"}, ""},
      {"GPRS access", "SMSAccess=gprs\r\n", nothing, {"AT+CGATT=1", "AT+CGSMS=2"}, {"AT+CGSMS=3"}, ""},
      {"phase 2+", "AllowPhase2Plus=Yes\r\n", nothing, {"AT+CSMS=1"}, {"AT+CSMS=0"}, ""},
      {"pre- and post-init commands", "CommandPreInit1=AT+CSQ\r\nCommandPostInit1=AT+WS46=12\r\n", nothing,
       {"AT+CSQ", "AT+WS46=12"}, {}, ""},
  };
  for (const InitRow& row : rows) {
    SCOPED_TRACE(row.name);
    // The last row's link is dropped before the journal position is taken, so whatever it sends on
    // the way out does not count for this row.
    seat_.link.reset();
    const size_t start = sim_.Journal().size();
    row.script(sim_);
    Open(row.section);
    // Called for its side effect: the lines logged so far are passed over, so the next call
    // returns what Connect logged.
    folder_.NewDebugLines();
    ASSERT_TRUE(Connect());
    const auto journal = Journal(start);
    for (const std::string& command : row.sent) EXPECT_TRUE(Has(journal, command)) << command;
    for (const std::string& command : row.notSent) EXPECT_FALSE(Has(journal, command)) << command;
    const std::string log = folder_.NewDebugLines();
    if (*row.logged != '\0') {
      EXPECT_NE(log.find(row.logged), std::string::npos);
    }
    // Checked for all rows, though it can catch something just in the two that configure PIN=4321.
    EXPECT_EQ(log.find("4321"), std::string::npos) << "the PIN reached the debug log";
    seat_.link->Disconnect();
  }
}

// Text mode shows in the form of the send command: AT+CMGS takes the quoted recipient where PDU
// mode gives a length, and the body is the plain text where PDU mode sends hex.
TEST_F(ModemInit, ARefusedPduModeSendsInTextMode) {
  sim_.ErrorTimes("AT+CMGF=0", 1);
  Open("");
  ASSERT_TRUE(Connect());
  // Taken after Connect, so the initialisation commands stay out of the part of the journal that
  // is examined. The other send tests do the same.
  const size_t start = sim_.Journal().size();
  EXPECT_EQ(Submit("hello").code, 0);
  const auto journal = Journal(start);
  EXPECT_TRUE(Has(journal, std::string("AT+CMGS=\"") + kRecipient + "\""));
  EXPECT_TRUE(Has(journal, "hello"));
}

TEST_F(ModemInit, ANokiaSendsAnExtraCarriageReturnAfterTheBody) {
  // The link tells the make of modem from the answers to its identity commands, so this must be
  // scripted before Connect.
  sim_.ScriptReply("ATI0", {"\r\nNokia 6310i\r\n\r\nOK\r\n"});
  Open("DelayAfterSend=1\r\n");
  ASSERT_TRUE(Connect());
  const size_t start = sim_.Journal().size();
  EXPECT_EQ(Submit("hello").code, 0);
  // The CR may still be on its way to the simulator when the result is in.
  ASSERT_TRUE(sim_.WaitForJournal("", 10000));
  const auto journal = Journal(start);
  const size_t body = IndexOf(journal, PduOf("hello").pdu);
  // IndexOf gives journal.size() for a missing body, so this one check covers both a body that
  // never went and a body with nothing after it. It also keeps the index below in range.
  ASSERT_LT(body + 1, journal.size());
  // The journal splits at carriage returns, so a lone one appears as an empty line.
  EXPECT_EQ(journal[body + 1], "");
}

TEST_F(ModemInit, ATelitDE910SendsCdmaPdus) {
  // ATI3 and ATI4 together make the link take the modem for a DE910, which switches it from GSM to
  // CDMA PDUs; the two log lines below confirm both steps.
  sim_.ScriptReply("ATI3", {"\r\nTelit\r\n\r\nOK\r\n"});
  sim_.ScriptReply("ATI4", {"\r\nDE910-DUAL\r\n\r\nOK\r\n"});
  Open("");
  ASSERT_TRUE(Connect());
  const std::string log = folder_.DebugLog();
  EXPECT_NE(log.find("Telit DE910 Detected"), std::string::npos);
  EXPECT_NE(log.find("CDMAPDUMode=1"), std::string::npos);
  const size_t start = sim_.Journal().size();
  EXPECT_EQ(Submit("hello").code, 0);
  CdmaSubmitRequest request;
  request.callback = "+15550000";  // the own number from AT+CNUM
  request.destination = kRecipient;
  request.data = "hello";
  BuiltPdu cdma;
  ASSERT_TRUE(BuildCDMASubmitPDU(request, &cdma));
  const auto journal = Journal(start);
  // AT+CMGS carries the length the builder reports, not the length of the hex string.
  EXPECT_TRUE(Has(journal, "AT+CMGS=" + std::to_string(cdma.tpduLength)));
  EXPECT_TRUE(Has(journal, cdma.pdu));
}

TEST(OwnNumber, PlusOnlyForInternationalNumbers) {
  // A type of 145 marks an international number, so 15550000 becomes +15550000, and a plus already
  // there is not doubled. Type 129 leaves 07700900123 as it is. With no type given the number is
  // treated as international, and a reply without a number gives an empty string.
  struct Row {
    const char* reply;
    const char* number;
  } rows[] = {
      {"\r\n+CNUM: ,\"+15550000\",145\r\n\r\nOK\r\n", "+15550000"},
      {"\r\n+CNUM: ,\"15550000\",145\r\n\r\nOK\r\n", "+15550000"},
      {"\r\n+CNUM: \"Me\",\"07700900123\",129\r\n\r\nOK\r\n", "07700900123"},
      {"\r\n+CNUM: ,\"15550000\"\r\n\r\nOK\r\n", "+15550000"},
      {"\r\nOK\r\n", ""},
      {"\r\n+CNUM: ,\"\",129\r\n\r\nOK\r\n", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(OwnNumberFromCnum(row.reply), row.number) << row.reply;
}

// ---- Sending ---------------------------------------------------------------------------------

using ModemSend = ModemLinkTest;

TEST_F(ModemSend, APduGoesOutWithItsLengthAndReceiptFlag) {
  Open("");
  ASSERT_TRUE(Connect());
  const size_t start = sim_.Journal().size();
  EXPECT_EQ(Submit("hello", kRecipient, kReceiptRequested).code, 0);
  const BuiltPdu pdu = PduOf("hello", kReceiptRequested);
  const auto journal = Journal(start);
  EXPECT_TRUE(Has(journal, "AT+CMMS=2"));
  // The announced length counts the octets of the message unit without the SMS centre address in
  // front, while the hex line that follows includes that address. Half the number of hex digits
  // would therefore be too much.
  EXPECT_TRUE(Has(journal, "AT+CMGS=" + std::to_string(pdu.tpduLength)));
  EXPECT_TRUE(Has(journal, pdu.pdu));
}

TEST_F(ModemSend, APlainOkCountsAsSentOnlyWithTheSimpleResponse) {
  Open("");
  ASSERT_TRUE(Connect());
  // The answer to the body is an OK without the usual +CMGS reference. By default that counts as
  // sent; with ModemSendResponseSimple=No the same answer is a failure.
  sim_.BodyAnswers({"\r\nOK\r\n"});
  EXPECT_EQ(Submit("hello").code, 0);

  seat_.link.reset();
  Open("ModemSendResponseSimple=No\r\n");
  ASSERT_TRUE(Connect());
  sim_.BodyAnswers({"\r\nOK\r\n"});
  const SubmitOutcome outcome = Submit("hello");
  EXPECT_EQ(outcome.code, kModemFailureCode);
  // rfind with position 0 tests for a prefix, leaving free whatever the link adds after it.
  EXPECT_EQ(outcome.errorText.rfind("ERROR - Modem Response (2):", 0), 0u) << outcome.errorText;
}

TEST_F(ModemSend, NoPromptFailsAndResynchronises) {
  Open("");
  ASSERT_TRUE(Connect());
  // The simulator matches the complete command, length included, so the length is worked out from
  // the PDU the link will build.
  const std::string command = "AT+CMGS=" + std::to_string(PduOf("hello").tpduLength);
  sim_.Refuse(command, 1);
  const size_t start = sim_.Journal().size();
  const SubmitOutcome outcome = Submit("hello");
  EXPECT_EQ(outcome.code, kModemFailureCode);
  EXPECT_EQ(outcome.errorText, "ERROR - Error waiting for response from modem (1)");
  const auto journal = Journal(start);
  ASSERT_TRUE(Has(journal, command));
  // The search for the bare AT begins at the refused command. An earlier AT would say nothing
  // about whether the link got back in step with the modem after the missing prompt.
  EXPECT_TRUE(Has(std::vector<std::string>(journal.begin() + static_cast<std::ptrdiff_t>(IndexOf(journal, command)),
                                           journal.end()),
                  "AT"));
  EXPECT_TRUE(seat_.linkFailure) << "a failed message leaves a failure pending";
}

TEST_F(ModemSend, TheWorkaroundSendsTheBodyWithoutAPrompt) {
  Open("ModemSendWorkaround=Yes\r\n");
  ASSERT_TRUE(Connect());
  const BuiltPdu pdu = PduOf("hello");
  // The modem answers the command with an empty line and no ">". Without ModemSendWorkaround the
  // link would have no prompt to act on; with it the body goes out anyway.
  sim_.ScriptReply("AT+CMGS=" + std::to_string(pdu.tpduLength), {"\r\n"});
  const size_t start = sim_.Journal().size();
  EXPECT_EQ(Submit("hello").code, 0);
  EXPECT_TRUE(Has(Journal(start), pdu.pdu));
}

TEST_F(ModemSend, CmsError512IsRetriedOnlyOnAWavecom) {
  sim_.ScriptReply("ATI0", {"\r\nWAVECOM MODEM\r\n\r\nOK\r\n"});
  Open("");
  ASSERT_TRUE(Connect());
  // Two errors are queued, so the third attempt gets the simulator's usual answer. That is why the
  // PDU is expected three times below and the outcome is 0.
  sim_.BodyAnswers({"\r\n+CMS ERROR: 512\r\n", "\r\n+CMS ERROR: 512\r\n"});
  size_t start = sim_.Journal().size();
  EXPECT_EQ(Submit("hello").code, 0);
  EXPECT_EQ(CountOf(Journal(start), PduOf("hello").pdu), 3u);
  EXPECT_NE(folder_.DebugLog().find("Retry CMS ERROR 512 for Wavecom modems"), std::string::npos);

  seat_.link.reset();
  // The identity is changed while no link is open, because the make is read during Connect. The
  // same error 512 then fails after a single PDU.
  sim_.ScriptReply("ATI0", {"\r\nGeneric\r\n\r\nOK\r\n"});
  Open("");
  ASSERT_TRUE(Connect());
  sim_.BodyAnswers({"\r\n+CMS ERROR: 512\r\n"});
  start = sim_.Journal().size();
  EXPECT_EQ(Submit("hello").code, kModemFailureCode);
  EXPECT_EQ(CountOf(Journal(start), PduOf("hello").pdu), 1u);
}

TEST_F(ModemSend, CmsError330LearnsTheSmsCentreForTheNextPdu) {
  Open("");
  ASSERT_TRUE(Connect());
  sim_.BodyAnswers({"\r\n+CMS ERROR: 330\r\n"});
  EXPECT_EQ(Submit("hello").code, kModemFailureCode);
  // The failed message leaves a failure pending on the seat; this call decides whether it stands.
  // For error 330 it must not, or the connection would be dropped over a missing address.
  seat_.link->CheckAfterFile(true);
  EXPECT_FALSE(seat_.linkFailure) << "a missing SMS centre address is not a modem fault";
  const size_t start = sim_.Journal().size();
  EXPECT_EQ(Submit("hello").code, 0);
  // The expected PDU is built with +15550001, the centre number the simulator gives. The first PDU
  // went without one, so a match shows that the link learned it in between.
  EXPECT_TRUE(Has(Journal(start), PduOf("hello", 0, "+15550001").pdu));
}

TEST_F(ModemSend, ABinaryMessageFailsOnATextModeModem) {
  Open("ModemTextMode=Yes\r\n");
  ASSERT_TRUE(Connect());
  const SubmitOutcome outcome = Submit("0102", kRecipient, 0, "050003010201");
  // This is the ordinary failure code, which classify may answer with a retry, and not
  // kModemRejectCode.
  EXPECT_EQ(outcome.code, kModemFailureCode);
  EXPECT_EQ(outcome.errorText, "ERROR - binary messages not supported for this modem");
}

TEST_F(ModemSend, AUssdCodeIsAskedAndItsAnswerReceived) {
  Open("PhoneNumber=+15550000\r\n");
  ASSERT_TRUE(Connect());
  // Empties the inbound messages first, so the count of one below belongs to the USSD answer.
  folder_.TakeInbound();
  const size_t start = sim_.Journal().size();
  EXPECT_EQ(Submit("", "*100#").code, 0);
  const auto journal = Journal(start);
  ASSERT_TRUE(Has(journal, "AT+CSCS=\"GSM\""));
  ASSERT_TRUE(Has(journal, "AT+CUSD=1,\"*100#\",15"));
  // The character set has to be chosen before the request it applies to. The two ASSERT lines
  // above make sure both indexes are real before they are compared.
  EXPECT_LT(IndexOf(journal, "AT+CSCS=\"GSM\""), IndexOf(journal, "AT+CUSD=1,\"*100#\",15"));
  const auto inbound = folder_.TakeInbound();
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_STREQ(inbound[0]->Sender, "*100#");
  EXPECT_EQ(std::string(inbound[0]->Data), "USSD Response for MessageID=M1\r\n\r\nBalance 10.00");
}

// A message that arrives where the prompt is expected must not be lost or mistaken for the prompt.
// The link takes it in, acknowledges it and starts the send again.
TEST_F(ModemSend, AMessagePushedAtThePromptIsAcknowledgedAndTheSendRepeated) {
  // Acknowledging with AT+CNMA belongs to the phase 2+ service, which this setting selects through
  // AT+CSMS=1.
  Open("AllowPhase2Plus=Yes\r\n");
  ASSERT_TRUE(Connect());
  folder_.TakeInbound();
  const BuiltPdu pdu = PduOf("hello");
  const std::string command = "AT+CMGS=" + std::to_string(pdu.tpduLength);
  sim_.ScriptReply(command, {kReceivedHiCmt, "\r\n> "});
  const size_t start = sim_.Journal().size();
  EXPECT_EQ(Submit("hello").code, 0);
  const auto journal = Journal(start);
  // The command goes twice but the body once, so the recipient does not get the message twice.
  EXPECT_EQ(CountOf(journal, command), 2u);
  EXPECT_TRUE(Has(journal, "AT+CNMA"));
  EXPECT_EQ(CountOf(journal, pdu.pdu), 1u);
  const auto inbound = folder_.TakeInbound();
  ASSERT_EQ(inbound.size(), 1u);
  EXPECT_STREQ(inbound[0]->Data, "hi");
}

TEST_F(ModemSend, ARecipientOrBodyNeverRunsCommands) {
  Open("ModemTextMode=Yes\r\n");
  ASSERT_TRUE(Connect());
  size_t start = sim_.Journal().size();
  // In text mode the recipient stands between quotes in AT+CMGS. The quote would close it and the
  // \r would end the command, leaving AT+CFUN=0 as a line of its own, so the link turns the
  // message down before sending it.
  const SubmitOutcome outcome = Submit("hello", "123\"\rAT+CFUN=0\r#");
  EXPECT_EQ(outcome.code, kModemRejectCode);
  EXPECT_EQ(outcome.errorText, "ERROR - invalid recipient for modem");
  SmsMessageRecord first;
  // Even default rules and a fresh record give kReject: a bad recipient will not get better with
  // another try.
  EXPECT_EQ(ModemLinkKind().classify(OutcomeRules{}, first, outcome.code, -1), FailureDecision::kReject);
  EXPECT_FALSE(Has(Journal(start), "AT+CFUN=0"));

  start = sim_.Journal().size();
  // \x1A ends a text body, so what follows would be read as a command; the link sends "?" in its
  // place and the rest stays part of the text. The literal is split because a hex escape takes in
  // as many hex digits as follow, and the A of AT is one.
  EXPECT_EQ(Submit(std::string("hi\x1A") + "AT+CFUN=0\r").code, 0);
  const auto journal = Journal(start);
  EXPECT_FALSE(Has(journal, "AT+CFUN=0"));
  EXPECT_TRUE(Has(journal, "hi?AT+CFUN=0\r"));
}

TEST(ModemRecipients, OnlyDigitsAndForUssdStarAndHash) {
  EXPECT_TRUE(ModemRecipientIsSafe("+447700900123", false));
  EXPECT_TRUE(ModemRecipientIsSafe("447700900123", false));
  EXPECT_TRUE(ModemRecipientIsSafe("*100#", true));
  // A plus needs digits after it and may stand at the front only, and "123#" fails because # is
  // accepted just for USSD. A quote is refused in both modes, as the last check shows.
  for (const char* bad : {"", "+", "12+3", "123#", "12\"3", "12\r3", "12\x1B", "abc"})
    EXPECT_FALSE(ModemRecipientIsSafe(bad, false)) << bad;
  EXPECT_FALSE(ModemRecipientIsSafe("*100\"#", true));
}

TEST_F(ModemSend, ARejectListMatchIsGivenUpAtOnce) {
  Open("", "ModemRejectErrorCodes=500\r\n");
  ASSERT_TRUE(Connect());
  // 500 is on the configured list and 501 is not, so the same kind of answer gives the reject code
  // first and the retryable code second.
  sim_.BodyAnswers({"\r\n+CMS ERROR: 500\r\n", "\r\n+CMS ERROR: 501\r\n"});
  EXPECT_EQ(Submit("hello").code, kModemRejectCode);
  EXPECT_EQ(Submit("hello").code, kModemFailureCode);
  SmsMessageRecord message;
  OutcomeRules rules;
  rules.retryLimit = 3;
  EXPECT_EQ(ModemLinkKind().classify(rules, message, kModemFailureCode, -1), FailureDecision::kRetry);
  // With a limit of 3, a record at RetryCount 0 is retried and one that has reached 3 is given up,
  // though the outcome code is the same.
  message.RetryCount = 3;
  EXPECT_EQ(ModemLinkKind().classify(rules, message, kModemFailureCode, -1), FailureDecision::kReject);
}

// ---- Tests and resets -------------------------------------------------------------------------

class ModemRecovery : public ::testing::Test {
 protected:
  void SetUp() override { InstallClock(&clock_); }
  void TearDown() override {
    // The port is closed before the simulator at its other end stops, and the clock is taken out
    // last.
    port_.Close();
    sim_.Stop();
    InstallClock(nullptr);
  }
  // Kept apart from SetUp because the silent modem test has to set the simulator's speed before
  // anything opens the device.
  void StartOpen() {
    std::string error;
    ASSERT_TRUE(StartSimulatedModem(sim_, session_, &port_, &error)) << error;
    // The device path exists only once the simulator has started, so the name is filled in here.
    session_.connectionName = sim_.DevicePath();
  }
  ScaledClock clock_{20};
  ModemTestFolder folder_;
  modemsim::Simulator sim_;
  ModemPort port_;
  ModemSession session_;
};

TEST_F(ModemRecovery, AnEmptyStorePassesTheFullTest) {
  StartOpen();
  ModemTestRequest full;
  full.fullTest = true;
  // Some modems report an empty message store as error 321 and not as an empty list, so the full
  // test passes on it. Any other code, here 500, is still a failure.
  sim_.ErrorTimes("AT+CMGL=0", 1, "\r\n+CMS ERROR: 321\r\n");
  EXPECT_TRUE(ModemTest(port_, session_, full));
  sim_.ErrorTimes("AT+CMGL=0", 1, "\r\n+CMS ERROR: 500\r\n");
  EXPECT_FALSE(ModemTest(port_, session_, full));
}

TEST_F(ModemRecovery, HardResetTechniqueFollowsTheCfunRanges) {
  StartOpen();
  size_t start = sim_.Journal().size();
  // The simulator's usual answer to AT+CFUN=? allows the reset form, so the link goes straight to
  // AT+CFUN=1,1. The journal tail is compared as a whole, which also rules out extra commands.
  EXPECT_TRUE(ModemHardReset(port_, session_));
  auto journal = sim_.Journal();
  EXPECT_EQ(std::vector<std::string>(journal.begin() + static_cast<std::ptrdiff_t>(start), journal.end()),
            (std::vector<std::string>{"AT+CFUN=?", "AT+CFUN=1,1"}));

  // These ranges offer no reset parameter, so the link works through the other techniques in order
  // and sends AT+CFUN=1,1 as the last one, logged as #4.
  sim_.ScriptReply("AT+CFUN=?", {"\r\n+CFUN: (0,1)\r\n\r\nOK\r\n"});
  start = sim_.Journal().size();
  folder_.NewDebugLines();
  EXPECT_TRUE(ModemHardReset(port_, session_));
  journal = sim_.Journal();
  EXPECT_EQ(std::vector<std::string>(journal.begin() + static_cast<std::ptrdiff_t>(start), journal.end()),
            (std::vector<std::string>{"AT+CFUN=?", "AT*E2RESET=?", "AT!RESET", "AT+CFUN=1,1"}));
  EXPECT_NE(folder_.NewDebugLines().find("Hard reset technique #4"), std::string::npos);
}

TEST_F(ModemRecovery, ASilentModemIsFoundByTheHammerAndReset) {
  std::string error;
  ASSERT_TRUE(sim_.Start(&error)) << error;
  // The modem stays silent at other speeds, so the link has to go through them until it reaches
  // 460800.
  sim_.AnswerOnlyAt(460800);
  // After the reset the modem answers at any speed, which lets OpenDevice end with a valid port.
  sim_.AnySpeedAfter("AT+CFUN=1,1");
  const ModemSession session{sim_.DevicePath(), "", false};
  ModemPort port = OpenDevice(sim_.DevicePath(), session);
  EXPECT_TRUE(port.valid());
  const auto speeds = sim_.CommandSpeeds();
  EXPECT_NE(std::find(speeds.begin(), speeds.end(), 460800u), speeds.end());
  EXPECT_TRUE(Has(sim_.Journal(), "AT+CFUN=1,1"));
  const std::string log = folder_.DebugLog();
  EXPECT_NE(log.find("HammerNonResponsiveModem"), std::string::npos);
}

// ---- Named modems -------------------------------------------------------------------------------

class NamedModem : public ModemLinkTest {
 protected:
  // Not a device path, so the link can't open it by name and depends on DevicePath in the section.
  std::string Name() const override { return "Test_Modem_1"; }
};

TEST_F(NamedModem, ADevicePathLinkOpensTheModem) {
  const std::string link = folder_.dir().File("modem-link");
  fs::create_symlink(sim_.DevicePath(), link);
  // DevicePath must work with and without UseGlobalTAPI, so both settings are tried on the same
  // symbolic link.
  for (const char* tollan : {"", "UseGlobalTAPI=Yes\r\n"}) {
    seat_.link.reset();
    Open("DevicePath=" + link + "\r\n", tollan);
    EXPECT_TRUE(Connect()) << tollan;
  }
  seat_.link->Disconnect();
  seat_.link.reset();
  // With DevicePath gone nothing leads from the name to a device, and the link must give its
  // general failure text.
  Open("");
  std::string failure;
  EXPECT_FALSE(Connect(&failure));
  EXPECT_EQ(failure, "Modem Failure -- Unable to access modem, ensure that it is powered on and passes diagnostic tests.");
}

// ---- Sharing ------------------------------------------------------------------------------------

using ModemSharing = ModemLinkTest;

// The sharing calls below are lambdas without captures, so they keep their counts and read their
// answer here.
std::atomic<int> g_allocations{0};
std::atomic<int> g_releases{0};
// What allocate returns: 0 refuses the modem, and another value, 7 in the tests, is the handle it
// is lent under.
std::atomic<intptr_t> g_allocationAnswer{0};

TEST_F(ModemSharing, ARefusedAllocationIsReportedWithoutCounting) {
  ModemSharingCalls calls;
  calls.allocate = [](const char*, int, const void*) -> intptr_t { return ++g_allocations, g_allocationAnswer.load(); };
  // Says that another activity is always asking for the modem, which is what EndOfPass reacts to.
  calls.requested = [](intptr_t) { return 1; };
  calls.release = [](intptr_t) { return ++g_releases, 0; };
  SetModemSharingForTest(&calls);
  g_allocationAnswer = 0;
  Open("");
  std::string failure;
  EXPECT_FALSE(Connect(&failure));
  EXPECT_EQ(failure, "Modem Busy or Unavailable");
  // A modem that is busy elsewhere is not a fault of the connection, so the failure must not count
  // against it.
  EXPECT_FALSE(seat_.link->LastFailureCounted());
  EXPECT_TRUE(sim_.Journal().empty()) << "the port was never opened";

  // Allocated, then asked for by another activity with nothing received: released at once.
  seat_.link.reset();
  g_allocationAnswer = 7;
  Open("");
  ASSERT_TRUE(Connect());
  seat_.link->EndOfPass(0);
  // The link does not let go of the modem inside the pass; it marks a failure so that the frame
  // disconnects it.
  EXPECT_TRUE(seat_.linkFailure);
  EXPECT_NE(folder_.DebugLog().find("Releasing modem for other activities"), std::string::npos);
  // Read after EndOfPass and before Disconnect, so the difference of one shows that the release
  // itself happens in Disconnect, and once.
  const int released = g_releases;
  seat_.link->Disconnect();
  EXPECT_EQ(g_releases, released + 1);
  EXPECT_NE(folder_.DebugLog().find("After ModemRelease - " + Name()), std::string::npos);
}

TEST_F(ModemSharing, RecentlyReceivingTheModemWaitsForQuietBeforeItIsReleased) {
  ModemSharingCalls calls;
  calls.allocate = [](const char*, int, const void*) -> intptr_t { return 7; };
  calls.requested = [](intptr_t) { return 1; };
  calls.release = [](intptr_t) { return 0; };
  SetModemSharingForTest(&calls);
  Open("", "MMSModeSwitchTimeout=15\r\n");
  ASSERT_TRUE(Connect());
  // Receiving a message just before the end of the pass is the one thing that differs from the
  // test above, where the same request led to a release.
  sim_.Push(kReceivedHiCmt);
  seat_.link->WaitForWork();  // the idle wait takes the message in
  ASSERT_EQ(folder_.TakeInbound().size(), 1u);
  seat_.link->EndOfPass(0);
  EXPECT_FALSE(seat_.linkFailure);
  const std::string log = folder_.DebugLog();
  EXPECT_NE(log.find("Waiting for SMS receive activity to slow down before releasing modem for other activities"),
            std::string::npos);
  // The search is case-sensitive: the waiting line ends in "releasing modem for other activities"
  // with a small r and so does not match.
  EXPECT_EQ(log.find("Releasing modem for other activities"), std::string::npos);
  seat_.link->Disconnect();
}

// The real module beside the program: the link holds the modem while connected, and a link
// dropped without a disconnect still gives it back, so the next link (or the MMS reception)
// gets it at once instead of waiting out the allocation time.
TEST_F(ModemSharing, TheModuleLendsTheModemAndADroppedLinkGivesItBack) {
  Open("");
  ASSERT_TRUE(Connect());
  EXPECT_NE(folder_.DebugLog().find("After ModemAllocate - " + Name() + " - OK"), std::string::npos);
  seat_.link.reset();
  EXPECT_NE(folder_.DebugLog().find("After ModemRelease - " + Name()), std::string::npos);
  Open("");
  ASSERT_TRUE(Connect());
}

// ---- IP modems --------------------------------------------------------------------------------

// A telnet terminal server in front of a modem: negotiation first, login prompts, then "OK"
// to every command line. Records every byte it receives.
class TerminalServer {
 public:
  explicit TerminalServer(std::string greeting, bool login, bool refuseFirstAte1 = false)
      : greeting_(std::move(greeting)), login_(login), refuseAte1_(refuseFirstAte1) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so the system picks a free one; getsockname reads it back for the tests to
    // put in the connection name.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Listening starts before the constructor returns, so a client can connect even if the thread
    // has not reached accept yet.
    listen(listener_, 1);
    // Started last, in the constructor's body, when the members declared after thread_ (stop_,
    // lock_, received_) are already initialised.
    thread_ = std::thread([this] { Run(); });
  }
  ~TerminalServer() {
    stop_ = true;
    // Wakes the thread if it still waits in accept because no client came. The socket is closed
    // only after the join, so the thread never uses a closed descriptor.
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  unsigned short port() const { return port_; }
  std::string Received() {
    // The server thread appends to received_ while the test reads it, so both sides take the lock
    // and the test gets a copy.
    std::lock_guard<std::mutex> hold(lock_);
    return received_;
  }

 private:
  void Run() {
    const int peer = accept(listener_, nullptr, nullptr);
    if (peer < 0) return;
    Send(peer, greeting_);
    // Name and password are not judged here: any line ending in \r moves the dialogue on, and the
    // test checks the recorded bytes. The client's telnet answers have no \r of their own, so they
    // arrive as the front part of the first line.
    if (login_) {
      Send(peer, "Login: ");
      ReadLine(peer);
      Send(peer, "Password: ");
      ReadLine(peer);
      Send(peer, "Ready\r\n");
    }
    while (!stop_) {
      const std::string line = ReadLine(peer);
      if (line.empty() && stop_) break;
      // Tested before the general case, because ATE1 contains "AT" too. The commands are searched
      // for and not compared, since telnet bytes may stand in front of them.
      if (refuseAte1_ && line.find("ATE1") != std::string::npos) {
        // One refusal only; a later ATE1 would get OK.
        refuseAte1_ = false;
        Send(peer, "\r\nERROR\r\n");
      } else if (line.find("AT") != std::string::npos) {
        Send(peer, "\r\nOK\r\n");
      }
    }
    close(peer);
  }
  // Reads byte by byte up to a \r, which is recorded in received_ but left out of the returned
  // line. When the client closes or the server stops, it returns what it has so far.
  std::string ReadLine(int peer) {
    std::string line;
    while (!stop_) {
      pollfd waiting{peer, POLLIN, 0};
      // Waits at most 20 ms at a time, so a stop is noticed even when the client sends nothing.
      if (poll(&waiting, 1, 20) <= 0) continue;
      char c;
      if (recv(peer, &c, 1, 0) <= 0) return line;
      {
        std::lock_guard<std::mutex> hold(lock_);
        received_ += c;
      }
      if (c == '\r') return line;
      line += c;
    }
    return line;
  }
  // MSG_NOSIGNAL keeps a client that has already closed from ending the test process with SIGPIPE.
  // The result is ignored on purpose.
  static void Send(int peer, const std::string& text) { (void)!send(peer, text.data(), text.size(), MSG_NOSIGNAL); }

  std::string greeting_;
  bool login_;
  bool refuseAte1_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string received_;
};

class IpModem : public ::testing::Test {
 protected:
  void SetUp() override { InstallClock(&clock_); }
  void TearDown() override { InstallClock(nullptr); }
  // Writes the section for the name before opening, since the login, password and script steps
  // come from there.
  ModemPort Open(const std::string& name, const std::string& section) {
    folder_.Configure("[" + EncodeConnectionName(name) + "]\r\n" + section);
    return OpenDevice(name, ModemSession{name, "", false});
  }
  ScaledClock clock_{20};
  ModemTestFolder folder_;
};

TEST_F(IpModem, NegotiatesLogsInAndKeepsThePasswordOutOfTheLog) {
  // DO ECHO, DO SUPPRESS-GO-AHEAD, WILL ECHO, a sub-negotiation and a NOP.
  const std::string greeting = std::string("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x01\xFF\xFA\x18\x01\xFF\xF0\xFF\xF1", 17);
  TerminalServer server(greeting, true);
  const std::string name = "IPModem - 127.0.0.1:" + std::to_string(server.port());
  // The script step sends the same text as the password, so the log check below covers the script
  // as well as the login.
  ModemPort port = Open(name, "Username=operator\r\nPassword=s3cretpw\r\nIPModemInitWaitFor1=OK+++Ready\r\n"
                              "IPModemInitSend1=s3cretpw\\r\r\n");
  EXPECT_TRUE(port.valid());
  const std::string received = server.Received();
  // Our DO 3 and WILL 3 come before the first answer, then WONT 1 and WILL 3.
  const std::string answers = std::string("\xFF\xFD\x03\xFF\xFB\x03\xFF\xFC\x01\xFF\xFB\x03", 12);
  // Position 0 means these are the very first bytes sent. Only the opening requests and the
  // answers to the two DOs are fixed; what follows is left open.
  EXPECT_EQ(received.find(answers), 0u);
  EXPECT_NE(received.find("operator\r"), std::string::npos);
  EXPECT_NE(received.find("s3cretpw\r"), std::string::npos);
  const std::string log = folder_.DebugLog();
  EXPECT_NE(log.find("Telnet OUT:  WONT Echo"), std::string::npos);
  EXPECT_NE(log.find("IPModemInitSend1=***"), std::string::npos) << "the script step is logged masked";
  EXPECT_EQ(log.find("s3cretpw"), std::string::npos) << "the password reached the debug log";
}

TEST_F(IpModem, WithoutScriptOrLoginTheModemAnswersAt) {
  TerminalServer server("", false);
  const std::string name = "IPModem - 127.0.0.1:" + std::to_string(server.port());
  ModemPort port = Open(name, "");
  EXPECT_TRUE(port.valid());
  EXPECT_EQ(port.kind(), ModemPortKind::kSocket);
  const std::string received = server.Received();
  EXPECT_NE(received.find("ATE1\r"), std::string::npos);
  // ATE1\r cannot satisfy this search, as its AT is not followed directly by \r, so a separate AT
  // must have been sent.
  EXPECT_NE(received.find("AT\r"), std::string::npos);
}

TEST_F(IpModem, ARefusedAte1IsFollowedByPowerOnAndAt) {
  TerminalServer server("", false, true);
  ModemPort port = Open("IPModem - 127.0.0.1:" + std::to_string(server.port()), "");
  EXPECT_TRUE(port.valid());
  const std::string received = server.Received();
  const size_t ate1 = received.find("ATE1\r");
  const size_t cfun = received.find("AT+CFUN=1\r");
  ASSERT_NE(cfun, std::string::npos);
  // A missing ATE1 would give npos, the largest value, and fail this comparison too.
  EXPECT_LT(ate1, cfun);
  // Searching from cfun onwards shows that the AT follows the power-on command and is not one sent
  // earlier.
  EXPECT_NE(received.find("AT\r", cfun), std::string::npos);
}

TEST_F(IpModem, TelnetBytesAfterOtherDataStayData) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The link reads from pair[0], while the test plays the far end through pair[1].
  ModemPort port(pair[0], ModemPortKind::kSocket);
  // The same DO ECHO bytes that are answered in a greeting, but behind "abc". The length of 9 is 3
  // letters, 3 telnet bytes and " OK".
  const std::string bytes = std::string("abc\xFF\xFD\x01 OK", 9);
  ASSERT_EQ(write(pair[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  std::string buffer;
  const ModemSession session{"IPModem - test", "", false};
  EXPECT_GT(ReceiveModemCommandWaitForPrompt(port, &buffer, 2048, "OK", 5, session, nullptr), 0u);
  EXPECT_EQ(buffer, bytes);
  char answer[8];
  // With MSG_DONTWAIT an empty socket gives -1 at once, while a telnet answer would give at least
  // 1.
  EXPECT_LT(recv(pair[1], answer, sizeof(answer), MSG_DONTWAIT), 1) << "nothing was answered";
  close(pair[1]);
}

TEST(TelnetOptions, NamesForTheLog) {
  EXPECT_EQ(GetTelnetOptionName(3), "Suppress Go Ahead");
  EXPECT_EQ(GetTelnetOptionName(37), "Telnet Authentication Option");
  EXPECT_EQ(GetTelnetOptionName(39), "Telnet Environment Option");
  // An option without a name is shown in decimal and hex: 200 is 0xC8.
  EXPECT_EQ(GetTelnetOptionName(200), "Unknown Option 200 (0xC8)");
}

TEST_F(IpModem, PortZeroFailsWithItsText) {
  // No server is needed, because the port text is turned down before any connection is made.
  ModemPort port = Open("IPModem - 127.0.0.1:0", "");
  EXPECT_FALSE(port.valid());
  // The log writes "IP Modem" with a space, unlike the "IPModem" of the connection name.
  EXPECT_NE(folder_.DebugLog().find("Cannot parse port number for IP Modem - 127.0.0.1:0"), std::string::npos);
}

}  // namespace
