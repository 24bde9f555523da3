// Loading the built UCP engine module for the engine tests.
#include "tests/support/brenta_engine.h"

#include <dlfcn.h>

#include "tests/support/build_paths.h"

namespace {

template <typename Function>
Function Lookup(void* handle, const char* name) {
  return reinterpret_cast<Function>(dlsym(handle, name));
}

}  // namespace

const BrentaEngine& LoadBrentaEngine() {
  static const BrentaEngine engine = [] {
    BrentaEngine loaded;
    loaded.handle = dlopen((BuildBinDir() + "/libbrenta.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded.handle == nullptr) return loaded;
    loaded.setDebugMode = Lookup<UCPSetDebugModeFn>(loaded.handle, "UCPSetDebugMode");
    loaded.setCallback = Lookup<UCPSetReceiveMessageCallbackFn>(loaded.handle, "UCPSetReceiveMessageCallback");
    loaded.connect = Lookup<UCPConnectFn>(loaded.handle, "UCPConnect");
    loaded.bind = Lookup<UCPBindFn>(loaded.handle, "UCPBind");
    loaded.submit = Lookup<UCPSubmitMessageFn>(loaded.handle, "UCPSubmitMessage");
    loaded.enquireLink = Lookup<UCPEnquireLinkFn>(loaded.handle, "UCPEnquireLink");
    loaded.checkLinkStatus = Lookup<UCPCheckLinkStatusFn>(loaded.handle, "UCPCheckLinkStatus");
    loaded.yield = Lookup<UCPYieldFn>(loaded.handle, "UCPYield");
    loaded.errorText = Lookup<UCPErrorTextFn>(loaded.handle, "UCPErrorText");
    return loaded;
  }();
  return engine;
}
