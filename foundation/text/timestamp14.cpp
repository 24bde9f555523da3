// The retry-line time stamps of timestamp14.h.
#include "foundation/text/timestamp14.h"

#include <cstdio>

void ParseTimestamp14(const char* text, LocalTime* time) {
  if (time == nullptr) return;
  *time = LocalTime{};
  bool valid = text != nullptr;
  for (int i = 0; valid && i < 14; ++i) valid = text[i] >= '0' && text[i] <= '9';
  if (!valid) {
    time->year = 2000;
    time->month = 1;
    time->day = 1;
    return;
  }
  const auto number = [text](int from, int count) {
    unsigned value = 0;
    for (int i = from; i < from + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return static_cast<uint16_t>(value);
  };
  time->year = number(0, 4);
  time->month = number(4, 2);
  time->day = number(6, 2);
  time->hour = number(8, 2);
  time->minute = number(10, 2);
  time->second = number(12, 2);
}

int FormatTimestamp14(char* out) {
  LocalTime now;
  GetLocalTime(&now);
  return std::snprintf(out, 15, "%04d%02d%02d%02d%02d%02d", now.year % 10000, now.month % 100,
                       now.day % 100, now.hour % 100, now.minute % 100, now.second % 100);
}
