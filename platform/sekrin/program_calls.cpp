// Calls back into the program that loaded the module: settings, the private data folder and
// the debug log, all through the names the program exports.
//
// Subtle: the names are looked up at every call with dlsym(RTLD_DEFAULT), not linked, so the
// module never carries a second copy of the support library (with its own caches and locks).
#include <dlfcn.h>

#include <vector>

#include "platform/sekrin/sekrin_internal.h"

namespace {

using ProfileFunction = unsigned (*)(const char*, const char*, const char*, char*, unsigned);
using FolderFunction = void (*)(char*);
using LogFunction = void (*)(const char*, const char*);

// The program's folder getters write at most this many bytes (kQuillonPathSize); the buffer
// is larger so a longer folder could never overrun it.
constexpr size_t kFolderBufferSize = 4096;
constexpr unsigned kSettingBufferSize = 4096;

template <typename Function>
Function ProgramFunction(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_DEFAULT, name));
}

}  // namespace

std::string ProgramSetting(const char* key, const char* defaultValue) {
  auto read = ProgramFunction<ProfileFunction>("SMSIniGetProfileString");
  if (read == nullptr) return defaultValue;
  std::vector<char> value(kSettingBufferSize, '\0');
  read("TOLLAN", key, defaultValue, value.data(), kSettingBufferSize);
  value.back() = '\0';
  return value.data();
}

std::string ProgramPrivateFolder() {
  auto getFolder = ProgramFunction<FolderFunction>("GetPrivateDataDirectory");
  if (getFolder == nullptr) return "";
  std::vector<char> folder(kFolderBufferSize, '\0');
  getFolder(folder.data());
  folder.back() = '\0';
  std::string text = folder.data();
  if (!text.empty() && text.back() != '/') text += '/';
  return text;
}

void ProgramLog(const char* tag, const std::string& text) {
  auto write = ProgramFunction<LogFunction>("WriteDebugLog");
  if (write != nullptr) write(tag, text.c_str());
}
