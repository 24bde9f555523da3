// Loading our own shared modules by absolute path.
//
// Subtle: a module is only ever loaded from the path given (the program's folder); the
// dynamic loader never searches LD_LIBRARY_PATH or the working folder for it.
#pragma once

#include <string>

// dlopen(path, RTLD_NOW|RTLD_LOCAL); null when the file is missing or fails to load. With
// onlyIfLoaded the module's handle is returned only when it is already in the process.
void* LoadModule(const std::string& absolutePath, bool onlyIfLoaded = false);
void* ModuleSymbol(void* module, const char* name);
void UnloadModule(void* module);
