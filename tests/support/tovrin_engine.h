// The CIMD engine module of the build (libtovrin.so) loaded once for the engine tests, with
// its entry points looked up by name as the program looks them up; and the variant without
// the extended callback (build/fakes/tovrin_basic) for the basic-callback tests.
#pragma once

#include <string>

#include "platform/tovrin/tovrin.h"

struct TovrinEngine {
  void* handle = nullptr;  // null when the module could not be loaded
  CIMDSetDebugModeFn setDebugMode = nullptr;
  CIMDSetReceiveMessageCallbackFnPtr setCallback = nullptr;
  CIMDSetReceiveMessageCallbackExFnPtr setCallbackEx = nullptr;  // null in the variant
  CIMDConnectFn connect = nullptr;
  CIMDBindFn bind = nullptr;
  CIMDSubmitMessageFn submit = nullptr;
  CIMDErrorTextFn errorText = nullptr;
  CIMDCheckLinkStatusFn checkLinkStatus = nullptr;
  CIMDEnquireLinkFn enquireLink = nullptr;
  CIMDYieldFn yield = nullptr;
};

// Loaded on first use and kept for the test program's life.
const TovrinEngine& LoadTovrinEngine();
const TovrinEngine& LoadBasicTovrinEngine();
// The folder holding the variant's libtovrin.so (a program folder without the extended
// callback).
std::string BasicTovrinFolder();
