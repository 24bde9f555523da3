// The engine links for the connection frame: branch start (settings, receive thread),
// connect and login, one submission at a time, the upkeep after each pass, and disconnect.
//
// Subtle: a failed submission leaves the link up when the engine says it still is (an error
// answer is the centre's word, not a broken link); only a failure the engine reports ends it.
#include "gateway/smsc/engine/engine_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "foundation/base/debug_log.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/smsc/engine/ucp_settings.h"
#include "platform/clock/clock.h"
#include "platform/net/tcp_socket.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "ThreadProcessModem";
constexpr size_t kOptionsTextLimit = 749;
constexpr int kReceiverWaitSteps = 150;
constexpr uint32_t kReceiverWaitStepMs = 100;

bool StopRequested() { return GetShutdownFlag() != 0; }

// Every address the SMS centre's host name resolves to, as text.
std::vector<std::string> ResolveCentreAddresses(const std::string& host) {
  std::vector<std::string> addresses;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    sockaddr_storage address{};
    std::memcpy(&address, entry->ai_addr, std::min<size_t>(entry->ai_addrlen, sizeof(address)));
    const std::string text = FormatSocketAddress(address);
    if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.push_back(text);
  }
  freeaddrinfo(found);
  return addresses;
}

class EngineLink final : public Link {
 public:
  EngineLink(ConnectionSeat& seat, const EngineLinkProfile& profile) : Link(seat), profile_(profile) {}
  ~EngineLink() override {
    Disconnect();
    StopReceiver();
  }

  bool Start();

  void LoadSettings() override {
    profile_.loadSettings(static_cast<int>(seat_.connectionNumber), seat_.connectionName.c_str(), &settings_);
    seat_.routeName = settings_.routeName;
  }
  bool SettingsNeedReconnect() override {
    const bool reconnect = profile_.checkReloadSettings(static_cast<int>(seat_.connectionNumber),
                                                        seat_.connectionName.c_str(), &settings_);
    seat_.routeName = settings_.routeName;
    // The SMS centre may have moved to other addresses: its receive port follows them.
    if (!reconnect && receiver_) {
      std::vector<std::string> addresses = ResolveCentreAddresses(host_);
      std::lock_guard<std::mutex> hold(receiver_->centreLock);
      receiver_->centreAddresses = std::move(addresses);
    }
    return reconnect;
  }
  LinkLimits Limits() override { return LinkLimitsOf(settings_); }
  // No validity: these links add none.
  PassLinkSettings PassSettings() override { return PassLinkSettingsOf(settings_); }

  bool Connect(std::string* failureText) override;
  void Disconnect() override {
    if (socket_ < 0) return;
    // The engine logs out when its status is checked during a stop; a link that saw the stop
    // between its last check and its wait would otherwise close without the logout.
    if (StopRequested() && engine_.usable) engine_.checkLinkStatus(socket_, seat_.connectionName.c_str());
    CloseSocketGracefully(socket_);
    socket_ = -1;
  }
  SubmitResult Submit(std::unique_ptr<Submission>& submission) override;
  void EndOfPass(unsigned sentInPass) override;
  // The upkeep's yield is the wait for new messages.
  void WaitForWork() override {}
  std::string EndReason() override { return endReason_; }

 private:
  void StartReceiver();
  void StopReceiver();
  int64_t SinceExchangeMs() const { return MonotonicMs() - lastExchangeMs_; }

  const EngineLinkProfile& profile_;
  UcpSettings settings_;
  EngineLinkCalls engine_;
  std::string host_;
  uint16_t port_ = 0;
  int socket_ = -1;
  int64_t lastExchangeMs_ = 0;
  std::string endReason_;  // why the link was last found down
  std::shared_ptr<UcpReceiverControl> receiver_;
};

bool EngineLink::Start() {
  std::string_view rest = seat_.connectionName;
  if (StartsWithNoCase(rest, profile_.prefix)) rest.remove_prefix(std::strlen(profile_.prefix));
  ParseHostAndPort(rest, &host_, &port_, false);
  if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']') host_ = host_.substr(1, host_.size() - 2);
  LoadSettings();
  engine_ = profile_.lookUp();
  if (engine_.usable && settings_.receive) {
    engine_.registerCallbacks();
    StartReceiver();
  }
  return true;
}

void EngineLink::StartReceiver() {
  auto control = std::make_shared<UcpReceiverControl>();
  control->profile = &profile_;
  control->connectionName = seat_.connectionName;
  control->centreAddresses = ResolveCentreAddresses(host_);
  auto* argument = new std::shared_ptr<UcpReceiverControl>(control);
  if (!BeginWorkerThread(profile_.receiveThread, argument)) {
    delete argument;
    WriteDebugLog(kTag, "Error starting thread");
    return;
  }
  receiver_ = std::move(control);
}

void EngineLink::StopReceiver() {
  if (!receiver_) return;
  const std::shared_ptr<UcpReceiverControl> control = std::move(receiver_);
  control->stopRequested = true;
  {
    std::lock_guard<std::mutex> hold(control->listenerLock);
    if (control->listener >= 0) shutdown(control->listener, SHUT_RDWR);
  }
  for (int step = 0; step < kReceiverWaitSteps && !control->ended; ++step) Sleep(kReceiverWaitStepMs);
  if (!control->ended)
    WriteDebugLogF(kTag, "Receive thread of %s did not end in time", control->connectionName.c_str());
}

bool EngineLink::Connect(std::string* failureText) {
  endReason_.clear();
  const std::string protocol = profile_.protocol;
  if (!engine_.usable) {
    *failureText = protocol + " Failure -- Support DLL " + profile_.library + " did not initialize";
    return false;
  }
  uint32_t localAddress = GetBindIPAddress();
  if (!settings_.bindIP.empty()) {
    in_addr address{};
    if (inet_pton(AF_INET, settings_.bindIP.c_str(), &address) == 1) {
      localAddress = address.s_addr;
    } else {
      WriteDebugLogF(kTag, "BindIP %s is not an IPv4 address; any address used", settings_.bindIP.c_str());
      localAddress = 0;
    }
  }
  const int socket = IPV6OpenSocket(localAddress, static_cast<unsigned short>(settings_.localPort));
  if (socket < 0) {
    *failureText = protocol + " Failure -- General Socket Error";
    return false;
  }
  SetTCPNoDelay(socket);
  const char* name = seat_.connectionName.c_str();
  if (engine_.connect(socket, name, host_.c_str(), port_) != 0) {
    char text[600];
    std::snprintf(text, sizeof(text), "%s Failure -- Unable to connect to %s server at %s:%u", profile_.protocol,
                  profile_.protocol, host_.c_str(), static_cast<unsigned>(port_));
    *failureText = text;
    close(socket);
    return false;
  }
  const int code = engine_.bind(socket, name, settings_.userName.c_str(), settings_.password.c_str());
  if (code != 0) {
    *failureText = protocol + " Failure -- Unable to login to " + protocol +
                   " server with specified parameters:  " + engine_.errorText(code);
    CloseSocketGracefully(socket);
    return false;
  }
  socket_ = socket;
  lastExchangeMs_ = MonotonicMs();
  WriteDebugLogF(kTag, "%s connection OK", profile_.protocol);
  return true;
}

// "BillingInfo=", "LocalUser=", "OurMsgId=", "; " between them.
std::string OptionsText(const Submission& submission) {
  std::string options;
  auto append = [&options](const char* key, const char* value) {
    if (value[0] == '\0') return;
    if (!options.empty()) options += "; ";
    options += key;
    options += value;
  };
  append("BillingInfo=", submission.message.BillingInfo);
  append("LocalUser=", submission.message.SubmitUser);
  append("OurMsgId=", submission.localMessageId.c_str());
  if (options.size() > kOptionsTextLimit) options.resize(kOptionsTextLimit);
  return options;
}

SubmitResult EngineLink::Submit(std::unique_ptr<Submission>& submission) {
  SubmitResult result;
  const SmsMessageRecord& message = submission->message;
  const char* name = seat_.connectionName.c_str();
  // A message with a header goes as data, whatever its flag says.
  const int binary = (message.Binary != 0 || message.UDH[0] != '\0') ? 1 : 0;
  const std::string options = OptionsText(*submission);
  result.outcome.code =
      socket_ < 0 ? -3
                  : engine_.submit(socket_, name, submission->senderUsed.c_str(), options.c_str(), message.PhoneNumber,
                                   message.Pid, message.Dcs, message.UDH, message.Data, message.Flags, binary);
  if (result.outcome.code == 0) {
    lastExchangeMs_ = MonotonicMs();
    // No SMS centre id on the "OK" line; its accounting call carries the message's own.
    result.outcome.accountingSmscMessageId = message.ReceiptMessageId;
    return result;
  }
  result.outcome.errorText = engine_.errorText(result.outcome.code);
  seat_.linkFailure = socket_ < 0 || engine_.checkLinkStatus(socket_, name) == 0;
  if (seat_.linkFailure) endReason_ = "a submission failed with the link down (" + result.outcome.errorText + ")";
  return result;
}

void EngineLink::EndOfPass(unsigned /*sentInPass*/) {
  const char* name = seat_.connectionName.c_str();
  if (socket_ < 0) {
    seat_.linkFailure = true;
    return;
  }
  const int64_t keepAliveMs = int64_t{settings_.keepAlive} * 1000;
  if (settings_.keepAlive != 0 && (seat_.linkFailure || SinceExchangeMs() > keepAliveMs)) {
    if (engine_.enquireLink(socket_, name, settings_.userName.c_str()) != 0) {
      seat_.linkFailure = true;
      endReason_ = "no answer to the link check";
    } else {
      seat_.linkFailure = false;
      lastExchangeMs_ = MonotonicMs();
    }
  }
  if (engine_.checkLinkStatus(socket_, name) == 0) {
    seat_.linkFailure = true;
    if (endReason_.empty()) endReason_ = "the SMS centre closed the connection or stopped answering";
  }
  if (seat_.linkFailure || StopRequested()) return;
  const bool keepAliveDue = settings_.keepAlive != 0 && SinceExchangeMs() / 1000 >= int64_t{settings_.keepAlive};
  engine_.yield(socket_, name, keepAliveDue ? 0 : 1);
}

}  // namespace

LinkKind MakeEngineLinkKind(const EngineLinkProfile& profile) {
  LinkKind kind;
  kind.prefix = profile.prefix;
  kind.networkLink = true;
  kind.reportsDrops = true;
  kind.open = [&profile](ConnectionSeat& seat) -> std::unique_ptr<Link> {
    auto link = std::make_unique<EngineLink>(seat, profile);
    if (!link->Start()) return nullptr;
    return link;
  };
  kind.classify = [&profile](const OutcomeRules& rules, const SmsMessageRecord& message, int code, int fd) {
    const char* connection = rules.connectionName.c_str();
    if (profile.isRejectError(connection, code) || IsMessageTooOld(fd, connection)) return FailureDecision::kReject;
    const uint64_t attempts = static_cast<uint64_t>(std::max<int32_t>(message.RetryCount, 0)) + 1;
    return attempts > rules.retryLimit ? FailureDecision::kReject : FailureDecision::kRetry;
  };
  kind.rejectedReceiptCode = profile.rejectedReceiptCode;
  kind.localCopyMark = profile.localCopyMark;
  return kind;
}
