// The GSM modem kind of link for the connection frame: branch start, connect (allocation,
// USB re-enable, open, power, PIN, initialisation), the serve loop with its storage polls and
// health checks, the send step, and disconnect.
//
// Subtle: a failure stays "pending" in seat.linkFailure from the failed message until a check
// clears it (the modem passed its test, or the SMS centre address was learnt); the queue pass
// clears it itself for a message it rejected, since that message no longer says anything
// about the modem.
#include "gateway/smsc/modem/modem_link.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/charset/charset.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/phone_numbers.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/queue/error_queue.h"
#include "gateway/messaging/queue/skip_list.h"
#include "gateway/smsc/frame/interface_alerts.h"
#include "gateway/smsc/frame/reject_lists.h"
#include "gateway/smsc/modem/modem_health.h"
#include "gateway/smsc/modem/modem_link_settings.h"
#include "gateway/smsc/modem/modem_open.h"
#include "gateway/smsc/modem/modem_receive.h"
#include "gateway/smsc/modem/modem_recovery.h"
#include "gateway/smsc/modem/modem_settings.h"
#include "gateway/smsc/modem/tapi.h"
#include "gateway/smsc/pdu/modem_pdu.h"
#include "gateway/smsc/pdu/modem_refs.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/modem/codec/pdu_fields.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr const char* kTag = "ThreadProcessModem";
constexpr unsigned kInitSeconds = 30;
constexpr unsigned kShortSeconds = 5;
constexpr unsigned kQuerySeconds = 10;
constexpr unsigned kUssdSeconds = 60;
constexpr unsigned kResultSeconds = 120;
constexpr int kMostAttempts = 10;
constexpr int kMostCsmsRetries = 8;
constexpr unsigned kEscalationCount = 51;
constexpr unsigned kInPlaceTestLimit = 50;
constexpr unsigned kEscalationFailures = 5;
constexpr time_t kEscalationSeconds = 900;
constexpr time_t kPeriodicTestSeconds = 180;
constexpr time_t kRestartAfterSeconds = 600;
constexpr uint32_t kAfterResetPauseMs = 15000;
constexpr uint32_t kReEnablePauseMs = 15000;
constexpr size_t kLongestOwnNumber = 50;
constexpr size_t kLongestUssdAnswer = 8192;
constexpr size_t kLongestErrorReply = 498;
constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;

bool StopRequested() { return GetShutdownFlag() != 0; }

std::string ModemLinkShown(std::string_view text) { return EscapeLineValue(MaskModemPin(text)); }

// A reply as an error text shows it: control bytes as blanks, cut to the limit.
std::string ReplyForError(std::string_view prefix, std::string_view reply) {
  std::string text(prefix);
  for (char c : reply) {
    if (text.size() >= kLongestErrorReply) break;
    text += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
  }
  return text;
}

std::string TollanIniPath() {
  if (!g_Gateway.tollanIniPath.empty()) return g_Gateway.tollanIniPath;
  return ProgramDataDirectory() + "TOLLAN.INI";
}

std::atomic<const ModemSharingCalls*> g_sharingForTest{nullptr};
std::atomic<InboundMmsStarter> g_inboundMmsStarter{nullptr};

class ModemLink final : public Link {
 public:
  explicit ModemLink(ConnectionSeat& seat) : Link(seat) {}
  // A link dropped while connected gives its modem back, or the MMS reception waits for it.
  ~ModemLink() override {
    ClosePort();
    Release(false);
  }

  void Start();

  void LoadSettings() override {
    LoadModemSet(static_cast<int>(seat_.connectionNumber), seat_.connectionName.c_str(), &settings_);
    seat_.routeName = settings_.routeName;
  }
  bool SettingsNeedReconnect() override {
    const bool reconnect = CheckReloadModemSet(static_cast<int>(seat_.connectionNumber),
                                               seat_.connectionName.c_str(), &settings_) != 0;
    seat_.routeName = settings_.routeName;
    return reconnect;
  }
  LinkLimits Limits() override { return LinkLimitsOf(settings_); }
  PassLinkSettings PassSettings() override;

  bool Connect(std::string* failureText) override;
  bool LastFailureCounted() const override { return failureCounted_; }
  void Serve() override;
  void Disconnect() override;
  void BeforeReconnectWait() override;

  SubmitResult Submit(std::unique_ptr<Submission>& submission) override;
  void CheckAfterFile(bool failed) override;
  void EndOfFolder() override { sentInFolder_ = false; }
  void EndOfPass(unsigned sentInPass) override;
  void WaitForWork() override;

 private:
  std::string Initialise();
  void IdentifyModel();
  std::string SelectMessageService(bool poweredUp);
  std::string SelectMessageFormat();
  void SetUpReceiving();
  void CorrectCnmi(bool thirdValue);
  void AskOwnNumber();
  void RunCommandList(const SettingDecl& row);
  void Allocate();
  void Release(bool withPauses);
  void ClosePort();

  // One attempt of the send step; true when sent.
  bool Attempt(Submission& submission, bool* resync, bool* deferred);
  bool SendUssd(Submission& submission);
  bool PollStorage();
  bool Test(bool fullTest);
  void PollWhenDue(bool countFailure);
  void LearnSmscAddress();
  bool AskSmscAddress();
  void EscalateAndTest(bool clearFirst);
  void HardResetWhenPending();
  bool SharingRequested();
  void RecoveryLadder();

  bool Command(std::string_view command, unsigned seconds, std::string* reply) {
    return ModemCommand(port_, session_, command, seconds, reply, Reading());
  }
  bool CommandOk(std::string_view command, unsigned seconds, std::string* reply) {
    return Command(command, seconds, reply) && modem::ReplyHasOK(*reply);
  }
  ModemRead Reading() {
    ModemRead read;
    read.newMessage = &newMessage_;
    read.receiveActivity = &lastReceived_;
    return read;
  }
  const char* name() const { return seat_.connectionName.c_str(); }

  ModemSettings settings_;
  ModemSharingCalls sharing_;
  intptr_t allocation_ = 0;
  bool failureCounted_ = true;
  ModemPort port_;
  ModemSession session_;

  // Working copies, kept from one connection to the next within the branch.
  std::string smscInUse_;
  bool textMode_ = false;
  unsigned cdmaPduMode_ = 0;
  bool extraCR_ = false;
  unsigned delayAfterSend_ = 0;
  bool wavecom_ = false;
  bool telit_ = false;
  std::string ownNumber_;

  std::string closingCommand_;
  bool hardReset_ = false;        // since the port was opened
  bool hardResetBefore_ = false;  // the last connection ended with one
  bool fullTest_ = true;
  unsigned failureCount_ = 0;
  time_t lastSuccess_ = 0;
  time_t lastPeriodicTest_ = 0;
  time_t firstFailure_ = 0;
  bool newMessage_ = false;
  bool pollDue_ = false;
  int64_t lastPollMs_ = 0;
  int64_t lastReceived_ = 0;  // FileTime of the last received message
  unsigned pollNumber_ = 0;
  bool sentInFolder_ = false;
  std::string lastError_;
};

void ModemLink::Start() {
  LoadSettings();
  smscInUse_ = settings_.smsc;
  textMode_ = settings_.textMode;
  cdmaPduMode_ = settings_.cdmaPduMode;
  extraCR_ = settings_.extraCR;
  delayAfterSend_ = settings_.delayAfterSend;
  const InboundMmsStarter startMms = g_inboundMmsStarter.load();
  if (settings_.receiveMms && startMms != nullptr) startMms(name());
  sharing_ = LookUpModemSharing();
}

PassLinkSettings ModemLink::PassSettings() {
  PassLinkSettings pass;
  pass.validity = settings_.validity;
  pass.blockDeliveryReceiptRequest = settings_.blockDeliveryReceiptRequest;
  pass.blockDeliveryReceipt = settings_.blockDeliveryReceipt;
  pass.deliveryReportEnroute = settings_.deliveryReportEnroute;
  pass.outRecipPrefixConvert = settings_.outRecipPrefixConvert;
  pass.outSenderPrefixConvert = settings_.outSenderPrefixConvert;
  return pass;
}

// ---- Connect ---------------------------------------------------------------------------------

void ModemLink::Allocate() {
  WriteDebugLogF(kTag, "Before ModemAllocate - %s", name());
  allocation_ = sharing_.allocate(name(), 300, &g_Gateway.stopFlag);
  WriteDebugLogF(kTag, "After ModemAllocate - %s - %s", name(), allocation_ != 0 ? "OK" : "Failed");
}

void ModemLink::Release(bool withPauses) {
  if (allocation_ == 0) return;
  if (withPauses && !StopRequested()) Sleep(2000);
  WriteDebugLogF(kTag, "Before ModemRelease - %s", name());
  sharing_.release(allocation_);
  allocation_ = 0;
  WriteDebugLogF(kTag, "After ModemRelease - %s", name());
  if (withPauses && !StopRequested()) Sleep(5000);
}

bool ModemLink::Connect(std::string* failureText) {
  failureCounted_ = true;
  if (sharing_.Usable()) {
    Allocate();
    if (allocation_ == 0) {
      *failureText = "Modem Busy or Unavailable";
      failureCounted_ = false;
      return false;
    }
  }
  const std::string ini = TollanIniPath();
  if (IsTrueSetting(IniGetStringUncached(ini, seat_.sectionName, "USBReEnable", ""))) {
    WriteDebugLogF(kTag, "Re-enabling modem:  %s ...", name());
    IniWriteString(ini, seat_.sectionName, "USBReEnable", nullptr);
    if (USBModemDisable(seat_.connectionName, true) && Sleep(kReEnablePauseMs) &&
        USBModemDisable(seat_.connectionName, true))
      Sleep(kReEnablePauseMs);
  }
  WriteDebugLogF(kTag, "Re-initializing modem:  %s ...", name());
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  TapiInstance tapi;
  if (!options || !options->useGlobalTAPI) InitTAPIThread(&tapi);
  session_ = ModemSession{seat_.connectionName, ownNumber_.empty() ? settings_.phoneNumber : ownNumber_, false};
  port_ = OpenDevice(seat_.connectionName, session_);
  if (!port_.valid()) {
    *failureText = "Modem Failure -- Unable to access modem, ensure that it is powered on and passes diagnostic tests.";
    Release(false);
    return false;
  }
  closingCommand_.clear();
  ConfigureModemPort(seat_.connectionName, port_);
  const bool afterReset = hardResetBefore_;
  hardResetBefore_ = false;
  hardReset_ = false;
  if (afterReset) {
    ModemWaitForPowerUp(port_, session_);
  } else if (ModemPowerUp(port_, session_)) {
    ModemWaitForPowerUp(port_, session_);
  }
  std::string reply;
  if (!settings_.pin.empty()) {
    Command("AT+CPIN?", kShortSeconds, &reply);
    if (reply.find("READY") == std::string::npos) {
      Command("AT+CPIN=\"" + settings_.pin + "\"", kInitSeconds, &reply);
      Command("AT+CPIN?", 25, &reply);
    }
  }
  RunCommandList(kCommandPreInitSetting);
  *failureText = Initialise();
  if (!failureText->empty()) {
    ClosePort();
    Release(false);
    return false;
  }
  return true;
}

void ModemLink::RunCommandList(const SettingDecl& row) {
  const SettingsSource source = ConnectionSettingsSource(seat_.connectionName);
  for (unsigned n = 1;; ++n) {
    const std::string command = ReadSetting(row, source, n).text;
    if (command.empty()) return;
    const std::string key = SettingKey(row, n);
    WriteDebugLog(kTag, ModemLinkShown(command).c_str());
    std::string reply;
    if (!Command(command, kInitSeconds, &reply)) {
      WriteDebugLogF(kTag, "Error sending command: %s", key.c_str());
    } else if (reply.empty()) {
      WriteDebugLogF(kTag, "Error waiting for response to command: %s", key.c_str());
    } else {
      WriteDebugLog(kTag, ModemLinkShown(reply).c_str());
    }
  }
}

std::string ModemLink::Initialise() {
  session_.acknowledge = false;
  std::string reply;
  // Echo off, twice in a row.
  if (!SendModemCommand(port_, "ATE0V1\r")) return "Modem Failure -- Unable to send initialization command to modem";
  ModemRead read = Reading();
  read.timeoutSeconds = kInitSeconds;
  if (ReceiveModemReply(port_, &reply, kModemReplySize, read, session_) == 0)
    return "Modem Failure -- Error waiting for initialization response from modem";
  if (!modem::ReplyHasOK(reply)) return "Modem Failure -- Error initializing modem";
  if (!SendModemCommand(port_, "ATE0V1\r")) return "Modem Failure -- Unable to send initial command to modem";
  if (ReceiveModemReply(port_, &reply, kModemReplySize, read, session_) == 0)
    return "Modem Failure -- Error waiting for initial response from modem";
  if (!modem::ReplyHasOK(reply)) return "Modem Failure -- Error initializing modem";

  IdentifyModel();
  const bool poweredUp = ModemPowerUp(port_, session_);
  if (poweredUp) ModemWaitForPowerUp(port_, session_);
  std::string failure = SelectMessageService(poweredUp);
  if (failure.empty()) failure = SelectMessageFormat();
  if (!failure.empty()) return failure;

  fullTest_ = ReadSetting(kFullModemTestSetting, ConnectionSettingsSource(seat_.connectionName)).Yes();
  if (!Test(fullTest_)) fullTest_ = false;
  // Connected from here on.
  failureCount_ = 0;
  lastSuccess_ = CurrentPosixTime();
  lastPeriodicTest_ = lastSuccess_;
  firstFailure_ = 0;

  if (settings_.receiveSms) SetUpReceiving();
  if (EqualsNoCase(settings_.smsAccess, "GPRS")) {
    Command("AT+CGATT=1", kQuerySeconds, &reply);
    WriteDebugLog(kTag, "AT+CGSMS=2");
    Command("AT+CGSMS=2", kQuerySeconds, &reply);
    WriteDebugLog(kTag, ModemLinkShown(reply).c_str());
  } else if (EqualsNoCase(settings_.smsAccess, "GSM")) {
    WriteDebugLog(kTag, "AT+CGSMS=3");
    Command("AT+CGSMS=3", kQuerySeconds, &reply);
    WriteDebugLog(kTag, ModemLinkShown(reply).c_str());
  }
  Command("AT+CMEE=1", kQuerySeconds, &reply);
  for (const char* query : {"AT+CNMI?", "AT+CNMI=?", "AT+COPS?", "AT+CSQ"}) {
    WriteDebugLog(kTag, query);
    Command(query, kQuerySeconds, &reply);
    WriteDebugLog(kTag, ModemLinkShown(reply).c_str());
  }
  AskOwnNumber();
  RunCommandList(kCommandPostInitSetting);
  WriteDebugLogF(kTag, "Modem initialization complete:  %s", name());
  return "";
}

void ModemLink::IdentifyModel() {
  telit_ = false;
  for (int n = 0; n <= 5; ++n) {
    const std::string command = "ATI" + std::to_string(n);
    std::string reply;
    if (!Command(command, kInitSeconds, &reply) || reply.empty()) continue;
    WriteDebugLogF(kTag, "%s %s", command.c_str(), ModemLinkShown(reply).c_str());
    if (n == 0 && FindNoCase(reply.c_str(), "WAVECOM") != nullptr) wavecom_ = true;
    if (n == 0 && FindNoCase(reply.c_str(), "Nokia") != nullptr) {
      extraCR_ = true;
      if (delayAfterSend_ == 0) delayAfterSend_ = 7500;
    }
    if (n == 3 && FindNoCase(reply.c_str(), "Telit") != nullptr) telit_ = true;
    if (n == 4 && telit_ && FindNoCase(reply.c_str(), "DE910") != nullptr) {
      WriteDebugLog(kTag, "Telit DE910 Detected");
      if (settings_.cdmaPduMode == 0) {
        cdmaPduMode_ = 1;
        WriteDebugLog(kTag, "CDMAPDUMode=1");
      }
    }
  }
}

std::string ModemLink::SelectMessageService(bool poweredUp) {
  std::string reply;
  if (settings_.phase2Plus && CommandOk("AT+CSMS=1", kInitSeconds, &reply)) {
    session_.acknowledge = true;
    return "";
  }
  for (const char* command : {"AT+CSMS=0", "AT+CSMS=128"}) {
    if (!Command(command, kInitSeconds, &reply)) return "Modem Failure -- Unable to send SMS initialization command to modem";
    if (reply.empty()) return "Modem Failure -- Error waiting for SMS initialization response from modem";
    if (modem::ReplyHasOK(reply)) return "";
  }
  Command("AT+CSMS?", kInitSeconds, &reply);
  const size_t at = reply.find("+CSMS:");
  if (modem::ReplyHasOK(reply) && at != std::string::npos) {
    size_t value = at + 6;
    while (value < reply.size() && reply[value] == ' ') ++value;
    if (settings_.phase2Plus && reply.compare(value, 2, "1,") == 0) session_.acknowledge = true;
    return "";
  }
  if (!poweredUp) return "";
  ModemWaitForPowerUp(port_, session_);
  for (int attempt = 0; attempt < kMostCsmsRetries && !StopRequested(); ++attempt) {
    Sleep(5000);
    if (settings_.phase2Plus && CommandOk("AT+CSMS=1", kInitSeconds, &reply)) {
      session_.acknowledge = true;
      return "";
    }
    if (CommandOk("AT+CSMS=0", kInitSeconds, &reply) || CommandOk("AT+CSMS=128", kInitSeconds, &reply)) return "";
  }
  return "";  // a modem that takes none of these is still used
}

std::string ModemLink::SelectMessageFormat() {
  std::string reply;
  if (!textMode_) {
    if (!Command("AT+CMGF=0", kInitSeconds, &reply))
      return "Modem Failure -- Unable to send SMS PDU mode initialization command to modem";
    if (reply.empty()) return "Modem Failure -- Error waiting for SMS PDU mode initialization response from modem";
    if (modem::ReplyHasOK(reply)) return "";
  }
  if (!Command("AT+CMGF=1", kInitSeconds, &reply))
    return "Modem Failure -- Unable to send SMS text mode initialization command to modem";
  if (reply.empty()) return "Modem Failure -- Error waiting for SMS PDU mode initialization response from modem";
  if (modem::ReplyHasOK(reply)) {
    textMode_ = true;
    return "";
  }
  if (!Command("AT+CMGS=\"123456789\"", kShortSeconds, &reply))
    return "Modem Failure -- Unable to send SMS message command to modem";
  if (!reply.empty() && (modem::ReplyHasOK(reply) || reply.find("ERROR") != std::string::npos))
    return "Modem Failure -- Modem does not properly support command for sending SMS (AT+CMGS - text mode)";
  // The modem waits for text: leave the input and use text mode.
  SendModemCommand(port_, std::string(1, kEscape));
  Sleep(100);
  SendModemCommand(port_, "\r");
  Sleep(100);
  Command("AT", kShortSeconds, &reply);
  textMode_ = true;
  return "";
}

// "+CNMI: 2,1,0,1,0" values; the value after the nth comma made "1" (else "2" when the modem
// refuses 1 there) and the rest cut.
void ModemLink::CorrectCnmi(bool thirdValue) {
  std::string reply;
  Command("AT+CNMI?", kShortSeconds, &reply);
  size_t at = reply.find("+CNMI:");
  if (at == std::string::npos) return;
  at += 6;
  std::string values;
  for (; at < reply.size() && reply[at] != '\r' && reply[at] != '\n'; ++at) {
    if (reply[at] != ' ') values += reply[at];
  }
  size_t comma = values.find(',');
  if (thirdValue && comma != std::string::npos) comma = values.find(',', comma + 1);
  if (thirdValue && comma != std::string::npos) comma = values.find(',', comma + 1);
  if (comma == std::string::npos || comma + 1 >= values.size()) return;
  const char current = values[comma + 1];
  if (thirdValue ? current == '1' : (current == '1' || current == '2')) return;
  const std::string head = values.substr(0, comma + 1);
  WriteDebugLog(kTag, ("AT+CNMI=" + head + "1").c_str());
  if (CommandOk("AT+CNMI=" + head + "1", kShortSeconds, &reply) || !thirdValue) return;
  Command("AT+CNMI=" + head + "2", kShortSeconds, &reply);
}

void ModemLink::SetUpReceiving() {
  std::string reply;
  WriteDebugLog(kTag, "AT+CPMS?");
  Command("AT+CPMS?", kInitSeconds, &reply);
  WriteDebugLog(kTag, ModemLinkShown(reply).c_str());
  closingCommand_ = "AT+CNMI=2,0";
  if (settings_.directDelivery) {
    bool done = false;
    for (const char* command : {"AT+CNMI=2,2,2,1,0", "AT+CNMI=2,2", "AT+CNMI=2"}) {
      WriteDebugLog(kTag, command);
      done = CommandOk(command, kShortSeconds, &reply);
      WriteDebugLog(kTag, ModemLinkShown(reply).c_str());
      if (done) break;
    }
  } else {
    WriteDebugLog(kTag, "AT+CNMI=2,0");
    Command("AT+CNMI=2,0", kShortSeconds, &reply);
    WriteDebugLog(kTag, ModemLinkShown(reply).c_str());
  }
  CorrectCnmi(false);
  CorrectCnmi(true);

  ModemMemoryOffer offered;
  Command("AT+CPMS=?", kQuerySeconds, &reply);
  if (reply.find("+CPMS:") != std::string::npos) {
    offered.sm = reply.find("\"SM\"") != std::string::npos;
    offered.me = reply.find("\"ME\"") != std::string::npos;
    offered.sr = reply.find("\"SR\"") != std::string::npos;
    offered.mt = reply.find("\"MT\"") != std::string::npos;
  }
  if (offered.sr) offered.sr = ReadSetting(kPollMemorySrSetting, ConnectionSettingsSource(seat_.connectionName)).Yes();
  settings_.offered = offered;
  std::string storage = settings_.receiveStorage;
  if (storage.empty() && !settings_.directDelivery) {
    storage = offered.sm ? "SM" : offered.me ? "ME" : "";
  } else if (EqualsNoCase(storage, "ME") && !offered.me) {
    storage = offered.sm ? "SM" : "";
  }
  if (storage.empty()) return;
  const std::string quoted = "\"" + storage + "\"";
  if (!CommandOk("AT+CPMS=" + quoted + "," + quoted + "," + quoted, kQuerySeconds, &reply) &&
      !CommandOk("AT+CPMS=" + quoted + "," + quoted, kQuerySeconds, &reply))
    Command("AT+CPMS=" + quoted, kQuerySeconds, &reply);
  WriteDebugLog(kTag, "AT+CPMS?");
  Command("AT+CPMS?", kQuerySeconds, &reply);
  WriteDebugLog(kTag, ModemLinkShown(reply).c_str());
}

void ModemLink::AskOwnNumber() {
  std::string reply;
  WriteDebugLog(kTag, "AT+CNUM");
  Command("AT+CNUM", kQuerySeconds, &reply);
  WriteDebugLog(kTag, ModemLinkShown(reply).c_str());
  const std::string number = OwnNumberFromCnum(reply);
  if (number.empty()) return;
  ownNumber_ = number;
  WriteDebugLogF(kTag, "Own number:  %s", ownNumber_.c_str());
  if (settings_.phoneNumber.empty()) session_.ownNumber = ownNumber_;
}

// ---- Disconnect and the reconnect wait --------------------------------------------------------

void ModemLink::ClosePort() {
  if (!port_.valid()) return;
  if (!closingCommand_.empty() && !hardReset_) {
    WriteDebugLog(kTag, closingCommand_.c_str());
    SendModemCommand(port_, closingCommand_ + "\r");
  }
  port_.Close();
}

void ModemLink::Disconnect() {
  ClosePort();
  Release(true);
  if (hardReset_) {
    Sleep(kAfterResetPauseMs);  // the modem restarts
    hardResetBefore_ = true;
    hardReset_ = false;
  }
}

void ModemLink::BeforeReconnectWait() {
  if (seat_.errorCounter == 0) return;
  if (firstFailure_ == 0) firstFailure_ = CurrentPosixTime();
  if (settings_.rebootOnModemError) RecoveryLadder();
}

void ModemLink::RecoveryLadder() {
  if (CurrentPosixTime() - firstFailure_ < kRestartAfterSeconds) {
    if (settings_.resetUsbDevices) USBModemDisable(seat_.connectionName, true);
    return;
  }
  if (settings_.resetUsbDevices && USBModemDisable(seat_.connectionName, false))
    IniWriteString(TollanIniPath(), seat_.sectionName, "USBReEnable", "Yes");
  if (!seat_.alerted) {
    seat_.alerted = true;
    ReportSMSCInterfaceError(name());
  }
  char text[400];
  std::snprintf(text, sizeof(text), "Server reboot initiated to recover modem %s", name());
  ReportEvent(kEventError, text);
  if (!RestartLocalServer()) return;  // the wait goes on; the step repeats at the next one
  ControlGatewayService();
  StopRelayService();
}

// ---- Serving ------------------------------------------------------------------------------------

bool ModemLink::PollStorage() {
  ModemPoll poll;
  poll.pollNumber = pollNumber_++;
  poll.textMode = textMode_;
  poll.offered = ModemMemories{settings_.offered.sm, settings_.offered.me, settings_.offered.sr,
                               settings_.offered.mt};
  poll.lastReceived = &lastReceived_;
  return ModemReceiveMessages(port_, session_, poll);
}

void ModemLink::PollWhenDue(bool countFailure) {
  if (newMessage_) {
    newMessage_ = false;
    pollDue_ = true;
  }
  if (!settings_.receiveSms || seat_.linkFailure) return;
  if (!pollDue_ && MonotonicMs() - lastPollMs_ <= settings_.receivePollMs) return;
  pollDue_ = false;
  lastPollMs_ = MonotonicMs();
  if (PollStorage()) return;
  if (countFailure) ++failureCount_;
  seat_.linkFailure = true;
}

bool ModemLink::Test(bool fullTest) {
  ModemTestRequest request;
  request.fullTest = fullTest;
  request.skipListing = textMode_;
  request.failUnregistered = settings_.resetAfterUnreg;
  request.receiveActivity = &lastReceived_;
  request.newMessage = &newMessage_;
  return ModemTest(port_, session_, request);
}

void ModemLink::Serve() {
  while (!seat_.linkFailure && !seat_.restart && !StopRequested()) {
    PollWhenDue(true);
    if (seat_.linkFailure) break;
    RunQueuePass(seat_);
    if (seat_.linkFailure || seat_.restart || StopRequested()) break;
    WaitForWork();
  }
}

void ModemLink::WaitForWork() {
  std::string reply;
  ModemRead read = Reading();
  read.idleWait = true;
  read.timeoutSeconds = 1;
  read.deferredAck = nullptr;
  ReceiveModemReply(port_, &reply, kModemReplySize, read, session_);
}

bool ModemLink::SharingRequested() {
  return allocation_ != 0 && sharing_.requested(allocation_) != 0;
}

void ModemLink::EscalateAndTest(bool clearFirst) {
  if (!seat_.linkFailure) return;
  if (failureCount_ > kEscalationFailures && failureCount_ <= kInPlaceTestLimit &&
      CurrentPosixTime() - lastSuccess_ > kEscalationSeconds)
    failureCount_ = kEscalationCount;
  if (failureCount_ > kInPlaceTestLimit) return;
  if (clearFirst) seat_.linkFailure = false;
  DrainModemReplies(port_, session_, kTag, 5);
  if (Test(fullTest_)) {
    seat_.linkFailure = false;
  } else {
    seat_.linkFailure = true;
    WriteDebugLog(kTag, "modem test failed");
  }
}

void ModemLink::HardResetWhenPending() {
  if (!seat_.linkFailure || !settings_.hardResetAfterError || hardReset_) return;
  ModemHardReset(port_, session_);
  hardReset_ = true;
}

bool ModemLink::AskSmscAddress() {
  std::string reply;
  WriteDebugLog(kTag, "AT+CSCA?");
  Command("AT+CSCA?", kInitSeconds, &reply);
  size_t at = reply.find("+CSCA:");
  if (at == std::string::npos) return false;
  at += 6;
  while (at < reply.size() && (reply[at] == ' ' || reply[at] == '"')) ++at;
  if (at >= reply.size() || reply[at] != '+') return false;
  std::string address = "+";
  for (++at; at < reply.size() && reply[at] >= '0' && reply[at] <= '9'; ++at) address += reply[at];
  const bool ends = at >= reply.size() || reply[at] == '"' || reply[at] == ',' || reply[at] == ' ' ||
                    reply[at] == '\r' || reply[at] == '\n';
  if (address.size() < 6 || !ends) return false;
  smscInUse_ = address;
  WriteDebugLogF(kTag, "SMSC address:  %s", smscInUse_.c_str());
  return true;
}

void ModemLink::LearnSmscAddress() {
  if (!seat_.linkFailure || !smscInUse_.empty() || lastError_.find("CMS ERROR") == std::string::npos ||
      lastError_.find("330") == std::string::npos)
    return;
  bool learnt = AskSmscAddress();
  if (!learnt) {
    std::string reply;
    WriteDebugLog(kTag, "AT+WS46=12");
    if (CommandOk("AT+WS46=12", kInitSeconds, &reply)) {
      Sleep(5000);
      learnt = AskSmscAddress();
    }
  }
  if (learnt) seat_.linkFailure = false;  // not a fault of the modem
}

void ModemLink::CheckAfterFile(bool /*failed*/) {
  LearnSmscAddress();
  PollWhenDue(true);
  EscalateAndTest(false);
  HardResetWhenPending();
  const bool pending = seat_.linkFailure;
  PollWhenDue(false);
  if (pending) seat_.linkFailure = true;
  if (SharingRequested()) {
    WriteDebugLog(kTag, "Releasing modem for other activities");
    seat_.linkFailure = true;
  }
}

void ModemLink::EndOfPass(unsigned /*sentInPass*/) {
  if (!seat_.linkFailure && CurrentPosixTime() - lastPeriodicTest_ > kPeriodicTestSeconds) {
    lastPeriodicTest_ = CurrentPosixTime();
    if (!Test(fullTest_)) seat_.linkFailure = true;
  }
  EscalateAndTest(true);
  HardResetWhenPending();
  if (SharingRequested()) {
    const time_t quiet = FileTimeToPosixTime(GetSystemTimeAsFileTime()) -
                         (lastReceived_ == 0 ? 0 : FileTimeToPosixTime(static_cast<FileTime>(lastReceived_)));
    if (lastReceived_ == 0 || quiet > static_cast<time_t>(settings_.mmsModeSwitchTimeout)) {
      WriteDebugLog(kTag, "Releasing modem for other activities");
      seat_.linkFailure = true;
      return;
    }
    WriteDebugLog(kTag, "Waiting for SMS receive activity to slow down before releasing modem for other activities");
  }
  if (seat_.linkFailure || StopRequested()) return;
  std::string reply;
  if (!CommandOk("ATE0V1", kShortSeconds, &reply) && !Test(false)) {
    WriteDebugLog(kTag, "Modem Test Failed");
    seat_.linkFailure = true;
  }
}

// ---- The send step --------------------------------------------------------------------------------

bool ModemLink::SendUssd(Submission& submission) {
  const std::string code = submission.message.PhoneNumber;
  std::string reply;
  Command("AT+CSCS=\"GSM\"", kQuerySeconds, &reply);
  const std::string command = "AT+CUSD=1,\"" + code + "\",15";
  bool failed = !SendModemCommand(port_, command + "\r");
  WriteDebugLogF(kTag, "OUT: %s", command.c_str());
  if (failed) WriteDebugLog(kTag, "ERROR - Error communication with modem (USSD1)");
  ModemRead read = Reading();
  read.timeoutSeconds = kUssdSeconds;
  if (ReceiveModemReply(port_, &reply, kModemReplySize, read, session_) == 0) {
    lastError_ = ReplyForError("ERROR - USSD Command Response - ", reply);
    return false;
  }
  const int64_t end = MonotonicMs() + int64_t{kUssdSeconds} * 1000;
  while (!failed && !StopRequested() && reply.find("+CUSD:") == std::string::npos && MonotonicMs() < end) {
    Sleep(500);
    if (!SendModemCommand(port_, "ATE0V1\r")) {
      failed = true;
      break;
    }
    read.timeoutSeconds = kShortSeconds;
    ReceiveModemReply(port_, &reply, kModemReplySize, read, session_);
  }
  WriteDebugLogF(kTag, "IN: %s", ModemLinkShown(reply).c_str());
  size_t at = reply.find("+CUSD:");
  const size_t comma = at == std::string::npos ? at : reply.find(',', at);
  if (failed || comma == std::string::npos) {
    lastError_ = "ERROR - USSD Response Timeout";
    return false;
  }
  at = comma + 1;
  while (at < reply.size() && reply[at] == ' ') ++at;
  const bool quoted = at < reply.size() && reply[at] == '"';
  if (quoted) ++at;
  std::string answer;
  for (; at < reply.size() && answer.size() < kLongestUssdAnswer; ++at) {
    const char c = reply[at];
    if (static_cast<unsigned char>(c) < 0x20 || (quoted ? c == '"' : c == ',')) break;
    answer += c;
  }
  std::string utf8(answer.size() * 4 + 16, '\0');
  GSM7ToUTF8(reinterpret_cast<const unsigned char*>(answer.data()), static_cast<unsigned>(answer.size()),
             utf8.data(), static_cast<unsigned>(utf8.size()));
  utf8.resize(std::strlen(utf8.c_str()));
  const std::string messageId = submission.fileName.substr(0, submission.fileName.find('.'));
  ModemInbound message;
  message.sender = code;
  message.recipient = settings_.phoneNumber;
  message.data = "USSD Response for MessageID=" + messageId + "\r\n\r\n" + utf8;
  WriteDebugLog(kTag, EscapeLineValue(message.data).c_str());
  HandModemMessageOn(seat_.connectionName, message);
  return true;
}

bool ModemLink::Attempt(Submission& submission, bool* resync, bool* deferred) {
  const SmsMessageRecord& message = submission.message;
  const bool binary = message.UDH[0] != '\0';
  const std::string recipient = message.PhoneNumber;
  if (textMode_ && binary) {
    lastError_ = "ERROR - binary messages not supported for this modem";
    return false;
  }
  if (recipient[0] == '#' || recipient[0] == '*') return SendUssd(submission);

  std::string command;
  std::string body;
  if (textMode_) {
    command = "AT+CMGS=\"" + recipient + "\"";
    body = message.Data;
    // Ctrl-Z or ESC inside the text would end the message input early.
    std::replace(body.begin(), body.end(), kCtrlZ, '?');
    std::replace(body.begin(), body.end(), kEscape, '?');
  } else {
    BuiltPdu built;
    const bool receipt = (message.Flags & kSmsFlagReceiptRequested) != 0;
    bool made;
    if (cdmaPduMode_ == 1) {
      CdmaSubmitRequest request;
      request.callback = session_.ownNumber;
      request.destination = recipient;
      request.dcs = message.Dcs;
      request.udh = message.UDH;
      request.data = message.Data;
      request.binary = binary || message.Binary != 0;
      made = BuildCDMASubmitPDU(request, &built);
    } else {
      std::string userData = binary ? std::string(message.UDH) +
                                          (message.Binary != 0 ? std::string(message.Data) : modem::HexOf(message.Data))
                                    : std::string(message.Data);
      SubmitPduRequest request;
      request.destination = recipient;
      request.smsc = smscInUse_;
      request.omitSmsc = settings_.excludeSmsc;
      request.pid = message.Pid;
      request.dcs = message.Dcs;
      request.userData = userData;
      request.udhi = binary;
      request.flags = receipt ? kSubmitFlagStatusReport : 0;
      request.textMode = !binary && message.Binary == 0;
      request.validity = message.Validity;
      made = BuildSubmitPDU(request, &built);
    }
    if (!made) {
      lastError_ = "ERROR - " + built.error;
      return false;
    }
    command = "AT+CMGS=" + std::to_string(built.tpduLength);
    body = built.pdu;
  }
  WriteDebugLogF(kTag, "OUT: %s", ModemLinkShown(command).c_str());
  if (!SendModemCommand(port_, command + "\r")) {
    lastError_ = "ERROR - Error communication with modem (1)";
    return false;
  }
  std::string reply;
  ModemAck ack = ModemAck::kNone;
  ModemRead prompt = Reading();
  prompt.timeoutSeconds = settings_.sendWorkaround ? 2 : 15;
  prompt.deferredAck = &ack;
  const size_t got = ReceiveModemPrompt(port_, &reply, kModemReplySize, prompt, session_);
  if (ack != ModemAck::kNone) {
    // A message arrived while the modem waited for ours: leave the input, acknowledge it,
    // and try this message again.
    ModemResync(port_, session_, kTag, ack == ModemAck::kNegative ? "AT+CNMA=2" : "AT+CNMA");
    *deferred = true;
    return false;
  }
  if (!settings_.sendWorkaround) {
    if (got == 0) {
      lastError_ = "ERROR - Error waiting for response from modem (1)";
      *resync = true;
      return false;
    }
    if (reply.find('>') == std::string::npos) {
      lastError_ = ReplyForError("ERROR - Modem Response (1):  ", reply);
      *resync = true;
      return false;
    }
  }
  WriteDebugLogF(kTag, "IN: %s", ModemLinkShown(reply).c_str());
  WriteDebugLogF(kTag, "OUT: %s", EscapeLineValue(body).c_str());
  if (!SendModemCommand(port_, body + kCtrlZ)) {
    lastError_ = "ERROR - Error communication with modem (2)";
    return false;
  }
  if (extraCR_) {
    Sleep(100);
    SendModemCommand(port_, "\r");
  }
  ModemRead result = Reading();
  result.timeoutSeconds = kResultSeconds;
  result.pattern = settings_.sendResponseSimple ? std::string_view() : std::string_view("+CMGS:");
  result.extraCR = extraCR_;
  if (ReceiveModemReply(port_, &reply, kModemReplySize, result, session_) == 0) {
    lastError_ = "ERROR - Error waiting for response from modem (2)";
    *resync = true;
    return false;
  }
  const bool sent = reply.find("+CMGS:") != std::string::npos ||
                    (settings_.sendResponseSimple && modem::ReplyHasOK(reply));
  if (!sent) {
    lastError_ = ReplyForError("ERROR - Modem Response (2):  ", reply);
    *resync = true;
    return false;
  }
  if ((message.Flags & kSmsFlagReceiptRequested) != 0) {
    TrackModemMessageRef(seat_.connectionName, reply, submission.fileName, message.SubmitUser, message.Sender,
                         message.PhoneNumber);
  }
  WriteDebugLog(kTag, ModemLinkShown(reply).c_str());
  return true;
}

SubmitResult ModemLink::Submit(std::unique_ptr<Submission>& submission) {
  SubmitResult result;
  SmsMessageRecord& message = submission->message;
  std::string reply;
  if (!sentInFolder_) Command("AT+CMMS=2", kQuerySeconds, &reply);
  sentInFolder_ = true;
  lastError_.clear();

  const std::string recipient = message.PhoneNumber;
  const bool ussd = recipient[0] == '#' || recipient[0] == '*';
  if (!ModemRecipientIsSafe(recipient, ussd)) {
    lastError_ = "ERROR - invalid recipient for modem";
    WriteDebugLog(kTag, lastError_.c_str());
    result.outcome.code = kModemRejectCode;
    result.outcome.errorText = lastError_;
    return result;
  }
  RunCommandList(kCommandPreSendSetting);
  bool sent = false;
  int failures = 0;
  for (int attempt = 0; attempt < kMostAttempts && !StopRequested();) {
    bool resync = false;
    bool deferred = false;
    lastError_.clear();
    sent = Attempt(*submission, &resync, &deferred);
    if (deferred) continue;  // not counted as an attempt
    ++attempt;
    if (!sent) WriteDebugLog(kTag, EscapeLineValue(lastError_).c_str());
    if (resync) ModemResync(port_, session_, kTag);
    RunCommandList(kCommandPostSendSetting);
    if (sent) break;
    ++failures;
    const bool e512 = lastError_.find("+CMS ERROR: 512") != std::string::npos ||
                      lastError_.find("ERROR 512") != std::string::npos;
    const bool e513 = lastError_.find("+CMS ERROR: 513") != std::string::npos ||
                      lastError_.find("ERROR 513") != std::string::npos;
    if (!wavecom_ || !(e512 || e513) || failures >= kMostAttempts) break;
    WriteDebugLog(kTag, e512 ? "Retry CMS ERROR 512 for Wavecom modems" : "Retry CMS ERROR 513 for Wavecom modems");
    Sleep(3000);
  }
  if (sent) {
    failureCount_ = 0;
    lastSuccess_ = CurrentPosixTime();
    if (!settings_.phoneNumber.empty()) submission->senderUsed = settings_.phoneNumber;
    result.outcome.accountingSmscMessageId = message.ReceiptMessageId;
    if (delayAfterSend_ != 0) Sleep(delayAfterSend_);
    return result;
  }
  if (settings_.delayAfterError != 0) Sleep(settings_.delayAfterError);
  ++failureCount_;
  seat_.linkFailure = true;  // pending until a check clears it
  result.outcome.code = IsModemRejectError(name(), lastError_.c_str()) ? kModemRejectCode : kModemFailureCode;
  result.outcome.errorText = lastError_;
  return result;
}

// ---- The kind --------------------------------------------------------------------------------------

FailureDecision ModemClassify(const OutcomeRules& rules, const SmsMessageRecord& message, int code, int /*fd*/) {
  if (code == kModemRejectCode) return FailureDecision::kReject;
  // No age limit for modem messages: only the retry count.
  const uint64_t attempts = static_cast<uint64_t>(std::max<int32_t>(message.RetryCount, 0)) + 1;
  return attempts > rules.retryLimit ? FailureDecision::kReject : FailureDecision::kRetry;
}

LinkKind MakeModemLinkKind() {
  LinkKind kind;
  kind.prefix = "";
  kind.networkLink = false;
  kind.longestReconnectWaitSeconds = 6000;
  kind.open = [](ConnectionSeat& seat) -> std::unique_ptr<Link> {
    auto link = std::make_unique<ModemLink>(seat);
    link->Start();
    return link;
  };
  kind.classify = ModemClassify;
  kind.isQueueFull = [](const OutcomeRules&, int) { return false; };
  return kind;
}

}  // namespace

const LinkKind& ModemLinkKind() {
  static const LinkKind kind = MakeModemLinkKind();
  return kind;
}

bool ModemRecipientIsSafe(std::string_view recipient, bool ussd) {
  if (recipient.empty()) return false;
  for (size_t i = 0; i < recipient.size(); ++i) {
    const char c = recipient[i];
    if (c >= '0' && c <= '9') continue;
    if (c == '+' && (ussd || i == 0)) continue;
    if (ussd && (c == '*' || c == '#')) continue;
    return false;
  }
  return ussd || recipient != "+";
}

std::string OwnNumberFromCnum(std::string_view reply) {
  size_t at = reply.find("+CNUM:");
  if (at == std::string_view::npos) return "";
  at = reply.find(',', at);
  if (at == std::string_view::npos) return "";
  ++at;
  if (at < reply.size() && reply[at] == '"') ++at;
  std::string number;
  if (at < reply.size() && reply[at] == '+') number += reply[at++];
  for (; at < reply.size() && reply[at] >= '0' && reply[at] <= '9' && number.size() < kLongestOwnNumber; ++at)
    number += reply[at];
  if (number.empty() || number == "+") return "";
  if (number[0] != '+') {
    // The type after the number: 145 is international, 129 national; none counts as 145.
    if (at < reply.size() && reply[at] == '"') ++at;
    unsigned type = 145;
    if (at < reply.size() && reply[at] == ',') {
      type = 0;
      for (++at; at < reply.size() && reply[at] >= '0' && reply[at] <= '9' && type < 1000; ++at)
        type = type * 10 + static_cast<unsigned>(reply[at] - '0');
    }
    if (type == 145) number.insert(0, "+");
  }
  return number;
}

ModemSharingCalls LookUpModemSharing() {
  if (const ModemSharingCalls* scripted = g_sharingForTest.load()) return *scripted;
  if (BindWapLibrary() == nullptr) return {};
  ModemSharingCalls calls;
  calls.allocate = ModuleEntryAs<decltype(calls.allocate)>(BoundModule::kTeodra, "ModemAllocate");
  calls.requested = ModuleEntryAs<decltype(calls.requested)>(BoundModule::kTeodra, "ModemRequested");
  calls.release = ModuleEntryAs<decltype(calls.release)>(BoundModule::kTeodra, "ModemRelease");
  return calls;
}

void SetModemSharingForTest(const ModemSharingCalls* calls) { g_sharingForTest = calls; }

void SetInboundMmsStarter(InboundMmsStarter starter) { g_inboundMmsStarter = starter; }

std::span<const SettingDecl* const> ModemLinkSettingDecls() {
  static constexpr const SettingDecl* kDecls[] = {
      &kFullModemTestSetting,   &kPollMemorySrSetting,       &kCommandPreInitSetting, &kCommandPostInitSetting,
      &kCommandPreSendSetting,  &kCommandPostSendSetting,    &kUsbReEnableSetting,    &kRebootCommandSetting,
      &kSysfsRootSetting,       &kIpModemInitWaitForSetting,
      &kIpModemInitSendSetting,
  };
  return kDecls;
}
