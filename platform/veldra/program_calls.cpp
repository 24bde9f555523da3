// The program's calls as the SQL bridge uses them, each with a safe default.
#include "platform/veldra/program_calls.h"

#include <mutex>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/clock/log_hook.h"
#include "platform/modules/program_function.h"
#include "platform/quillon/dated_database.h"

namespace veldra {
namespace {

using LogFunction = void (*)(const char*, const char*);
using ProfileFunction = unsigned (*)(const char*, const char*, const char*, char*, unsigned);
using FolderFunction = void (*)(char*);
using TimeFunction = int64_t (*)();
using EventFunction = void (*)(int, const char*);

// The program's folder getters write at most 260 bytes; settings values are cut here.
constexpr unsigned kFolderBufferSize = 4096;
constexpr unsigned kSettingBufferSize = 4096;

ProgramFunction<LogFunction> writeDebugLog("WriteDebugLog");
ProgramFunction<ProfileFunction> tollanSetting("SMSIniGetProfileString");
ProgramFunction<ProfileFunction> orlixSetting("ORLIXIniGetProfileString");
ProgramFunction<FolderFunction> programDataDirectory("GetProgramDataDirectory");
ProgramFunction<FolderFunction> privateDataDirectory("GetPrivateDataDirectory");
ProgramFunction<TimeFunction> monotonicMs("QuillonMonotonicMs");
ProgramFunction<TimeFunction> realtimeNs("QuillonRealtimeNs");
ProgramFunction<EventFunction> reportEvent("QuillonReportEvent");

// The program's clock as this module's copy of the clock sees it.
class ProgramClock final : public Clock {
 public:
  int64_t RealtimeNs() const override {
    if (auto now = realtimeNs.get()) return now();
    return system_.RealtimeNs();
  }
  int64_t MonotonicNs() const override {
    if (auto now = monotonicMs.get()) return now() * 1'000'000;
    return system_.MonotonicNs();
  }
  int64_t PollSliceNs() const override { return system_.PollSliceNs(); }

 private:
  SystemClock system_;
};

void LogToProgram(const char* tag, const char* text) {
  if (auto write = writeDebugLog.get()) write(tag, text);
}

void EventToProgram(int kind, const char* text) {
  if (auto report = reportEvent.get()) report(kind, text);
}

std::string Setting(ProgramFunction<ProfileFunction>& getter, const char* section,
                    const char* key) {
  auto get = getter.get();
  if (get == nullptr) return "";
  std::vector<char> buffer(kSettingBufferSize, '\0');
  get(section, key, "", buffer.data(), kSettingBufferSize);
  buffer.back() = '\0';
  return buffer.data();
}

std::string Folder(ProgramFunction<FolderFunction>& getter) {
  auto get = getter.get();
  if (get == nullptr) return "";
  std::vector<char> buffer(kFolderBufferSize, '\0');
  get(buffer.data());
  buffer.back() = '\0';
  std::string folder = buffer.data();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

}  // namespace

void UseProgramServices() {
  static std::once_flag once;
  std::call_once(once, [] {
    static ProgramClock clock;
    InstallClock(&clock);
    SetPlatformLogFunction(LogToProgram);
    SetPlatformEventFunction(EventToProgram);
    // The stores' server is the program's [SQL] "Connection", read at each use.
    SetStoreServerSource([] { return Setting(tollanSetting, "SQL", "Connection"); });
  });
}

void ProgramLog(const char* tag, const std::string& text) { LogToProgram(tag, text.c_str()); }

std::string TollanSetting(const char* key) { return Setting(tollanSetting, "TOLLAN", key); }

std::string OrlixSetting(const char* key) { return Setting(orlixSetting, "ORLIX", key); }

std::string ProgramDataFolder() { return Folder(programDataDirectory); }

std::string ProgramPrivateFolder() { return Folder(privateDataDirectory); }

}  // namespace veldra
