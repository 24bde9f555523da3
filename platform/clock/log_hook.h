// The platform layer writes its few diagnostic lines through a hook that the program's
// debug log registers at start; until then (and in programs without one) they go nowhere.
#pragma once

using PlatformLogFunction = void (*)(const char* tag, const char* text);

void SetPlatformLogFunction(PlatformLogFunction function);
void PlatformLog(const char* tag, const char* text);
