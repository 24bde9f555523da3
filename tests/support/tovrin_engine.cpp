// Loading the built CIMD engine modules for the engine and link tests.
#include "tests/support/tovrin_engine.h"

#include <dlfcn.h>

#include "tests/support/build_paths.h"

namespace {

template <typename Function>
Function TovrinEngineLookup(void* handle, const char* name) {
  return reinterpret_cast<Function>(dlsym(handle, name));
}

TovrinEngine Load(const std::string& path) {
  TovrinEngine loaded;
  loaded.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (loaded.handle == nullptr) return loaded;
  loaded.setDebugMode = TovrinEngineLookup<CIMDSetDebugModeFn>(loaded.handle, "CIMDSetDebugMode");
  loaded.setCallback = TovrinEngineLookup<CIMDSetReceiveMessageCallbackFnPtr>(loaded.handle, "CIMDSetReceiveMessageCallback");
  loaded.setCallbackEx =
      TovrinEngineLookup<CIMDSetReceiveMessageCallbackExFnPtr>(loaded.handle, "CIMDSetReceiveMessageCallbackEx");
  loaded.connect = TovrinEngineLookup<CIMDConnectFn>(loaded.handle, "CIMDConnect");
  loaded.bind = TovrinEngineLookup<CIMDBindFn>(loaded.handle, "CIMDBind");
  loaded.submit = TovrinEngineLookup<CIMDSubmitMessageFn>(loaded.handle, "CIMDSubmitMessage");
  loaded.errorText = TovrinEngineLookup<CIMDErrorTextFn>(loaded.handle, "CIMDErrorText");
  loaded.checkLinkStatus = TovrinEngineLookup<CIMDCheckLinkStatusFn>(loaded.handle, "CIMDCheckLinkStatus");
  loaded.enquireLink = TovrinEngineLookup<CIMDEnquireLinkFn>(loaded.handle, "CIMDEnquireLink");
  loaded.yield = TovrinEngineLookup<CIMDYieldFn>(loaded.handle, "CIMDYield");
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
