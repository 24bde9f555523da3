// The gateway program: process set-up, start-up, the main loop and shutdown.
//
// Subtle: the stop signals are blocked in every thread and received by one small thread
// with sigwait (foundation/state/stop_signals.h).
#include "gateway/main/gateway_main.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include "foundation/base/crash_filter.h"
#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/store/store_server_settings.h"
#include "foundation/state/product_banner.h"
#include "foundation/state/stop_signals.h"
#include "gateway/main/command_line.h"
#include "gateway/main/main_loop.h"
#include "gateway/main/shutdown.h"
#include "gateway/main/startup.h"
#include "platform/clock/clock.h"
#include "platform/clock/clock_shift.h"
#include "platform/thread/thread.h"

int GatewayMain(int argc, char** argv) {
  const CommandLineResult command = ObeyCommandLine(argc, argv, stdout, stderr);
  if (!command.runGateway) return command.exitStatus;
  // Files and folders are not world-readable: settings hold passwords.
  umask(007);
  signal(SIGPIPE, SIG_IGN);
  BlockStopSignals();
  CacheLocalTimeOffset();
  // A test of the built program may run its clock ahead (platform/clock/clock_shift.h).
  if (!InstallClockShiftFromEnvironment()) return 1;
  InstallDebugLogHooks();
  InstallStoreServerSetting(ReportEvent);
  InstallSleepStopCheck();
  InstallCrashHandlers();

  const int startStatus = StartGateway();
  if (startStatus != 0) return startStatus;
  const int threadStatus = StartGatewayThreads();
  if (threadStatus != 0) return threadStatus;
  RunMainLoop();
  ShutdownGateway();
  return g_Gateway.shutdownExitStatus.load();
}
