// The limits that keep a link closed: the daily and monthly credit limits over the
// connection's sent counter, and quiet hours.
//
// Subtle: this only tells; the caller reports. The link cycle reports a limit once per
// connection attempt, while the restart checks during serving merely end the pass.
#include <cstdio>
#include <string>

#include "foundation/accounting/link_counters.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "platform/clock/clock.h"

bool CheckQuietHours(unsigned startHour, unsigned endHour) {
  if (startHour == 0 && endHour == 0) return false;
  LocalTime now;
  GetLocalTime(&now);
  const unsigned hour = now.hour;
  if (endHour > startHour) return startHour <= hour && hour < endHour;
  return hour >= startHour || hour < endHour;
}

std::string CheckLinkLimits(ConnectionSeat& seat, unsigned* forcedCounter) {
  if (!seat.link) return "";
  const LinkLimits limits = seat.link->Limits();
  const char* name = seat.connectionName.c_str();
  char text[120];
  if (limits.creditLimitDay != 0) {
    const uint32_t sent = GetLinkCounterToday(name, kLinkCounterSent);
    if (sent >= limits.creditLimitDay) {
      snprintf(text, sizeof(text), "Credit Exceeded -- Daily Limit is %u, sent %u",
               limits.creditLimitDay, sent);
      if (forcedCounter != nullptr) *forcedCounter = 3;
      return text;
    }
  }
  if (limits.creditLimitMonth != 0) {
    const uint32_t sent =
        GetLinkCounterSince(name, kLinkCounterSent, limits.creditLimitResetDay);
    if (sent >= limits.creditLimitMonth) {
      snprintf(text, sizeof(text), "Credit Exceeded -- Monthly Limit is %u, sent %u",
               limits.creditLimitMonth, sent);
      if (forcedCounter != nullptr) *forcedCounter = 3;
      return text;
    }
  }
  if (limits.quietHourStart != 0 && limits.quietHourEnd != 0 &&
      CheckQuietHours(limits.quietHourStart, limits.quietHourEnd)) {
    snprintf(text, sizeof(text), "Quiet Hours configured between %u and %u",
             limits.quietHourStart, limits.quietHourEnd);
    if (forcedCounter != nullptr) *forcedCounter = 1;
    return text;
  }
  return "";
}
