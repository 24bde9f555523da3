// The CIMD kind of link: the engine link with TOVRIN's calls and the CIMD texts.
//
// Subtle: TOVRIN takes the connection name first and the options text as the fourth
// argument; the adapter below puts the branch's calls into that order.
#include "gateway/smsc/cimd/cimd_link.h"

#include <atomic>
#include <type_traits>

#include "foundation/settings/modules/library_binding.h"
#include "gateway/smsc/engine/ucp_settings.h"
#include "gateway/smsc/frame/reject_lists.h"

namespace {

// Rejected receipts of CIMD links carry this code in place of the submission's.
constexpr int kRejectedReceiptCode = 69;

std::atomic<const CimdEngineCalls*> g_engineForTest{nullptr};

EngineLinkCalls AdaptCimdEngine(const CimdEngineCalls& cimd) {
  EngineLinkCalls calls;
  calls.usable = cimd.Usable();
  calls.errorText = [cimd](int code) { return cimd.ErrorText(code); };
  if (!calls.usable) return calls;
  calls.registerCallbacks = [cimd] {
    cimd.setReceiveMessageCallback(CIMDReceiveMessageCallback);
    if (cimd.setReceiveMessageCallbackEx != nullptr) cimd.setReceiveMessageCallbackEx(CIMDReceiveMessageCallbackEx);
  };
  calls.connect = [cimd](int socket, const char* name, const char* host, unsigned short port) {
    return cimd.connect(name, socket, host, port);
  };
  calls.bind = [cimd](int socket, const char* name, const char* user, const char* password) {
    return cimd.bind(name, socket, user, password);
  };
  calls.submit = [cimd](int socket, const char* name, const char* sender, const char* options, const char* recipient,
                        unsigned pid, unsigned dcs, const char* udh, const char* data, unsigned flags, int binary) {
    return cimd.submitMessage(name, socket, sender, options, recipient, pid, dcs, udh, data, flags, binary);
  };
  calls.enquireLink = [cimd](int socket, const char* name, const char* user) {
    return cimd.enquireLink(name, socket, user);
  };
  calls.checkLinkStatus = [cimd](int socket, const char* name) { return cimd.checkLinkStatus(name, socket); };
  calls.yield = [cimd](int socket, const char* name, int wait) { cimd.yield(name, socket, wait); };
  return calls;
}

const EngineLinkProfile kCimdProfile = {
    "CIMD - ",
    "CIMD",
    "TOVRIN.DLL",
    LoadCimdSet,
    CheckReloadCimdSet,
    "ThreadProcessCIMDReceive",
    "ThreadProcessCIMDReceiveConnection",
    ThreadProcessCIMDReceive,
    [] { return AdaptCimdEngine(LookUpCimdEngine()); },
    IsCIMDRejectError,
    kRejectedReceiptCode,
    "(h)",
};

}  // namespace

const LinkKind& CimdLinkKind() {
  static const LinkKind kind = MakeEngineLinkKind(kCimdProfile);
  return kind;
}

void ThreadProcessCIMDReceive(void* argument) { RunEngineReceiveThread(argument); }

int CIMDReceiveMessageCallbackEx(const char* connection, const char* sender, const char* recipient, unsigned pid,
                                 unsigned dcs, const char* udh, const char* data, unsigned messageFlags, int binary,
                                 const char* smscMessageId, const char* extraParameters) {
  return StoreEngineReceivedMessage("CIMDReceiveMessageCallbackEx", false,
                                    {connection, sender, recipient, pid, dcs, udh, data, messageFlags, binary,
                                     smscMessageId, extraParameters});
}

int CIMDReceiveMessageCallback(const char* connection, const char* sender, const char* recipient, unsigned pid,
                               unsigned dcs, const char* udh, const char* data, int binary) {
  return StoreEngineReceivedMessage("CIMDReceiveMessageCallback", true,
                                    {connection, sender, recipient, pid, dcs, udh, data, 0, binary, "", ""});
}

bool CimdEngineCalls::Usable() const {
  return setReceiveMessageCallback != nullptr && connect != nullptr && bind != nullptr && submitMessage != nullptr &&
         errorText != nullptr && checkLinkStatus != nullptr && enquireLink != nullptr && yield != nullptr;
}

std::string CimdEngineCalls::ErrorText(int code) const {
  if (errorText != nullptr) {
    const char* text = errorText(code);
    if (text != nullptr) return text;
  }
  return "CIMD error " + std::to_string(code);
}

void SetCimdEngineForTest(const CimdEngineCalls* engine) { g_engineForTest = engine; }

CimdEngineCalls CimdEngineFrom(void* (*find)(void* context, const char* name), void* context) {
  CimdEngineCalls engine;
  const auto entry = [&](auto* target, const char* name) {
    *target = reinterpret_cast<std::remove_reference_t<decltype(*target)>>(find(context, name));
  };
  entry(&engine.setReceiveMessageCallback, "CIMDSetReceiveMessageCallback");
  entry(&engine.setReceiveMessageCallbackEx, "CIMDSetReceiveMessageCallbackEx");
  entry(&engine.connect, "CIMDConnect");
  entry(&engine.bind, "CIMDBind");
  entry(&engine.submitMessage, "CIMDSubmitMessage");
  entry(&engine.errorText, "CIMDErrorText");
  entry(&engine.checkLinkStatus, "CIMDCheckLinkStatus");
  entry(&engine.enquireLink, "CIMDEnquireLink");
  entry(&engine.yield, "CIMDYield");
  return engine;
}

CimdEngineCalls LookUpCimdEngine() {
  if (const CimdEngineCalls* scripted = g_engineForTest.load()) return *scripted;
  if (BindCimdLibrary() == nullptr) return CimdEngineCalls{};
  return CimdEngineFrom([](void*, const char* name) { return ModuleEntry(BoundModule::kTovrin, name); }, nullptr);
}
