// The daily message counts of an account's yearly quota files ("<year>.QTA" in its folder)
// as the lines of the statistics block: one per day with messages, one total per month.
#pragma once

#include <string>
#include <vector>

// "January 5, 2026 -- 3 messages" per day and "TOTAL - January 2026 -- 9 messages" per month,
// for the years 2000 to the current one whose file is in folder (ending with "/"). The files
// are named prefix + year + ".QTA" (the relay's users: "<number>-").
std::vector<std::string> QuotaStatisticsLines(const std::string& folder, const std::string& prefix = "");
