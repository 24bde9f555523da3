#include "relay/foundation/service_threads.h"

#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/files/spool_directories.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/state/thread_frame.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/segment_recombine.h"
#include "relay/foundation/relay_main.h"

namespace {
constexpr unsigned kRecombineIntervalSeconds = 2;
constexpr unsigned kSqlYieldIntervalMs = 100;
}  // namespace

int RecombineMailAccountSegments() {
  SmsUserFile* users = nullptr;
  if (!SMSOpenUserFile(&users, 0)) return -1;
  int scanned = 0;
  SmsAccountRecord record;
  for (unsigned index = 0; SMSGetUserRecord(users, index, record.data()); ++index) {
    if (!record.EnableSmtpLogin()) continue;
    const std::string name(record.UserName());
    char queue[kQuillonPathSize];
    if (name.empty() || !GetUserQueueDirectory(queue, name.c_str())) continue;
    RecombineSARMessagesInTree(queue, RecombineMode::kMmsNotification);
    ++scanned;
  }
  SMSCloseUserFile(users);
  return scanned;
}

void ThreadRecombineSARMessages(void*) {
  ThreadFrame frame("ThreadRecombineSARMessages");
  WriteDebugLog("ThreadRecombineSARMessages", "Thread started");
  while (!RelayStopRequested()) {
    RecombineMailAccountSegments();
    SleepWithShutdownCheck(kRecombineIntervalSeconds);
  }
  WriteDebugLog("ThreadRecombineSARMessages", "Thread exited");
}

void ThreadSqlYield(void*) {
  ThreadFrame frame("ThreadSqlYield");
  WriteDebugLog("ThreadSqlYield", "Thread started");
  while (!RelayStopRequested()) {
    if (BindSqlLibrary() != nullptr) {
      if (auto yieldUsers = ModuleEntryAs<void (*)()>(BoundModule::kVeldra, "sqlORLIXYieldUserDB")) yieldUsers();
      if (auto yieldIds = ModuleEntryAs<void (*)(const char*)>(BoundModule::kVeldra, "sqlSMSCMessageIdYield")) {
        yieldIds("MMSRoute-Local");
        yieldIds("MMSRoute-Remote");
      }
    }
    Sleep(kSqlYieldIntervalMs);
  }
  WriteDebugLog("ThreadSqlYield", "Thread exited");
}
