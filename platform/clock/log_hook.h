// The platform layer writes its few diagnostic lines through a hook that the program's
// debug log registers at start; until then (and in programs without one) they go nowhere.
#pragma once

using PlatformLogFunction = void (*)(const char* tag, const char* text);

void SetPlatformLogFunction(PlatformLogFunction function);
void PlatformLog(const char* tag, const char* text);

// Lines for the program's event log (kind as the event log numbers them: 0 information,
// 1 error, 2 warning), through a hook the program registers; nowhere until then.
using PlatformEventFunction = void (*)(int kind, const char* text);
void SetPlatformEventFunction(PlatformEventFunction function);
void PlatformEvent(int kind, const char* text);
