// The store steps the delivery entry runs, and the store-name pattern.
#include "relay/delivery/store/store_steps.h"

#include <mutex>

namespace {

std::mutex& StepsLock() {
  static std::mutex lock;
  return lock;
}
MessageStoreSteps& Steps() {
  static MessageStoreSteps steps;
  return steps;
}

}  // namespace

void SetMessageStoreSteps(const MessageStoreSteps& steps) {
  std::lock_guard<std::mutex> hold(StepsLock());
  Steps() = steps;
}

MessageStoreSteps GetMessageStoreSteps() {
  std::lock_guard<std::mutex> hold(StepsLock());
  return Steps();
}

bool IsStoreName(std::string_view name) {
  if (name.size() != 20 || name[8] != '/' || name[11] != '/') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (i == 8 || i == 11) continue;
    const char c = name[i];
    if (i < 11 ? !(c >= '0' && c <= '9') : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}
