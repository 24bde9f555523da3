// The settings-file calls of the support library: TOLLAN.INI and ORLIX.INI bound at start,
// SHAREDVOLUME.INI in the private data folder, and any INI file named by the caller, all
// read through the cached INI engine.
//
// Subtle: these reads run on every thread for every message, so once a file is cached a
// read takes no lock and allocates nothing. A binding is one atomic pointer to an immutable
// path that is never freed (each distinct path is kept once for the process's life), so a
// reader needs neither a lock nor a reference count, a rebinding never tears a path a
// reader is using, and a read that starts after the rebinding returned sees the new path.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>
#include <string>

#include "platform/quillon/settings_binding.h"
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
  std::atomic<const std::string*> path;  // canonical; null until bound
  std::atomic<int> unboundReads;
};

// Constant-initialised, so reads before or during static start-up and exit find them.
constinit Binding g_tollanIni{"TOLLAN.INI", "SMSIniGetProfileString", nullptr, 0};
constinit Binding g_orlixIni{"ORLIX.INI", "ORLIXIniGetProfileString", nullptr, 0};

// Every path ever bound, each once; never freed, as a reader may hold one at any time.
const std::string* KeptPath(std::string canonical) {
  static std::mutex lock;
  static auto* kept = new std::vector<std::unique_ptr<const std::string>>();
  std::lock_guard<std::mutex> hold(lock);
  for (const std::unique_ptr<const std::string>& path : *kept) {
    if (*path == canonical) return path.get();
  }
  kept->push_back(std::make_unique<const std::string>(std::move(canonical)));
  return kept->back().get();
}

std::atomic<uint64_t> g_bindings{0};

void Bind(Binding& binding, const char* path) {
  const std::string* canonical = nullptr;
  if (path != nullptr && *path != '\0') canonical = KeptPath(IniCanonicalPath(path));
  binding.path.store(canonical, std::memory_order_release);
  g_bindings.fetch_add(1, std::memory_order_acq_rel);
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
  const std::string* path = binding.path.load(std::memory_order_acquire);
  if (path == nullptr) {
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
  const std::string* path = binding.path.load(std::memory_order_acquire);
  std::vector<std::pair<std::string, std::string>> pairs;
  if (path == nullptr || section == nullptr || !IniGetSection(*path, section, &pairs)) return 0;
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
  const std::string* path = binding.path.load(std::memory_order_acquire);
  if (path == nullptr || section == nullptr || key == nullptr) return 0;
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

uint64_t SettingsFilesBindingNumber() { return g_bindings.load(std::memory_order_acquire); }

void LookAtSettingsFiles() {
  for (const Binding* binding : {&g_tollanIni, &g_orlixIni}) {
    const std::string* path = binding->path.load(std::memory_order_acquire);
    if (path != nullptr) IniCopyString(*path, "", "", "", nullptr, 0);
  }
}
