#include "foundation/stop_wait.h"

#include "foundation/debug_log.h"
#include "foundation/gateway_state.h"
#include "platform/clock/clock.h"

void WaitForShutdownFlag() {
  while (GetShutdownFlag() == 0) Sleep(1000);
}
