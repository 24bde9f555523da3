// The UCP engine module of the build (libbrenta.so) loaded once for the engine tests, with
// its entry points looked up by name as the program looks them up.
#pragma once

#include "platform/brenta/brenta.h"

struct BrentaEngine {
  void* handle = nullptr;  // null when the module could not be loaded
  UCPSetDebugModeFn setDebugMode = nullptr;
  UCPSetReceiveMessageCallbackFn setCallback = nullptr;
  UCPConnectFn connect = nullptr;
  UCPBindFn bind = nullptr;
  UCPSubmitMessageFn submit = nullptr;
  UCPEnquireLinkFn enquireLink = nullptr;
  UCPCheckLinkStatusFn checkLinkStatus = nullptr;
  UCPYieldFn yield = nullptr;
  UCPErrorTextFn errorText = nullptr;
};

// Loaded on first use from the build's bin folder and kept for the test program's life.
const BrentaEngine& LoadBrentaEngine();
