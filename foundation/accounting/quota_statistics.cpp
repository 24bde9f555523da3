// The statistics lines of the quota files (see quota_statistics.h).
#include "foundation/accounting/quota_statistics.h"

#include "foundation/accounting/daily_counter_file.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"

namespace {

// Turns yearly count files into readable lines, oldest year first, with each month's total after
// its days. Years without a file, and days and months without messages, give no line.
constexpr const char* kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::vector<std::string> QuotaStatisticsLines(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> lines;
  // An empty folder would make the paths below relative to the working directory.
  if (folder.empty()) return lines;
  LocalTime now{};
  GetLocalTime(&now);
  const unsigned currentYear = now.year;
  for (unsigned year = 2000; year <= currentYear; ++year) {
    const std::string path = folder + prefix + std::to_string(year) + ".QTA";
    if (!PathExists(path)) continue;
    uint32_t counts[kDailyCounterSlotCount] = {};
    ReadDailyCounterFile(path, counts);
    // Runs on through all twelve months without a reset, so the month lengths alone tie a slot to
    // its date: January fills slots 0 to 30 and February 1 is slot 31. Skipped zero days still
    // advance it.
    unsigned slot = 0;
    for (unsigned month = 1; month <= 12; ++month) {
      uint64_t total = 0;
      const unsigned days = DaysInCounterMonth(year, month);
      for (unsigned day = 1; day <= days && slot < kDailyCounterSlotCount; ++day, ++slot) {
        if (counts[slot] == 0) continue;
        total += counts[slot];
        lines.push_back(std::string(kMonthNames[month - 1]) + " " + std::to_string(day) + ", " +
                        std::to_string(year) + " -- " + std::to_string(counts[slot]) + " messages");
      }
      if (total != 0) {
        lines.push_back("TOTAL - " + std::string(kMonthNames[month - 1]) + " " + std::to_string(year) + " -- " +
                        std::to_string(static_cast<unsigned>(total)) + " messages");
      }
    }
  }
  return lines;
}
