// Choosing how a text or binary SMS of the URL interface goes out: the Greek look-alikes,
// a national shift table instead of UCS-2 when one is configured and fits, then one of the
// four paths (unsegmented, long binary, long GSM text, UCS-2).
//
// Subtle: a shift-table text becomes binary 7-bit data behind the UDH that names the table,
// so from then on it follows the binary rules (its length is counted in octets, a long one
// is split by the long binary path, which keeps the exact septets rather than re-reading
// them from the packed hex, where seven spare bits would read as one more character).
#include "gateway/messaging/file/sms_encoding.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/base/settings_record.h"
#include "foundation/charset/charset.h"
#include "foundation/base/debug_log.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/file/message_file_settings.h"
#include "gateway/messaging/file/sms_encoding_internal.h"
#include "platform/quillon/shift_tables.h"

namespace {

constexpr unsigned kDefaultSegmentLengthText = 160;
constexpr unsigned kDefaultSegmentLengthBinary = 140;
constexpr unsigned kSmallestSegmentLength = 40;
constexpr unsigned kGreekWorkBytes = 8192;
constexpr unsigned kMaxShiftTableSeptets = 8191;

// Language numbers 1 to 255 of a comma list; anything else in it is skipped.
std::vector<int> ParseShiftTables(const std::string& list) {
  std::vector<int> numbers;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    const size_t first = item.find_first_not_of(" \t");
    const size_t last = item.find_last_not_of(" \t");
    item = first == std::string::npos ? "" : item.substr(first, last - first + 1);
    if (!item.empty() && item.size() <= 3 &&
        item.find_first_not_of("0123456789") == std::string::npos) {
      const int number = std::stoi(item);
      if (number >= 1 && number <= 255) numbers.push_back(number);
    }
    start = end + 1;
  }
  return numbers;
}

// TranslateGreekCharacters on a copy with room for its converter.
std::string TranslateGreek(const std::string& text) {
  std::vector<char> work(std::max<size_t>(text.size() + 16, kGreekWorkBytes), 0);
  memcpy(work.data(), text.c_str(), text.size() + 1);
  if (!TranslateGreekCharacters(work.data(), static_cast<unsigned>(work.size()))) return text;
  return work.data();
}

// Rewrites the UDH length octet from the digits that follow it.
void SetUdhLength(std::string* udh) {
  char length[3];
  snprintf(length, sizeof(length), "%02X", static_cast<unsigned>((udh->size() - 2) / 2) & 0xFF);
  udh->replace(0, 2, length);
}

void AppendTableElement(std::string* udh, unsigned elementId, int language) {
  if (udh->empty()) udh->assign("03");
  char element[8];
  snprintf(element, sizeof(element), "%02X01%02X", elementId, static_cast<unsigned>(language));
  udh->append(element);
  SetUdhLength(udh);
}

// The first configured table that expresses the text: the content becomes its septets packed
// behind the UDH naming the tables. False (content unchanged) when none does.
bool TryShiftTables(SmsContent* content, const std::string& shiftTables,
                    std::vector<unsigned char>* septets) {
  for (const int language : ParseShiftTables(shiftTables)) {
    std::vector<unsigned char> buffer(kMaxShiftTableSeptets);
    unsigned count = kMaxShiftTableSeptets;
    WriteDebugLog("Debug", "Before UTF8ToShiftTableString");
    const int used = UTF8ToShiftTableString(language, content->text.c_str(), buffer.data(), &count);
    WriteDebugLog("Debug", "After UTF8ToShiftTableString");
    if (used == 0) continue;
    if (used & kShiftTableSingleUsed) {
      WriteDebugLog("Debug", "Using single shift table");
      AppendTableElement(&content->udh, 0x24, language);
    }
    if (used & kShiftTableLockingUsed) {
      WriteDebugLog("Debug", "Using locking shift table");
      AppendTableElement(&content->udh, 0x25, language);
    }
    buffer.resize(count);
    std::vector<char> hex(2 * count + 8);
    PackSeptetsToHex(buffer.data(), count, hex.data(), static_cast<unsigned>(hex.size()),
                     static_cast<unsigned>(content->udh.size() / 2));
    content->text = hex.data();
    content->binary = true;
    *septets = std::move(buffer);
    return true;
  }
  return false;
}

void PlanUnsegmented(const SmsContent& content, SmsSegmentPlan* plan) {
  plan->path = SmsEncodingPath::Unsegmented;
  plan->kind = content.binary ? "Binary" : "Text";
  plan->binary = content.binary;
  plan->admissionBinary = content.binary;
  plan->admissionSegments = 1;
  // Hex data is cut at whole octets, text at whole characters.
  std::string data = content.text;
  if (content.binary) {
    data.resize(std::min(data.size(), kMaxUnsegmentedDataBytes & ~size_t{1}));
  } else {
    CutUtf8(&data, kMaxUnsegmentedDataBytes);
  }
  plan->segments.push_back({content.udh, std::move(data)});
}

// Asked for every text sent: kept per settings load.
struct EncodingSettings {
  std::string shiftTables;
};

void LoadEncodingSettings(EncodingSettings* settings) {
  settings->shiftTables = ReadGatewaySetting(kShiftTablesSetting).text;
}

}  // namespace

SmsEncodingSettings SmsEncodingSettingsNow(const GatewayOptions& options) {
  SmsEncodingSettings settings;
  settings.maxSegmentLengthText = options.maxSMSSegmentLengthText < kSmallestSegmentLength
                                      ? kDefaultSegmentLengthText
                                      : options.maxSMSSegmentLengthText;
  settings.maxSegmentLengthBinary = options.maxSMSSegmentLengthBinary < kSmallestSegmentLength
                                        ? kDefaultSegmentLengthBinary
                                        : options.maxSMSSegmentLengthBinary;
  settings.sendLongMessagesAsIs = options.sendLongMessagesAsIs;
  settings.concatRef16Bit = options.concatRef16Bit;
  settings.altLongText = options.altLongText;
  settings.repeatUdhAllSegments = options.repeatUDHAllSegments;
  settings.longTextDcs = options.longTextDCS;
  settings.shiftTables = LoadedSettingsRecord<EncodingSettings, LoadEncodingSettings>().shiftTables;
  return settings;
}

int BuildSmsSegmentPlan(const SmsContent& request, const SmsEncodingSettings& settings,
                        SmsSegmentPlan* plan, std::string* errorDetail) {
  if (plan == nullptr) return -1;
  *plan = SmsSegmentPlan{};
  SmsContent content = request;
  plan->pid = content.pid;
  plan->dcs = content.dcs;

  if (!content.binary) content.text = TranslateGreek(content.text);
  bool unicode = !content.binary && UTF8StringRequiresUnicodeEncoding(content.text.c_str());

  std::vector<unsigned char> septets;  // the exact septets of a shift-table text
  if (unicode && !settings.shiftTables.empty() &&
      TryShiftTables(&content, settings.shiftTables, &septets)) {
    unicode = false;
  }

  if (unicode) {
    PlanUnicode(content, settings, plan);
    return 0;
  }
  bool isLong = false;
  if (!settings.sendLongMessagesAsIs) {
    if (content.binary) {
      isLong = content.text.size() + content.udh.size() > 2 * settings.maxSegmentLengthBinary;
    } else {
      isLong = GetGSM7Length(content.text.c_str()) > settings.maxSegmentLengthText;
    }
  }
  if (!isLong) {
    PlanUnsegmented(content, plan);
    return 0;
  }
  if (content.binary) return PlanLongBinary(content, septets, settings, plan, errorDetail);
  PlanLongText(content, settings, plan);
  return 0;
}
