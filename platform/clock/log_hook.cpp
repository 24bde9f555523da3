#include "platform/clock/log_hook.h"

#include <atomic>

namespace {
std::atomic<PlatformLogFunction> g_logFunction{nullptr};
}

void SetPlatformLogFunction(PlatformLogFunction function) { g_logFunction.store(function); }

void PlatformLog(const char* tag, const char* text) {
  PlatformLogFunction function = g_logFunction.load();
  if (function != nullptr) function(tag, text);
}

namespace {
std::atomic<PlatformEventFunction> g_eventFunction{nullptr};
}

void SetPlatformEventFunction(PlatformEventFunction function) { g_eventFunction.store(function); }

void PlatformEvent(int kind, const char* text) {
  PlatformEventFunction function = g_eventFunction.load();
  if (function != nullptr) function(kind, text);
}
