// The 2-way message of a claimed inbound file: its reply SMPP options, date and time.
#include "gateway/messaging/inbound/two_way/two_way_message.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <string_view>

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/inbound_settings.h"
#include "platform/clock/clock.h"

namespace {

// The value of the item of options that starts with prefix (ASCII case ignored), up to the
// next ";"; false when there is none.
bool FindOptionItem(std::string_view options, std::string_view prefix, std::string_view* item) {
  size_t start = 0;
  while (start <= options.size()) {
    size_t end = options.find(';', start);
    if (end == std::string_view::npos) end = options.size();
    std::string_view candidate = options.substr(start, end - start);
    while (!candidate.empty() && candidate.front() == ' ') candidate.remove_prefix(1);
    if (StartsWithNoCase(candidate, prefix)) {
      *item = candidate;
      return true;
    }
    start = end + 1;
  }
  return false;
}

void AppendOptionItem(std::string* out, std::string_view item) {
  if (!out->empty()) out->push_back(';');
  out->append(item);
}

// The SMPP options of every reply: the sub-addresses swapped, then the items named by
// "2WayReplyCopySMPPOptions" copied from the received options.
std::string BuildReplySmppOptions(std::string_view options) {
  std::string reply;
  if (options.empty()) return reply;
  constexpr std::string_view kSource = "SMPPOption_source_subaddress=";
  constexpr std::string_view kDest = "SMPPOption_dest_subaddress=";
  std::string_view item;
  if (FindOptionItem(options, kSource, &item)) {
    AppendOptionItem(&reply, std::string(kDest) + std::string(item.substr(kSource.size())));
  }
  if (FindOptionItem(options, kDest, &item)) {
    AppendOptionItem(&reply, std::string(kSource) + std::string(item.substr(kDest.size())));
  }
  const std::string names = ReadGatewaySetting(k2WayReplyCopySmppOptionsSetting).text;
  size_t start = 0;
  while (start < names.size()) {
    size_t end = names.find_first_of(",;", start);
    if (end == std::string::npos) end = names.size();
    std::string_view name = std::string_view(names).substr(start, end - start);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (StartsWithNoCase(name, "SMPPOption_")) name.remove_prefix(11);
    if (!name.empty() &&
        FindOptionItem(options, "SMPPOption_" + std::string(name) + "=", &item)) {
      AppendOptionItem(&reply, item);
    }
    start = end + 1;
  }
  return reply;
}

// "YYYYMMDD" and "hhmmss": the SMS centre time stamp when it has exactly 14 characters,
// else the file's last-write time in local time.
void MessageDateAndTime(const SmsMessageRecord& record, const struct stat& status,
                        std::string* date, std::string* time) {
  const std::string_view scts(record.SCTS);
  if (scts.size() == 14) {
    *date = std::string(scts.substr(0, 8));
    *time = std::string(scts.substr(8));
    return;
  }
  LocalTime local;
  FileTimeToLocalTime(PosixTimeToFileTime(status.st_mtim.tv_sec,
                                          static_cast<uint32_t>(status.st_mtim.tv_nsec)),
                      &local);
  char text[16];
  snprintf(text, sizeof(text), "%04d%02d%02d", local.year, local.month, local.day);
  *date = text;
  snprintf(text, sizeof(text), "%02d%02d%02d", local.hour, local.minute, local.second);
  *time = text;
}

}  // namespace

void PrepareTwoWayMessage(const std::string& relativePath, const ClaimedInboundFile& file,
                          TwoWayMessage* message) {
  message->fileName = relativePath;
  message->proxy = ReadGatewaySetting(k2WayProxySetting).text;
  message->replySameServer = ReadGatewaySetting(k2WayReplySameServerSetting).Yes();
  message->record = file.record.get();
  message->isRetry = file.record->RetryCount != 0;
  message->replySmppOptions = BuildReplySmppOptions(file.record->SMPPOptions);
  MessageDateAndTime(*file.record, file.times, &message->messageDate, &message->messageTime);
}
