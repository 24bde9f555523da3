#include "foundation/state/stop_signals.h"

#include <pthread.h>
#include <signal.h>
#include <strings.h>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "platform/thread/thread.h"

namespace {

void* WaitForStopSignals(void*) {
  sigset_t set;
  StopSignalSet(&set);
  for (;;) {
    int signalNumber = 0;
    if (sigwait(&set, &signalNumber) == 0) HandlerRoutine(signalNumber);
  }
  return nullptr;
}

}  // namespace

void HandlerRoutine(int) {
  SetShutdownFlag();
  WriteDebugLog("HandlerRoutine", "Initiating shutdown...");
}

void StartSignalThread() {
  pthread_t thread;
  if (pthread_create(&thread, nullptr, WaitForStopSignals, nullptr) == 0) pthread_detach(thread);
}

bool RestartTriggerFired(const std::string& startValue, const std::string& currentValue) {
  return strcasecmp(currentValue.c_str(), startValue.c_str()) > 0;
}
