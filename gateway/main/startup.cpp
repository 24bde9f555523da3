// Gateway start-up: settings files, the shared block that marks the gateway as running,
// settings, modules and lists, then the threads in their fixed order.
//
// Subtle: a second instance must leave every file of the running one alone, so nothing
// but the (already existing) settings files is touched before the shared block is claimed.
#include "gateway/main/startup.h"

#include <stdio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/log/activity_logs.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/state/thread_frame.h"
#include "foundation/upkeep/housekeeping.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/state/product_banner.h"
#include "foundation/accounting/send_throttle.h"
#include "foundation/records/sms_account_record.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/accounting/statistics.h"
#include "foundation/text/string_map.h"
#include "foundation/text/text_helpers.h"
#include "foundation/base/thread_table.h"
#include "gateway/main/main_settings.h"
#include "gateway/main/main_state.h"
#include "gateway/main/protocol_libraries.h"
#include "gateway/main/settings_warnings.h"
#include "gateway/main/smsc_threads.h"
#include "gateway/messaging/queue/bulk_queue.h"
#include "gateway/messaging/inbound/workers/inbound_queue.h"
#include "gateway/messaging/queue/queue_cache.h"
#include "foundation/upkeep/queue_scan.h"
#include "gateway/messaging/routing/local_users.h"
#include "gateway/messaging/routing/route_lists.h"
#include "gateway/messaging/inbound/workers/wap_push_hook.h"
#include "gateway/smsc/smpp_server/smpp_server.h"
#include "gateway/smsc/connection_thread.h"
#include "gateway/smsc/frame/open_file_limit.h"
#include "gateway/smsc/wap_push/wap_push_udp.h"
#include "gateway/smsc/modem/modem_link.h"
#include "gateway/wap/inbound_mms.h"
#include "gateway/wap/mms_services.h"
#include "gateway/wap/wap_push_intake.h"
#include "gateway/web/php/php_request.h"
#include "gateway/web/listen/web_listener.h"
#include "platform/files/files.h"
#include "platform/files/queue_file_pool.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

// Creates the settings file empty when it is missing.
void EnsureSettingsFile(const std::string& path) {
  SharedFile file;
  if (CreateNewFile(path, &file) == FileStatus::kOk) file.Close();
}

// RECV.FLG in each account's folder mirrors the account's receive permission.
void SyncReceiveFlags() {
  SmsUserFile* users = nullptr;
  if (!SMSOpenUserFile(&users, 0)) return;
  for (unsigned index = 0;; ++index) {
    SmsAccountRecord record{};
    if (!SMSGetUserRecord(users, index, record.bytes)) break;
    SetLocalUserReceives(record.UserName(), record.ReceiveEnabled());
  }
  SMSCloseUserFile(users);
}

// "ExtraHttpArgList": every "," and ";" ends an entry (empty entries kept, as the list's
// readers stop at the first empty one).
void BuildExtraHttpArgList() {
  const std::string text = ReadGatewaySetting(kExtraHttpArgListSetting).text;
  g_Gateway.extraHttpArgList.clear();
  if (text.empty()) return;
  std::string entry;
  for (const char* p = text.c_str();; ++p) {
    if (*p == ',' || *p == ';' || *p == '\0') {
      g_Gateway.extraHttpArgList.push_back(entry);
      entry.clear();
      if (*p == '\0') break;
    } else {
      entry += *p;
    }
  }
}

// The one line on the console: where the data is, where to point a browser or curl, and how
// many warnings the start wrote (a start with mistakes must not look like a clean one).
void PrintStartLine() {
  const unsigned webPort = g_Gateway.web.port.load();
  std::string line = std::string(kGatewayBanner) + " running. Data folder " + ProgramDataDirectory() + ", web port " +
                     std::to_string(webPort);
  if (g_Gateway.web.socket.load() < 0) line += " (not open yet: see LOGS/EVENTLOG.LOG)";
  line += ".";
  const std::string events = WrittenEventsNote();
  if (!events.empty()) line += " " + events;
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void* ModeArgument(intptr_t mode) { return reinterpret_cast<void*>(mode); }

void StartThread(void (*function)(void*), void* argument) { BeginWorkerThread(function, argument); }

}  // namespace

int StartGateway() {
  // The start line counts the warnings of this start.
  ResetWrittenEventCounts();
  // The two settings files.
  g_Gateway.tollanIniPath = ProgramDataDirectory() + "TOLLAN.INI";
  g_Gateway.orlixIniPath = ProgramDataDirectory() + "ORLIX.INI";
  EnsureSettingsFile(g_Gateway.tollanIniPath);
  SMSIniSetFilename(g_Gateway.tollanIniPath.c_str());
  EnsureSettingsFile(g_Gateway.orlixIniPath);
  ORLIXIniSetFilename(g_Gateway.orlixIniPath.c_str());

  // Send pacing.
  ClearSendPacingStamps();
  // Stop requests from the console and the service manager.
  StartSignalThread();
  // Thread table and the inbound events.
  ClearThreadTable();
  g_Gateway.inboundSmsEvent = CreateUnnamedEvent();
  g_Gateway.inboundReceiptEvent = CreateUnnamedEvent();

  // The shared block marks the gateway as running on this machine.
  const int claim = ClaimGatewaySharedBlock();
  if (claim != 0) return claim;

  // Settings (and the options read once at start), statistics, IPv6.
  LoadGatewaySettings();
  LoadStartupOnlyOptions();
  WriteDebugLog("main", "Before InitStatCounters");
  InitStatistics();
  // The statistics start with the queue sizes of what is already queued.
  CountQueueFiles();
  // Sent queue files are kept for new ones; what a crash left in the pool is thrown away.
  if (!OpenQueueFilePool(QueueFilePoolFolder())) {
    WriteDebugLog("main", "Queue files are created and deleted (no pool of spent files)");
  }
  WriteDebugLog("main", "After InitStatCounters");
  WriteDebugLog("main", TestIPV6() ? "IPV6 Enabled" : "IPV6 Disabled");
  // Each SMPP submission in flight keeps its message file open, so the windows need the
  // hard limit of descriptors, not the usual soft 1024.
  WriteDebugLogF("main", "Open-file limit %llu",
                 static_cast<unsigned long long>(RaiseOpenFileLimit()));

  NoteRelayNotifiesOverIp();

  // TLS.
  if (BindSslLibrary() != nullptr) {
    auto initLib = ModuleEntryAs<int (*)()>(BoundModule::kSekrin, "sslInitLib");
    if (initLib != nullptr && initLib() != 0) {
      g_Gateway.sslAvailable = true;
      auto certExists = ModuleEntryAs<int (*)()>(BoundModule::kSekrin, "sslServerCertExists");
      if (certExists != nullptr && certExists() != 0) g_Gateway.serverCertificate = true;
    }
  }

  // Protocol engines.
  BindProtocolLibraries();

  // Receive flags of the accounts.
  SyncReceiveFlags();

  // Logs, SQL module, routing dictionary, database check, send pacing.
  OpenSMSOutLog();
  WriteDebugLog("main", BindSqlLibrary() != nullptr ? "SQL bridge bound (libveldra.so)"
                                                    : "SQL bridge not available");
  StringMapInit();
  WriteDebugLog("main", "Before CheckDatabaseIntegrity");
  CheckDatabaseIntegrity(true);
  WriteDebugLog("main", "After CheckDatabaseIntegrity");
  ThrottleCheckSend();

  // Lists.
  LoadAllowedList();
  LoadBlockedList();
  LoadPreferredRouteList();
  LoadPreferredSenderList();
  g_Gateway.routeResetRequested = false;
  BuildExtraHttpArgList();
  SetLocalPhpHandler(ProcessPHPRequest);
  SetWapPushHandler(ProcessWAPPushMessage);
  return 0;
}

int StartGatewayThreads() {
  SetInboundMmsStarter(StartInboundMMSThread);
  // First group.
  if (!BeginWorkerThread(ThreadListenForConnections, nullptr)) {
    WriteDebugLog("main", "Error starting thread");
    return 255;
  }
  if (g_Gateway.sslAvailable && g_Gateway.serverCertificate) {
    StartThread(ThreadListenForSSLConnections, nullptr);
  }
  StartThread(ThreadListenForInboundConnections, nullptr);
  const bool smppBound = BindSmppLibrary() != nullptr;
  if (smppBound) StartThread(ThreadListenForSMPPConnections, nullptr);
  if (smppBound && g_Gateway.sslAvailable) StartThread(ThreadListenForSSLSMPPConnections, nullptr);
  StartThread(ThreadFlushCounters, nullptr);
  if (GatewayOptionsSnapshot()->useQCache) {
    StartThread(ThreadProcessQCache, nullptr);
    while (!QueueCacheFirstListingDone() && GetShutdownFlag() == 0) Sleep(100);
  }

  // Give the web listeners up to 2 s to open their ports, then say which are open. The wait
  // ends as soon as they are open, so a normal start is not held up.
  const bool sslListener = g_Gateway.sslAvailable && g_Gateway.serverCertificate;
  for (int waited = 0; waited < 2000 && GetShutdownFlag() == 0; waited += 20) {
    if (g_Gateway.web.socket.load() >= 0 && (!sslListener || g_Gateway.webSSL.socket.load() >= 0)) {
      break;
    }
    Sleep(20);
  }
  std::string started = std::string(kGatewayBanner) + " service started.";
  char line[200];
  if (g_Gateway.web.socket.load() >= 0) {
    WriteDebugLogF("main", "%s Web server started on port number %u", kGatewayBanner,
                   g_Gateway.web.port.load());
    snprintf(line, sizeof(line), "  Using web port %u.", g_Gateway.web.port.load());
    started += line;
  } else {
    // Its listener says so in the event log once the port opens.
    snprintf(line, sizeof(line), "  Web port %u not open yet.", g_Gateway.web.port.load());
    started += line;
  }
  if (g_Gateway.webSSL.socket.load() >= 0) {
    WriteDebugLogF("main", "SSL Web server started on port number %u", g_Gateway.webSSL.port.load());
    snprintf(line, sizeof(line), "  Using web SSL port %u.", g_Gateway.webSSL.port.load());
    started += line;
  }
  if (g_Gateway.smpp.socket.load() >= 0) {
    WriteDebugLogF("main", "SMPP server started on port number %u", g_Gateway.smpp.port.load());
    snprintf(line, sizeof(line), "  Using SMPP port %u.", g_Gateway.smpp.port.load());
    started += line;
  }
  if (g_Gateway.smppSSL.socket.load() >= 0) {
    WriteDebugLogF("main", "SSL SMPP server started on port number %u",
                   g_Gateway.smppSSL.port.load());
    snprintf(line, sizeof(line), "  Using SMPP SSL port %u.", g_Gateway.smppSSL.port.load());
    started += line;
  }
  ReportEvent(kEventInformation, started.c_str());
  WarnWhenSharedDataHasNoPrefix();
  ReportGatewaySettingsMistakes();
  PrintStartLine();

  // Second group.
  if (ReadGatewaySetting(kEnableLocalRoutingThreadSetting).Yes() || GatewayOptionsSnapshot()->sdkLinkEnabled) {
    StartThread(ThreadProcessModem, nullptr);
  }
  g_Gateway.udpNotificationSocket = StartWAPPushUDPListener(kWAPPushUDPPort);
  StartInboundThreads(StartThread);
  SetInboundMMSThreadStarter(StartThread);
  StartThread(ThreadProcessInboundMMS, nullptr);
  StartThread(ThreadScanAlerts, ModeArgument(1));
  for (int i = 0; i < 3; ++i) StartThread(ThreadProcessBulkQ, ModeArgument(1));
  StartThread(ThreadProcessDelayQ, ModeArgument(1));
  StartThread(ThreadProcessUserQLimits, nullptr);
  StartThread(ThreadProcess2WayMMS, nullptr);

  // Connection seats and the restart trigger's start value.
  StartSMSCThreads(true);
  RememberRestartTrigger();
  return 0;
}
