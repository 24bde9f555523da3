#include "foundation/state/stop_wait.h"

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "platform/clock/clock.h"

void WaitForShutdownFlag() {
  while (GetShutdownFlag() == 0) Sleep(1000);
}
