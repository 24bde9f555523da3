// The SMPP engine module of the build (libpondrel.so) loaded once for the engine tests, with
// its entry points looked up by name as the program looks them up.
#pragma once

#include "platform/pondrel/pondrel.h"

struct PondrelEngine {
  void* handle = nullptr;  // null when the module could not be loaded
  SMPPSetDebugModeFn setDebugMode = nullptr;
  SMPPSetReceiveMessageCallbackProc setCallback = nullptr;
  SMPPConnectFn connect = nullptr;
  SMPPBindFn bind = nullptr;
  SMPPSubmitMessageFn submit = nullptr;
  SMPPSubmitMessageAsyncFn submitAsync = nullptr;
  SMPPHoldSendsFn holdSends = nullptr;
  SMPPSubmitMessageWhileWaitingFn submitWhileWaiting = nullptr;
  SMPPEnquireLinkFn enquireLink = nullptr;
  SMPPYieldFn yield = nullptr;
  SMPPCheckLinkStatusFn checkLinkStatus = nullptr;
  SMPPUnbindFn unbind = nullptr;
  SMPPErrorTextFn errorText = nullptr;
  SMPPReceiveFromAsyncQFn receiveFromAsyncQ = nullptr;
  SMPPWriteQueuedAnswersFn writeQueuedAnswers = nullptr;
  SMPPLinkEndReasonFn linkEndReason = nullptr;
  SMPPServerSetReceiveMessageCallbackFn serverSetCallback = nullptr;
  SMPPServerSetActivityCallbackFn serverSetActivityCallback = nullptr;
  SMPPServerWaitForLoginFn serverWaitForLogin = nullptr;
  SMPPServerAcceptLoginFn serverAcceptLogin = nullptr;
  SMPPServerRejectLoginFn serverRejectLogin = nullptr;
  SMPPServerYieldFn serverYield = nullptr;
  SMPPServerSubmitMessageFn serverSubmit = nullptr;
  SMPPServerSubmitMessageNewFn serverSubmitNew = nullptr;
};

// Loaded on first use from the build's bin folder and kept for the test program's life.
const PondrelEngine& LoadEngine();
