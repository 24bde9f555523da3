// Credit amounts in text ("[-]units[.ddd]", thousandths inside) and the charges of a
// submission's recipients.
//
// Subtle: the amounts come from settings, admin pages and accounting answers, so parsing and
// summing saturate at the 64-bit range instead of overflowing; and an empty text is one
// unit (1000), not nothing, because that is the default charge of a message.
#include <cstdio>
#include <cstdint>

#include "foundation/accounting/quotas.h"

namespace {

constexpr size_t kWholePartCut = 249;

int64_t AddSaturating(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return b < 0 ? INT64_MIN : INT64_MAX;
  return sum;
}

int64_t MultiplySaturating(int64_t a, int64_t b) {
  int64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return (a < 0) != (b < 0) ? INT64_MIN : INT64_MAX;
  return product;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading decimal number the way atoi reads it (white space, a sign, digits), held
// within the range that still fits once multiplied by 1000.
int64_t WholeUnits(std::string_view text) {
  constexpr int64_t kMaxUnits = INT64_MAX / 1000;
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t units = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    units = units * 10 + (text[i] - '0');
    if (units > kMaxUnits) {
      units = kMaxUnits;
      break;
    }
  }
  return negative ? -units : units;
}

}  // namespace

int64_t ParseCreditAmount(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  bool negative = false;
  if (start < text.size() && text[start] == '-') {
    negative = true;
    ++start;
  }
  const std::string_view rest = text.substr(start);
  if (rest.empty()) return kDefaultRecipientCharge;

  const size_t dot = rest.find('.');
  int64_t amount = WholeUnits(rest.substr(0, kWholePartCut).substr(0, dot)) * 1000;
  if (dot != std::string_view::npos) {
    static constexpr int kPlaceValues[3] = {100, 10, 1};
    for (size_t i = 0; i < 3 && dot + 1 + i < rest.size() && IsDigit(rest[dot + 1 + i]); ++i) {
      amount = AddSaturating(amount, (rest[dot + 1 + i] - '0') * kPlaceValues[i]);
    }
  }
  // -INT64_MAX, never the unrepresentable -INT64_MIN.
  if (amount == INT64_MIN) amount = -INT64_MAX;
  return negative ? -amount : amount;
}

std::string FormatCreditAmount(int64_t amount) {
  // The magnitude in unsigned arithmetic, so the most negative amount has one too.
  const uint64_t magnitude =
      amount < 0 ? 0 - static_cast<uint64_t>(amount) : static_cast<uint64_t>(amount);
  char text[48];
  int length = std::snprintf(text, sizeof(text), "%s%llu", amount < 0 ? "-" : "",
                             static_cast<unsigned long long>(magnitude / 1000));
  unsigned thousandths = static_cast<unsigned>(magnitude % 1000);
  if (thousandths != 0) {
    int digits = 3;
    while (thousandths % 10 == 0) {
      thousandths /= 10;
      --digits;
    }
    std::snprintf(text + length, sizeof(text) - static_cast<size_t>(length), ".%0*u", digits,
                  thousandths);
  }
  return text;
}

int64_t GetRecipientCharge(StringList* charges, int index) {
  const char* text = StringListGet(charges, index);
  if (text == nullptr || *text == '\0') return kDefaultRecipientCharge;
  return ParseCreditAmount(text);
}

int64_t ComputeTotalCharge(StringList* recipients, StringList* charges, uint32_t multiplier) {
  const int count = StringListCount(recipients);
  int64_t total = 0;
  for (int index = 0; index < count; ++index) {
    total = AddSaturating(total, GetRecipientCharge(charges, index));
  }
  return MultiplySaturating(total, multiplier);
}
