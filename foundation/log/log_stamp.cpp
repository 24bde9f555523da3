// The log lines' date and time.
#include "foundation/log/log_stamp.h"

#include "foundation/text/number_text.h"

void AppendLogStamp(std::string* out, const LocalTime& time, unsigned yearWidth) {
  AppendDecimal(out, time.year, yearWidth);
  out->push_back('-');
  AppendDecimal(out, time.month, 2);
  out->push_back('-');
  AppendDecimal(out, time.day, 2);
  out->push_back(' ');
  AppendDecimal(out, time.hour, 2);
  out->push_back(':');
  AppendDecimal(out, time.minute, 2);
  out->push_back(':');
  AppendDecimal(out, time.second, 2);
}
