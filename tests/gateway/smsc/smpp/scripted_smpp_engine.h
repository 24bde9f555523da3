// What the SMPP link tests against a scripted engine table share: the connection they
// configure, and the engine's callback setter, which no script needs.
#pragma once

#include "platform/pondrel/pondrel.h"

inline constexpr const char* kScriptedSmppConnection = "SMPP - 127.0.0.1:2775";

inline void ScriptSetCallback(SMPPReceiveMessageCallbackFn) {}
