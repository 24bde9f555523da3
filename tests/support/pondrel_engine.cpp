// Loading the built SMPP engine module for the engine tests.
#include "tests/support/pondrel_engine.h"
#include "tests/support/build_paths.h"

#include <dlfcn.h>

namespace {

// Function must be the pointer type of the exported entry point: the cast is unchecked, so a wrong
// type compiles and goes wrong at the call. A name the module does not export gives null, so a
// non-null handle alone does not prove that an entry is there.
template <typename Function>
Function PondrelEngineLookup(void* handle, const char* name) {
  return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

const PondrelEngine& LoadEngine() {
  // The lambda runs once, at the first call, and C++ makes other threads wait for it. Its result
  // is kept either way: a failed load is not tried again. The handle is not closed here, so the
  // looked-up pointers stay valid.
  static const PondrelEngine engine = [] {
    PondrelEngine loaded;
    // RTLD_NOW resolves the module's undefined functions here, so a missing one shows as a null
    // handle and not as a crash in the middle of a test. RTLD_LOCAL keeps its symbols out of the
    // lookups of libraries loaded later.
    loaded.handle = dlopen((BuildBinDir() + "/libpondrel.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // Every entry point is still null from its member initializer, so a caller has to check the
    // handle before it uses any of them.
    if (loaded.handle == nullptr) return loaded;
    // The strings are exact symbol names that the compiler cannot check: a rename in the module
    // shows up as a null pointer at run time.
    loaded.setDebugMode = PondrelEngineLookup<SMPPSetDebugModeFn>(loaded.handle, "SMPPSetDebugMode");
    loaded.setCallback = PondrelEngineLookup<SMPPSetReceiveMessageCallbackProc>(loaded.handle, "SMPPSetReceiveMessageCallback");
    loaded.connect = PondrelEngineLookup<SMPPConnectFn>(loaded.handle, "SMPPConnect");
    loaded.bind = PondrelEngineLookup<SMPPBindFn>(loaded.handle, "SMPPBind");
    loaded.submit = PondrelEngineLookup<SMPPSubmitMessageFn>(loaded.handle, "SMPPSubmitMessage");
    loaded.submitAsync = PondrelEngineLookup<SMPPSubmitMessageAsyncFn>(loaded.handle, "SMPPSubmitMessageAsync");
    loaded.holdSends = PondrelEngineLookup<SMPPHoldSendsFn>(loaded.handle, "SMPPHoldSends");
    loaded.submitWhileWaiting =
        PondrelEngineLookup<SMPPSubmitMessageWhileWaitingFn>(loaded.handle, "SMPPSubmitMessageWhileWaiting");
    loaded.enquireLink = PondrelEngineLookup<SMPPEnquireLinkFn>(loaded.handle, "SMPPEnquireLink");
    loaded.yield = PondrelEngineLookup<SMPPYieldFn>(loaded.handle, "SMPPYield");
    loaded.checkLinkStatus = PondrelEngineLookup<SMPPCheckLinkStatusFn>(loaded.handle, "SMPPCheckLinkStatus");
    loaded.unbind = PondrelEngineLookup<SMPPUnbindFn>(loaded.handle, "SMPPUnbind");
    loaded.errorText = PondrelEngineLookup<SMPPErrorTextFn>(loaded.handle, "SMPPErrorText");
    loaded.receiveFromAsyncQ = PondrelEngineLookup<SMPPReceiveFromAsyncQFn>(loaded.handle, "SMPPReceiveFromAsyncQ");
    loaded.writeQueuedAnswers = PondrelEngineLookup<SMPPWriteQueuedAnswersFn>(loaded.handle, "SMPPWriteQueuedAnswers");
    loaded.linkEndReason = PondrelEngineLookup<SMPPLinkEndReasonFn>(loaded.handle, "SMPPLinkEndReason");
    loaded.serverSetCallback = PondrelEngineLookup<SMPPServerSetReceiveMessageCallbackFn>(
        loaded.handle, "SMPPServerSetReceiveMessageCallback");
    loaded.serverSetActivityCallback =
        PondrelEngineLookup<SMPPServerSetActivityCallbackFn>(loaded.handle, "SMPPServerSetActivityCallback");
    loaded.serverWaitForLogin = PondrelEngineLookup<SMPPServerWaitForLoginFn>(loaded.handle, "SMPPServerWaitForLogin");
    loaded.serverAcceptLogin = PondrelEngineLookup<SMPPServerAcceptLoginFn>(loaded.handle, "SMPPServerAcceptLogin");
    loaded.serverRejectLogin = PondrelEngineLookup<SMPPServerRejectLoginFn>(loaded.handle, "SMPPServerRejectLogin");
    loaded.serverYield = PondrelEngineLookup<SMPPServerYieldFn>(loaded.handle, "SMPPServerYield");
    loaded.serverSubmit = PondrelEngineLookup<SMPPServerSubmitMessageFn>(loaded.handle, "SMPPServerSubmitMessage");
    loaded.serverSubmitNew = PondrelEngineLookup<SMPPServerSubmitMessageNewFn>(loaded.handle, "SMPPServerSubmitMessageNew");
    return loaded;
  }();
  return engine;
}
