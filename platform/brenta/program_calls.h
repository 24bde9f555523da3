// Calls back into the program that loaded the engine (platform/modules/engine_program_calls.h),
// the debug log under the engine's tag "BRENTA".
#pragma once

#include <string>

#include "platform/modules/engine_program_calls.h"

namespace brenta {

inline void ProgramLog(const std::string& text) { engine_calls::ProgramLog("BRENTA", text); }
using engine_calls::ProgramCloseEvent;
using engine_calls::ProgramConnect;
using engine_calls::ProgramMessageIdAdd;
using engine_calls::ProgramOpenSmsOutEvent;
using engine_calls::ProgramShuttingDown;

}  // namespace brenta
