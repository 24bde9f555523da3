// The UCP kind of link: the engine link with BRENTA's calls and the UCP texts.
//
// Subtle: BRENTA takes the socket first and an unused text argument before the recipient;
// the adapter below puts the branch's calls into that order.
#include "gateway/smsc/ucp/ucp_link.h"

#include <atomic>
#include <type_traits>

#include "foundation/settings/modules/library_binding.h"
#include "gateway/smsc/engine/ucp_settings.h"
#include "gateway/smsc/frame/reject_lists.h"

namespace {

std::atomic<const UcpEngineCalls*> g_engineForTest{nullptr};

EngineLinkCalls AdaptUcpEngine(const UcpEngineCalls& ucp) {
  EngineLinkCalls calls;
  calls.usable = ucp.Usable();
  if (!calls.usable) {
    calls.errorText = [ucp](int code) { return ucp.ErrorText(code); };
    return calls;
  }
  calls.registerCallbacks = [ucp] { ucp.setReceiveMessageCallback(UCPReceiveMessageCallback); };
  calls.connect = [ucp](int socket, const char* name, const char* host, unsigned short port) {
    return ucp.connect(socket, name, host, port);
  };
  calls.bind = [ucp](int socket, const char* name, const char* user, const char* password) {
    return ucp.bind(socket, name, user, password);
  };
  calls.submit = [ucp](int socket, const char* name, const char* sender, const char* options, const char* recipient,
                       unsigned pid, unsigned dcs, const char* udh, const char* data, unsigned flags, int binary) {
    return ucp.submitMessage(socket, name, sender, "", recipient, pid, dcs, udh, data, flags, binary, options);
  };
  calls.enquireLink = [ucp](int socket, const char* name, const char* user) {
    return ucp.enquireLink(socket, name, user);
  };
  calls.checkLinkStatus = [ucp](int socket, const char* name) { return ucp.checkLinkStatus(socket, name); };
  calls.yield = [ucp](int socket, const char* name, int wait) { ucp.yield(socket, name, wait); };
  calls.errorText = [ucp](int code) { return ucp.ErrorText(code); };
  return calls;
}

const EngineLinkProfile kUcpProfile = {
    "UCP - ",
    "UCP",
    "BRENTA.DLL",
    LoadUcpSet,
    [](int number, const char* name, UcpSettings* settings) { return CheckReloadUcpSet(number, name, settings); },
    "ThreadProcessUCPReceive",
    "ThreadProcessUCPReceiveConnection",
    ThreadProcessUCPReceive,
    [] { return AdaptUcpEngine(LookUpUcpEngine()); },
    IsUCPRejectError,
    11,
    "(g)",
};

}  // namespace

const LinkKind& UcpLinkKind() {
  static const LinkKind kind = MakeEngineLinkKind(kUcpProfile);
  return kind;
}

void ThreadProcessUCPReceive(void* argument) { RunEngineReceiveThread(argument); }

int UCPReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, unsigned pid,
                              unsigned dcs, const char* udh, const char* data, unsigned messageFlags, int binary,
                              const char* smscMessageId, const char* extraParameters) {
  return StoreEngineReceivedMessage("UCPReceiveMessageCallback", false,
                                    {connection, sender, recipient, pid, dcs, udh, data, messageFlags, binary,
                                     smscMessageId, extraParameters});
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
