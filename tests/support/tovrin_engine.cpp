// Loading the built CIMD engine modules for the engine and link tests.
#include "tests/support/tovrin_engine.h"

#include <dlfcn.h>

#include "tests/support/build_paths.h"

namespace {

template <typename Function>
Function Lookup(void* handle, const char* name) {
  return reinterpret_cast<Function>(dlsym(handle, name));
}

TovrinEngine Load(const std::string& path) {
  TovrinEngine loaded;
  loaded.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded.handle == nullptr) return loaded;
  loaded.setDebugMode = Lookup<CIMDSetDebugModeFn>(loaded.handle, "CIMDSetDebugMode");
  loaded.setCallback = Lookup<CIMDSetReceiveMessageCallbackFnPtr>(loaded.handle, "CIMDSetReceiveMessageCallback");
  loaded.setCallbackEx =
      Lookup<CIMDSetReceiveMessageCallbackExFnPtr>(loaded.handle, "CIMDSetReceiveMessageCallbackEx");
  loaded.connect = Lookup<CIMDConnectFn>(loaded.handle, "CIMDConnect");
  loaded.bind = Lookup<CIMDBindFn>(loaded.handle, "CIMDBind");
  loaded.submit = Lookup<CIMDSubmitMessageFn>(loaded.handle, "CIMDSubmitMessage");
  loaded.errorText = Lookup<CIMDErrorTextFn>(loaded.handle, "CIMDErrorText");
  loaded.checkLinkStatus = Lookup<CIMDCheckLinkStatusFn>(loaded.handle, "CIMDCheckLinkStatus");
  loaded.enquireLink = Lookup<CIMDEnquireLinkFn>(loaded.handle, "CIMDEnquireLink");
  loaded.yield = Lookup<CIMDYieldFn>(loaded.handle, "CIMDYield");
  return loaded;
}

}  // namespace

const TovrinEngine& LoadTovrinEngine() {
  static const TovrinEngine engine = Load(BuildBinDir() + "/libtovrin.so");
  return engine;
}

std::string BasicTovrinFolder() { return BuildFakesDir() + "/tovrin_basic"; }

const TovrinEngine& LoadBasicTovrinEngine() {
  static const TovrinEngine engine = Load(BasicTovrinFolder() + "/libtovrin.so");
  return engine;
}
