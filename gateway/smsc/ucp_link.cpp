// The UCP kind of link for the connection frame: branch start (settings, receive thread),
// connect and log-in, one submission at a time, the upkeep after each pass, and disconnect.
//
// Subtle: a failed submission leaves the link up when the engine says it still is (a NACK
// is the centre's answer, not a broken link); only a failure the engine reports ends it.
#include "gateway/smsc/ucp_link.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "foundation/base/debug_log.h"
#include "foundation/http/bind_address.h"
#include "foundation/http/host_and_port.h"
#include "foundation/http/http_wire.h"
#include "foundation/http/socket_options.h"
#include "foundation/settings/library_binding.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/queue/retry_schedule.h"
#include "gateway/smsc/reject_lists.h"
#include "gateway/smsc/ucp_settings.h"
#include "platform/clock/clock.h"
#include "platform/net/tcp_socket.h"
#include "platform/quillon/quillon.h"
#include "platform/thread/thread.h"

namespace {

constexpr const char* kTag = "ThreadProcessModem";
constexpr const char* kPrefix = "UCP - ";
constexpr size_t kOptionsTextLimit = 749;
constexpr int kRejectedReceiptCode = 11;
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

class UcpLink final : public Link {
 public:
  explicit UcpLink(ConnectionSeat& seat) : Link(seat) {}
  ~UcpLink() override {
    Disconnect();
    StopReceiver();
  }

  bool Start();

  void LoadSettings() override {
    LoadUcpSet(static_cast<int>(seat_.connectionNumber), seat_.connectionName.c_str(), &settings_);
    seat_.routeName = settings_.routeName;
  }
  bool SettingsNeedReconnect() override {
    const bool reconnect = CheckReloadUcpSet(static_cast<int>(seat_.connectionNumber),
                                             seat_.connectionName.c_str(), &settings_);
    seat_.routeName = settings_.routeName;
    return reconnect;
  }
  LinkLimits Limits() override { return LinkLimitsOf(settings_); }
  // No validity: UCP links add none.
  PassLinkSettings PassSettings() override { return PassLinkSettingsOf(settings_); }

  bool Connect(std::string* failureText) override;
  void Disconnect() override {
    if (socket_ < 0) return;
    CloseSocketGracefully(socket_);
    socket_ = -1;
  }
  SubmitResult Submit(std::unique_ptr<Submission>& submission) override;
  void EndOfPass(unsigned sentInPass) override;
  // The upkeep's yield is the wait for new messages.
  void WaitForWork() override {}

 private:
  void StartReceiver();
  void StopReceiver();
  int64_t SinceExchangeMs() const { return MonotonicMs() - lastExchangeMs_; }

  UcpSettings settings_;
  UcpEngineCalls engine_;
  std::string host_;
  uint16_t port_ = 0;
  int socket_ = -1;
  int64_t lastExchangeMs_ = 0;
  std::shared_ptr<UcpReceiverControl> receiver_;
};

bool UcpLink::Start() {
  std::string_view rest = seat_.connectionName;
  if (StartsWithNoCase(rest, kPrefix)) rest.remove_prefix(std::strlen(kPrefix));
  ParseHostAndPort(rest, &host_, &port_, false);
  if (host_.size() >= 2 && host_.front() == '[' && host_.back() == ']') host_ = host_.substr(1, host_.size() - 2);
  LoadSettings();
  engine_ = LookUpUcpEngine();
  if (engine_.Usable() && settings_.receive) {
    engine_.setReceiveMessageCallback(UCPReceiveMessageCallback);
    StartReceiver();
  }
  return true;
}

void UcpLink::StartReceiver() {
  auto control = std::make_shared<UcpReceiverControl>();
  control->connectionName = seat_.connectionName;
  control->centreAddresses = ResolveCentreAddresses(host_);
  auto* argument = new std::shared_ptr<UcpReceiverControl>(control);
  if (!BeginThread(ThreadProcessUCPReceive, argument)) {
    delete argument;
    WriteDebugLog(kTag, "Error starting thread");
    return;
  }
  receiver_ = std::move(control);
}

void UcpLink::StopReceiver() {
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

bool UcpLink::Connect(std::string* failureText) {
  if (!engine_.Usable()) {
    *failureText = "UCP Failure -- Support DLL BRENTA.DLL did not initialize";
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
    *failureText = "UCP Failure -- General Socket Error";
    return false;
  }
  SetTCPNoDelay(socket);
  const char* name = seat_.connectionName.c_str();
  if (engine_.connect(socket, name, host_.c_str(), port_) != 0) {
    char text[600];
    std::snprintf(text, sizeof(text), "UCP Failure -- Unable to connect to UCP server at %s:%u", host_.c_str(),
                  static_cast<unsigned>(port_));
    *failureText = text;
    close(socket);
    return false;
  }
  const int code = engine_.bind(socket, name, settings_.userName.c_str(), settings_.password.c_str());
  if (code != 0) {
    *failureText = "UCP Failure -- Unable to login to UCP server with specified parameters:  " + engine_.ErrorText(code);
    CloseSocketGracefully(socket);
    return false;
  }
  socket_ = socket;
  lastExchangeMs_ = MonotonicMs();
  WriteDebugLog(kTag, "UCP connection OK");
  return true;
}

// "BillingInfo=", "LocalUser=", "OurMsgId=", "; " between them.
std::string UcpOptionsText(const Submission& submission) {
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

SubmitResult UcpLink::Submit(std::unique_ptr<Submission>& submission) {
  SubmitResult result;
  const SmsMessageRecord& message = submission->message;
  const char* name = seat_.connectionName.c_str();
  // A message with a header goes as data, whatever its flag says.
  const int binary = (message.Binary != 0 || message.UDH[0] != '\0') ? 1 : 0;
  const std::string options = UcpOptionsText(*submission);
  result.outcome.code =
      socket_ < 0 ? -3
                  : engine_.submitMessage(socket_, name, submission->senderUsed.c_str(), "", message.PhoneNumber,
                                          message.Pid, message.Dcs, message.UDH, message.Data, message.Flags, binary,
                                          options.c_str());
  if (result.outcome.code == 0) {
    lastExchangeMs_ = MonotonicMs();
    // No SMS centre id on the "OK" line; its accounting call carries the message's own.
    result.outcome.accountingSmscMessageId = message.ReceiptMessageId;
    return result;
  }
  result.outcome.errorText = engine_.ErrorText(result.outcome.code);
  seat_.linkFailure = socket_ < 0 || engine_.checkLinkStatus(socket_, name) == 0;
  return result;
}

void UcpLink::EndOfPass(unsigned /*sentInPass*/) {
  const char* name = seat_.connectionName.c_str();
  if (socket_ < 0) {
    seat_.linkFailure = true;
    return;
  }
  const int64_t keepAliveMs = int64_t{settings_.keepAlive} * 1000;
  if (settings_.keepAlive != 0 && (seat_.linkFailure || SinceExchangeMs() > keepAliveMs)) {
    if (engine_.enquireLink(socket_, name, settings_.userName.c_str()) != 0) {
      seat_.linkFailure = true;
    } else {
      seat_.linkFailure = false;
      lastExchangeMs_ = MonotonicMs();
    }
  }
  if (engine_.checkLinkStatus(socket_, name) == 0) seat_.linkFailure = true;
  if (seat_.linkFailure || StopRequested()) return;
  const bool keepAliveDue = settings_.keepAlive != 0 && SinceExchangeMs() / 1000 >= int64_t{settings_.keepAlive};
  engine_.yield(socket_, name, keepAliveDue ? 0 : 1);
}

// ---- The kind's judgement of a failure -------------------------------------------------------

FailureDecision UcpClassify(const OutcomeRules& rules, const SmsMessageRecord& message, int code, int fd) {
  const char* connection = rules.connectionName.c_str();
  if (IsUCPRejectError(connection, code) || IsMessageTooOld(fd, connection)) return FailureDecision::kReject;
  const uint64_t attempts = static_cast<uint64_t>(std::max<int32_t>(message.RetryCount, 0)) + 1;
  return attempts > rules.retryLimit ? FailureDecision::kReject : FailureDecision::kRetry;
}

LinkKind MakeUcpLinkKind() {
  LinkKind kind;
  kind.prefix = kPrefix;
  kind.networkLink = true;
  kind.open = [](ConnectionSeat& seat) -> std::unique_ptr<Link> {
    auto link = std::make_unique<UcpLink>(seat);
    if (!link->Start()) return nullptr;
    return link;
  };
  kind.classify = UcpClassify;
  kind.rejectedReceiptCode = kRejectedReceiptCode;
  kind.localCopyMark = "(g)";
  return kind;
}

std::atomic<const UcpEngineCalls*> g_engineForTest{nullptr};

}  // namespace

const LinkKind& UcpLinkKind() {
  static const LinkKind kind = MakeUcpLinkKind();
  return kind;
}

bool UcpEngineCalls::Usable() const {
  return setReceiveMessageCallback != nullptr && connect != nullptr && bind != nullptr && submitMessage != nullptr &&
         enquireLink != nullptr && checkLinkStatus != nullptr && yield != nullptr && errorText != nullptr;
}

std::string UcpEngineCalls::ErrorText(int code) const {
  if (errorText != nullptr) {
    const char* text = errorText(code);
    if (text != nullptr) return text;
  }
  return "UCP error " + std::to_string(code);
}

void SetUcpEngineForTest(const UcpEngineCalls* engine) { g_engineForTest = engine; }

UcpEngineCalls UcpEngineFrom(void* (*find)(void* context, const char* name), void* context) {
  UcpEngineCalls engine;
  const auto entry = [&](auto* target, const char* name) {
    *target = reinterpret_cast<std::remove_reference_t<decltype(*target)>>(find(context, name));
  };
  entry(&engine.setReceiveMessageCallback, "UCPSetReceiveMessageCallback");
  entry(&engine.connect, "UCPConnect");
  entry(&engine.bind, "UCPBind");
  entry(&engine.submitMessage, "UCPSubmitMessage");
  entry(&engine.enquireLink, "UCPEnquireLink");
  entry(&engine.checkLinkStatus, "UCPCheckLinkStatus");
  entry(&engine.yield, "UCPYield");
  entry(&engine.errorText, "UCPErrorText");
  return engine;
}

UcpEngineCalls LookUpUcpEngine() {
  if (const UcpEngineCalls* scripted = g_engineForTest.load()) return *scripted;
  if (BindUcpLibrary() == nullptr) return UcpEngineCalls{};
  return UcpEngineFrom([](void*, const char* name) { return ModuleEntry(BoundModule::kBrenta, name); }, nullptr);
}
