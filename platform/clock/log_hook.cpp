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
