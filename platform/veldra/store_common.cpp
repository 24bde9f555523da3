// Folders, arguments, columns and expiry times of the bridge's stores.
#include "platform/veldra/store_common.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/quillon/dated_database.h"
#include "platform/veldra/program_calls.h"

namespace veldra {
namespace {

constexpr int64_t kPurgeIntervalMs = 60LL * 60 * 1000;
constexpr FileTime kUnitsPerDay = 24ULL * 60 * 60 * kFileTimeUnitsPerSecond;

std::string FolderOf(const std::string& setting, std::string_view defaultName) {
  const std::string data = ProgramDataFolder();
  if (data.empty()) return "";
  return FolderFromSetting(setting, data, defaultName);
}

}  // namespace

std::string TrackingFolder() {
  return FolderOf(TollanSetting("MessageIDTrackingDir"), "SMPPData");
}

std::string RelayDataFolder() { return FolderOf(OrlixSetting("DataDir"), "ORLIXDATA"); }

std::string RelayUsersFolder() { return FolderOf(OrlixSetting("ORLIXUsersDir"), ""); }

unsigned TrackingRetainDays() {
  return RetainDaysFromText(TollanSetting("SMPPDataRetainDays").c_str());
}

std::optional<std::string_view> TextArgument(const char* text, size_t size) {
  if (text == nullptr) return std::nullopt;
  const size_t length = strnlen(text, size);
  if (length >= size) return std::nullopt;
  return std::string_view(text, length);
}

std::optional<std::string_view> OptionalTextArgument(const char* text, size_t size) {
  return text == nullptr ? std::string_view() : TextArgument(text, size);
}

void CopyOut(std::string_view value, char* out, size_t size) {
  if (out == nullptr || size == 0) return;
  const size_t n = std::min(value.size(), size - 1);
  std::memmove(out, value.data(), n);
  out[n] = '\0';
}

FileTime Now() { return GetSystemTimeAsFileTime(); }

FileTime DaysBefore(FileTime time, unsigned days) {
  const FileTime span = days * kUnitsPerDay;
  return time > span ? time - span : 0;
}

namespace {

bool PurgeDue(const std::string& path) {
  static std::mutex lock;
  static auto* lastPurge = new std::map<std::string, int64_t>;  // outlives late callers
  const int64_t now = MonotonicMs();
  std::lock_guard<std::mutex> hold(lock);
  auto [it, first] = lastPurge->emplace(path, now);
  if (first) return true;
  if (now - it->second < kPurgeIntervalMs && now >= it->second) return false;
  it->second = now;
  return true;
}

}  // namespace

void PurgeWhenDue(DatedDatabase& db, const char* purge, FileTime cutoff) {
  if (!PurgeDue(db.Path())) return;
  StoreStatement* expired = db.Statement(purge);
  if (expired == nullptr) return;
  expired->BindInt(1, static_cast<int64_t>(cutoff));
  if (expired->Step() != StepResult::kDone) db.LogError("PurgeExpired", "Error purging");
}

}  // namespace veldra
