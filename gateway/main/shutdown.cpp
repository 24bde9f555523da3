// Gateway shutdown, in a fixed order: listening sockets closed (shut down first so that
// threads waiting on them wake at once), inbound workers woken, every worker waited for
// without a time limit, then flushes, logs, modules and the shared block.
#include "gateway/main/shutdown.h"

#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/log/event_log.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/state/product_banner.h"
#include "foundation/accounting/quotas.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/string_map.h"
#include "foundation/base/thread_table.h"
#include "foundation/files/unique_files.h"
#include "gateway/main/main_state.h"
#include "gateway/messaging/routing/route_lists.h"
#include "gateway/messaging/file/segment_locks.h"
#include "gateway/smsc/modem/tapi.h"
#include "gateway/smsc/smpp_server/smpp_server.h"
#include "gateway/web/listen/web_listener.h"
#include "gateway/web/php/php_workers.h"
#include "platform/clock/clock.h"
#include "platform/files/queue_file_pool.h"
#include "platform/quillon/message_id_store.h"

namespace {

void CloseListeningSocket(std::atomic<int>& holder) {
  const int fd = holder.exchange(-1);
  if (fd < 0) return;
  shutdown(fd, SHUT_RDWR);
  close(fd);
}

}  // namespace

void ShutdownGateway() {
  // Stop flag, listening sockets, inbound workers.
  SetShutdownFlag();
  // The web and SMPP listeners close their own sockets once woken.
  WakeWebListeners();
  WakeSmppListeners();
  CloseListeningSocket(g_Gateway.udpNotificationSocket);
  SetEvent(g_Gateway.inboundSmsEvent);
  SetEvent(g_Gateway.inboundReceiptEvent);

  // No thread is ever killed: wait for every worker, however long it takes.
  while (GetRunningWorkerCount() > 0) Sleep(50);

  // Flushes.
  CheckPendingLockDeletes(true);
  FlushUserQuotaCounters();
  FlushUserCreditBalances();
  FlushStatCounters();
  SaveUniqueIdSeed();
  CloseQueueFilePool();

  // Lists, stop event.
  FreeAddressLists();
  FreePreferredLists();
  ReportEvent(kEventInformation, (std::string(kGatewayBanner) + " service stopped.").c_str());
  WriteDebugLog("main", "Shutdown:  Closing log files");

  // TAPI has no Linux counterpart; the call stays for the "UseGlobalTAPI" setting.
  if (GatewayOptionsSnapshot()->useGlobalTAPI) ShutdownTAPI();

  // Logs and the accounting keep-alive pool.
  CloseSMSOutLog();
  CloseSMSInLog();
  CloseSMSWebLog();
  CloseUserSMSLog();
  CloseDebugLogFile();
  DrainAccountingKeepAlive();

  // PHP workers, modules, counters, events, dictionary, shared block.
  ShutdownPHPWorkers();
  CloseSqlLibrary();
  // Receipt records the store could not take yet: one more try, then this machine's file
  // keeps what is left for the next start.
  ProgramMessageIdBacklog().WriteKept();
  ProgramMessageIdBacklog().Save();
  CloseMessageIdStores();
  CloseStatCounters();
  CloseEventHandle(g_Gateway.inboundSmsEvent);
  CloseEventHandle(g_Gateway.inboundReceiptEvent);
  g_Gateway.inboundSmsEvent = nullptr;
  g_Gateway.inboundReceiptEvent = nullptr;
  // The debug log is closed by now: this line reaches only the console copy.
  if (GatewayOptionsSnapshot()->debug) {
    WriteDebugLogF("main", "Routing DB Count = %u", StringMapCount());
  }
  StringMapTerm();
  ReleaseGatewaySharedBlock();

  fputs("Shutdown complete!", stdout);
  fflush(stdout);
}
