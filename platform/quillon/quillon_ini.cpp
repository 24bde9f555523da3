// The settings-file calls of the support library: TOLLAN.INI and ORLIX.INI bound at start,
// SHAREDVOLUME.INI in the private data folder, and any INI file named by the caller, all
// read through the cached INI engine.
//
// Subtle: these reads run on every thread for every message, so once a file is cached a
// read takes only the binding's short lock and allocates nothing; the binding itself is an
// immutable path swapped whole, so a rebinding never tears a path a reader is using.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "platform/clock/log_hook.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

// Unbound reads are a start-up ordering fault; a few lines show it without flooding the log.
constexpr int kUnboundReadsLogged = 20;

struct Binding {
  const char* fileName;
  const char* reader;
  std::mutex lock;
  std::shared_ptr<const std::string> path;  // canonical; null until bound
  std::atomic<int> unboundReads{0};
};

Binding g_tollanIni{"TOLLAN.INI", "SMSIniGetProfileString", {}, {}, {}};
Binding g_orlixIni{"ORLIX.INI", "ORLIXIniGetProfileString", {}, {}, {}};

void Bind(Binding& binding, const char* path) {
  std::shared_ptr<const std::string> canonical;
  if (path != nullptr && *path != '\0') {
    canonical = std::make_shared<const std::string>(IniCanonicalPath(path));
  }
  std::lock_guard<std::mutex> hold(binding.lock);
  binding.path = std::move(canonical);
}

unsigned CopyDefault(const char* defaultValue, char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return 0;
  const size_t length = defaultValue == nullptr ? 0 : std::min<size_t>(std::strlen(defaultValue), size - 1);
  if (length > 0) std::memmove(buffer, defaultValue, length);
  buffer[length] = '\0';
  return static_cast<unsigned>(length);
}

unsigned ReadFromFile(std::string_view file, const char* section, const char* key,
                      const char* defaultValue, char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return 0;
  if (section == nullptr || key == nullptr || file.empty()) return CopyDefault(defaultValue, buffer, size);
  return static_cast<unsigned>(IniCopyString(file, section, key, defaultValue != nullptr ? defaultValue : "",
                                             buffer, size));
}

unsigned ReadFromBinding(Binding& binding, const char* section, const char* key,
                         const char* defaultValue, char* buffer, unsigned size) {
  std::shared_ptr<const std::string> path;
  {
    std::lock_guard<std::mutex> hold(binding.lock);
    path = binding.path;
  }
  if (!path) {
    if (binding.unboundReads.fetch_add(1) < kUnboundReadsLogged) {
      const std::string text = std::string(binding.fileName) + " read before it was bound: [" +
                               (section != nullptr ? section : "") + "] " + (key != nullptr ? key : "") +
                               " gives its default";
      PlatformLog(binding.reader, text.c_str());
    }
    return CopyDefault(defaultValue, buffer, size);
  }
  return ReadFromFile(*path, section, key, defaultValue, buffer, size);
}

unsigned ReadSectionFromBinding(Binding& binding, const char* section, char* buffer, unsigned size) {
  if (buffer == nullptr || size < 2) return 0;
  buffer[0] = buffer[1] = '\0';
  std::shared_ptr<const std::string> path;
  {
    std::lock_guard<std::mutex> hold(binding.lock);
    path = binding.path;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!path || section == nullptr || !IniGetSection(*path, section, &pairs)) return 0;
  unsigned used = 0;
  for (const auto& [key, value] : pairs) {
    const std::string item = key + "=" + value;
    // Whole items only, and room for the closing empty item.
    if (used + item.size() + 2 > size) break;
    std::memcpy(buffer + used, item.c_str(), item.size() + 1);
    used += static_cast<unsigned>(item.size()) + 1;
  }
  buffer[used] = '\0';
  return used;
}

int WriteToBinding(Binding& binding, const char* section, const char* key, const char* value) {
  std::shared_ptr<const std::string> path;
  {
    std::lock_guard<std::mutex> hold(binding.lock);
    path = binding.path;
  }
  if (!path || section == nullptr || key == nullptr) return 0;
  return IniWriteString(*path, section, key, value) ? 1 : 0;
}

}  // namespace

extern "C" {

void SMSIniSetFilename(const char* path) { Bind(g_tollanIni, path); }

void ORLIXIniSetFilename(const char* path) { Bind(g_orlixIni, path); }

unsigned SMSIniGetProfileString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, unsigned size) {
  return ReadFromBinding(g_tollanIni, section, key, defaultValue, buffer, size);
}

unsigned SMSIniGetProfileSection(const char* section, char* buffer, unsigned size) {
  return ReadSectionFromBinding(g_tollanIni, section, buffer, size);
}

int SMSIniWriteProfileString(const char* section, const char* key, const char* value) {
  return WriteToBinding(g_tollanIni, section, key, value);
}

int ORLIXIniWriteProfileString(const char* section, const char* key, const char* value) {
  return WriteToBinding(g_orlixIni, section, key, value);
}

unsigned ORLIXIniGetProfileSection(const char* section, char* buffer, unsigned size) {
  return ReadSectionFromBinding(g_orlixIni, section, buffer, size);
}

unsigned ORLIXIniGetProfileString(const char* section, const char* key, const char* defaultValue,
                                  char* buffer, unsigned size) {
  return ReadFromBinding(g_orlixIni, section, key, defaultValue, buffer, size);
}

unsigned SharedVolumeIniGetProfileString(const char* section, const char* key,
                                         const char* defaultValue, char* buffer, unsigned size) {
  // Asked each time: a test may move the data folders.
  const std::string path = PrivateDataDirectory() + "SHAREDVOLUME.INI";
  return ReadFromFile(path, section, key, defaultValue, buffer, size);
}

unsigned CachedIniGetProfileString(const char* section, const char* key, const char* defaultValue,
                                   char* buffer, unsigned size, const char* file) {
  if (file == nullptr || *file == '\0') return CopyDefault(defaultValue, buffer, size);
  if (section == nullptr || *section == '\0') {
    IniDropCache(file);
    return CopyDefault(defaultValue, buffer, size);
  }
  return ReadFromFile(file, section, key, defaultValue, buffer, size);
}

}  // extern "C"
