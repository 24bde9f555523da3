// The message limits an account form shows (the relay users' pages of both programs, the
// gateway's SMS accounts): the default limits, whether limits are on at all, and whether the
// account uses the defaults.
#pragma once

#include <cstdint>
#include <string>

// The message limits an account form shows: the defaults (negative ones read as 0), and
// whether the account uses the defaults (both its limits 0, or both equal to the defaults); an
// account with one limit of its own shows its two stored values. The limits are always shown
// ("enabled"): an account's own limits hold whether or not the defaults are set.
struct MessageLimitView {
  int32_t defaultPerDay = 0, defaultPerMonth = 0;
  int32_t perDay = 0, perMonth = 0;
  bool enabled = false;
  bool useDefault = false;
};
MessageLimitView ViewMessageLimits(int64_t defaultPerDay, int64_t defaultPerMonth, int32_t perDay,
                                   int32_t perMonth);
// Replaces the limit tokens of a form line (the two defaults, the two limits, the default box).
void ReplaceMessageLimitTokens(std::string& line, const MessageLimitView& limits);
