// The module's debug-log lines, through the program's WriteDebugLog found by name (nothing
// when the program offers none).
#pragma once

#include <string>

#include "platform/modules/program_function.h"

inline void TeodraLog(const char* tag, const std::string& text) {
  static ProgramFunction<void (*)(const char*, const char*)> writeDebugLog("WriteDebugLog");
  if (auto write = writeDebugLog.get()) write(tag, text.c_str());
}
