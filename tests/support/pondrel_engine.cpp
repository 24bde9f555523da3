// Loading the built SMPP engine module for the engine tests.
#include "tests/support/pondrel_engine.h"
#include "tests/support/build_paths.h"

#include <dlfcn.h>

namespace {

template <typename Function>
Function Lookup(void* handle, const char* name) {
  return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

const PondrelEngine& LoadEngine() {
  static const PondrelEngine engine = [] {
    PondrelEngine loaded;
    loaded.handle = dlopen((BuildBinDir() + "/libpondrel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded.handle == nullptr) return loaded;
    loaded.setDebugMode = Lookup<SMPPSetDebugModeFn>(loaded.handle, "SMPPSetDebugMode");
    loaded.setCallback = Lookup<SMPPSetReceiveMessageCallbackProc>(loaded.handle, "SMPPSetReceiveMessageCallback");
    loaded.connect = Lookup<SMPPConnectFn>(loaded.handle, "SMPPConnect");
    loaded.bind = Lookup<SMPPBindFn>(loaded.handle, "SMPPBind");
    loaded.submit = Lookup<SMPPSubmitMessageFn>(loaded.handle, "SMPPSubmitMessage");
    loaded.submitAsync = Lookup<SMPPSubmitMessageAsyncFn>(loaded.handle, "SMPPSubmitMessageAsync");
    loaded.holdSends = Lookup<SMPPHoldSendsFn>(loaded.handle, "SMPPHoldSends");
    loaded.submitWhileWaiting =
        Lookup<SMPPSubmitMessageWhileWaitingFn>(loaded.handle, "SMPPSubmitMessageWhileWaiting");
    loaded.enquireLink = Lookup<SMPPEnquireLinkFn>(loaded.handle, "SMPPEnquireLink");
    loaded.yield = Lookup<SMPPYieldFn>(loaded.handle, "SMPPYield");
    loaded.checkLinkStatus = Lookup<SMPPCheckLinkStatusFn>(loaded.handle, "SMPPCheckLinkStatus");
    loaded.unbind = Lookup<SMPPUnbindFn>(loaded.handle, "SMPPUnbind");
    loaded.errorText = Lookup<SMPPErrorTextFn>(loaded.handle, "SMPPErrorText");
    loaded.receiveFromAsyncQ = Lookup<SMPPReceiveFromAsyncQFn>(loaded.handle, "SMPPReceiveFromAsyncQ");
    loaded.serverSetCallback = Lookup<SMPPServerSetReceiveMessageCallbackFn>(
        loaded.handle, "SMPPServerSetReceiveMessageCallback");
    loaded.serverSetActivityCallback =
        Lookup<SMPPServerSetActivityCallbackFn>(loaded.handle, "SMPPServerSetActivityCallback");
    loaded.serverWaitForLogin = Lookup<SMPPServerWaitForLoginFn>(loaded.handle, "SMPPServerWaitForLogin");
    loaded.serverAcceptLogin = Lookup<SMPPServerAcceptLoginFn>(loaded.handle, "SMPPServerAcceptLogin");
    loaded.serverRejectLogin = Lookup<SMPPServerRejectLoginFn>(loaded.handle, "SMPPServerRejectLogin");
    loaded.serverYield = Lookup<SMPPServerYieldFn>(loaded.handle, "SMPPServerYield");
    loaded.serverSubmit = Lookup<SMPPServerSubmitMessageFn>(loaded.handle, "SMPPServerSubmitMessage");
    loaded.serverSubmitNew = Lookup<SMPPServerSubmitMessageNewFn>(loaded.handle, "SMPPServerSubmitMessageNew");
    return loaded;
  }();
  return engine;
}
