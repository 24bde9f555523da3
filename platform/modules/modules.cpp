#include "platform/modules/modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/clock/log_hook.h"

void* LoadModule(const std::string& absolutePath, bool onlyIfLoaded) {
  if (absolutePath.empty() || absolutePath[0] != '/') return nullptr;
  // A module that is not installed is simply unavailable; only a broken one is worth a line.
  if (access(absolutePath.c_str(), F_OK) != 0) return nullptr;
  const int flags = RTLD_NOW | RTLD_LOCAL | (onlyIfLoaded ? RTLD_NOLOAD : 0);
  void* module = dlopen(absolutePath.c_str(), flags);
  if (module == nullptr && !onlyIfLoaded) {
    const char* error = dlerror();
    PlatformLog("LoadModule", error != nullptr ? error : absolutePath.c_str());
  }
  return module;
}

void* ModuleSymbol(void* module, const char* name) {
  if (module == nullptr || name == nullptr) return nullptr;
  return dlsym(module, name);
}

void UnloadModule(void* module) {
  if (module != nullptr) dlclose(module);
}
