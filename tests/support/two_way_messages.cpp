// The 2-way command tests' ground (see two_way_messages.h).
#include "tests/support/two_way_messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "foundation/base/debug_log.h"
#include "foundation/charset/charset.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"

bool UseTwoWayDataFolder(const TempDir& dir, const std::string& tollanIni) {
  std::string ini = tollanIni;
  if (ini.rfind("[TOLLAN]\r\n", 0) == 0) ini.insert(10, "Debug=Yes\r\n");
  if (!UseDataFolder(dir, ini)) return false;
  mkdir(dir.File("LOGS").c_str(), 0770);
  ResetDebugLogForTest();
  ResetSmsReplyCounterForTest();  // replies past "MaxQDirEntries" go by this count
  IniDropCache(dir.File("TOLLAN.INI"));
  LoadGatewaySettings();
  return true;
}

void EndTwoWayDataFolder() {
  PublishGatewayOptions(nullptr);
  ResetDebugLogForTest();
}

std::unique_ptr<SmsMessageRecord> ReceivedText(const std::string& sender,
                                               const std::string& recipient,
                                               const std::string& data) {
  auto record = std::make_unique<SmsMessageRecord>();
  snprintf(record->Sender, sizeof(record->Sender), "%s", sender.c_str());
  snprintf(record->PhoneNumber, sizeof(record->PhoneNumber), "%s", recipient.c_str());
  snprintf(record->Data, sizeof(record->Data), "%s", data.c_str());
  return record;
}

TwoWayOutcome RunTwoWay(SmsMessageRecord* record, bool retry, TwoWayKeepAlive* keepAlive,
                        bool receipt) {
  TwoWayMessage message;
  message.record = record;
  message.fileName = "20260314/6B000001.in";
  message.messageDate = "20260314";
  message.messageTime = "103020";
  message.isRetry = retry;
  message.keepAlive = keepAlive;
  message.receipt = receipt;
  return Run2WayCommands(message);
}

std::vector<QueuedReply> ReadQueuedReplies(const std::string& folder) {
  std::vector<QueuedReply> replies;
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return replies;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".req") continue;
    QueuedReply reply;
    reply.path = entry.path().string();
    reply.name = entry.path().filename().string();
    reply.record = std::make_unique<SmsMessageRecord>();
    const int fd = open(reply.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    LoadSMSMessage(fd, reply.record.get());
    close(fd);
    const SmsMessageRecord& record = *reply.record;
    char text[8192] = "";
    if (record.Binary == 0) {
      reply.text = record.Data;
    } else if ((record.Dcs & 0x0C) == 0x08) {
      HexUCS2ToUTF8(record.Data, text, sizeof(text));
      reply.text = text;
    } else {
      GSM7ToUTF8String(record.UDH, record.Data, text);
      reply.text = text;
    }
    replies.push_back(std::move(reply));
  }
  std::sort(replies.begin(), replies.end(),
            [](const QueuedReply& a, const QueuedReply& b) { return a.name < b.name; });
  return replies;
}
