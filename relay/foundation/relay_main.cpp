// The relay program: start-up in a fixed order, the threads of one start table, the
// once-a-second supervision loop and the shutdown in order.
//
// Subtle: a second instance must leave every file of the running one alone, so nothing but
// the (already existing) settings files is touched before the status block is claimed; the
// block's liveness lock, not its name, says whether a relay runs, so a block left by a
// crashed relay does not stop the next start.
#include "relay/foundation/relay_main.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <string>

#include "foundation/accounting/statistics.h"
#include "foundation/base/crash_filter.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/base/thread_table.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/http_settings.h"
#include "foundation/log/activity_logs.h"
#include "foundation/log/event_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/product_banner.h"
#include "foundation/state/stop_signals.h"
#include "foundation/state/thread_frame.h"
#include "platform/clock/clock.h"
#include "platform/clock/clock_shift.h"
#include "platform/files/files.h"
#include "platform/orlixdll/orlix_users.h"
#include "platform/ini/ini.h"
#include "platform/quillon/program_files.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/shm/shared_block.h"
#include "platform/thread/thread.h"
#include "relay/foundation/relay_jobs.h"
#include "relay/foundation/relay_alerts.h"
#include "foundation/settings/store/store_server_settings.h"
#include "relay/foundation/relay_settings.h"
#include "relay/foundation/relay_upkeep.h"
#include "relay/foundation/service_threads.h"

namespace {

constexpr int kUsageStatus = 2;
constexpr int kStartFailed = 255;
constexpr uint32_t kReloadWaitMs = 6000;
constexpr uint32_t kListenerGraceMs = 2000;

constexpr char kUsage[] =
    "Usage: orlix\n"
    "         Runs the MMS relay in the foreground until SIGTERM or Ctrl+C. Data folder:\n"
    "         $SARVO_DATA_DIR, else ./data (settings in ORLIX.INI there, shared keys in\n"
    "         TOLLAN.INI).\n"
    "       orlix --program-files\n"
    "         Lists the files the relay needs beside itself (page templates, conversion\n"
    "         programs, Diameter templates) and whether each was found; status 1 when one is\n"
    "         missing.\n"
    "       orlix --help\n"
    "         Prints this text.\n";

struct RelayProcess {
  std::string orlixIni;
  std::string tollanIni;
  std::string restartTriggerStart;
  SharedBlock block;
  bool sslAvailable = false;
  bool serverCertificate = false;
  bool wapPpgConfigured = false;
  std::atomic<int> userCount{0};
};
RelayProcess g_relay;

// ---- Threads ----------------------------------------------------------------------------

// A thread whose work a later subsystem gives it: it runs in the thread frame and waits for
// the stop request.
void RunUntilStopped(const char* name) {
  ThreadFrame frame(name);
  WriteDebugLog(name, "Thread started");
  while (!RelayStopRequested()) Sleep(1000);
  WriteDebugLog(name, "Thread ended");
}

// One-shot threads of the user database, started before the listeners: the store brings its
// data up to date, and the files of the older flat layout move into the account folders.
void ORLIXMigrateUserDBThread(void*) {
  ThreadFrame frame("ORLIXMigrateUserDBThread");
  WriteDebugLog("ORLIXMigrateUserDBThread", "Thread started");
  if (ORLIXMigrateUserDB() == 0) WriteDebugLog("ORLIXMigrateUserDBThread", "The user database cannot be opened");
  WriteDebugLog("ORLIXMigrateUserDBThread", "Thread ended");
}

void MoveORLIXUsersFiles(void*) {
  ThreadFrame frame("MoveORLIXUsersFiles");
  WriteDebugLog("MoveORLIXUsersFiles", "Thread started");
  MoveOldLayoutUserFiles();
  WriteDebugLog("MoveORLIXUsersFiles", "Thread ended");
}

// Threads the status block describes (bytes 1/2 web, 5/6 SMTP) set their bytes and their
// port in RelayListenerPorts when their listening socket opens; until the listeners land,
// none is open and none is reported.
RelayListenerThreads g_listenerThreads;

void ListenerOrWait(void (*body)(void*), const char* name) {
  if (body != nullptr) {
    body(nullptr);
  } else {
    RunUntilStopped(name);
  }
}

void ThreadListenForRelayConnections(void*) { ListenerOrWait(g_listenerThreads.web, "ThreadListenForRelayConnections"); }
void ThreadListenForRelaySSLConnections(void*) {
  ListenerOrWait(g_listenerThreads.sslWeb, "ThreadListenForRelaySSLConnections");
}
void ThreadListenSMTPIn(void*) { ListenerOrWait(g_listenerThreads.smtp, "ThreadListenSMTPIn"); }
void ThreadListenPOP3In(void*) { ListenerOrWait(g_listenerThreads.pop3, "ThreadListenPOP3In"); }
void (*g_smtpOutThread)(void*) = nullptr;
void (*g_mm4AckThread)(void*) = nullptr;
void ThreadRouteSMTPOut(void*) { ListenerOrWait(g_smtpOutThread, "ThreadRouteSMTPOut"); }
void ThreadRouteORLIXAck(void*) { ListenerOrWait(g_mm4AckThread, "ThreadRouteORLIXAck"); }
// The inbound mail queue thread, installed by the program; without one the thread waits for
// the stop.
void (*g_smtpInQueueThread)(void*) = nullptr;
void ThreadRouteSMTPIn(void*) { ListenerOrWait(g_smtpInQueueThread, "ThreadRouteSMTPIn"); }
// The starter of the VASP queue workers, installed by the program; without one the thread
// waits for the stop.
void (*g_vaspQueueStarter)(void*) = nullptr;
void ThreadStartVASPQ(void*) { ListenerOrWait(g_vaspQueueStarter, "ThreadStartVASPQ"); }
// Argument 1: the SMS mailbox, 2: the MMS mailbox. The body is installed by the program;
// without one the thread waits for the stop.
void (*g_mailboxDownloadThread)(void*) = nullptr;
void ThreadProcessEMailDownload(void* kind) {
  if (g_mailboxDownloadThread != nullptr) {
    g_mailboxDownloadThread(kind);
  } else {
    RunUntilStopped("ThreadProcessEMailDownload");
  }
}

unsigned One() { return 1; }
unsigned MM4AckThreads() { return 1 + RelaySettings()->mm4AckThreadCount; }
unsigned SMTPInThreads() { return RelaySettings()->smtpInThreadCount; }
unsigned PPGThreads() { return g_relay.wapPpgConfigured ? 1 : 0; }

struct StartEntry {
  void (*body)(void*);
  unsigned (*count)();
  uintptr_t argument;
  bool listener;  // started before the start line
};

// The start order; the listeners come first so the start line can name their ports.
const StartEntry kStartTable[] = {
    {ThreadListenForRelayConnections, One, 0, true},
    {ThreadListenForRelaySSLConnections, One, 0, true},
    {ThreadListenSMTPIn, One, 0, true},
    {ThreadListenPOP3In, One, 0, false},
    {ThreadRouteSMTPOut, One, 0, false},
    {ThreadRouteORLIXAck, MM4AckThreads, 0, false},
    {ThreadRouteSMTPIn, SMTPInThreads, 0, false},
    {ThreadProcessPPGQ, PPGThreads, 0, false},
    {ThreadStartVASPQ, One, 0, false},
    {ThreadProcessIPNotifyQ, One, 0, false},
    {ThreadProcessFanOutQ, One, 0, false},
    {ThreadRecombineSARMessages, One, 0, false},
    {ThreadSqlYield, One, 0, false},
    {ThreadProcessEMailDownload, One, 1, false},
    {ThreadProcessEMailDownload, One, 2, false},
};

bool StartEntries(bool listeners) {
  for (const StartEntry& entry : kStartTable) {
    if (entry.listener != listeners) continue;
    for (unsigned i = entry.count(); i > 0; --i) {
      if (!BeginWorkerThread(entry.body, reinterpret_cast<void*>(entry.argument))) {
        WriteDebugLog("main", "Error starting thread");
        return false;
      }
    }
  }
  return true;
}

// ---- Start-up steps ------------------------------------------------------------------------

void EnsureSettingsFile(const std::string& path) {
  SharedFile file;
  if (CreateNewFile(path, &file) == FileStatus::kOk) file.Close();
}

int ClaimRelayBlock() {
  switch (g_relay.block.Claim("SARVO_ORLIX_ShMem", ProgramDataDirectory())) {
    case SharedBlockClaim::kClaimed:
      g_Gateway.sharedBlock = g_relay.block.Data();
      return 0;
    case SharedBlockClaim::kAlreadyActive:
      fprintf(stderr, "%s is already active on this workstation.\n", kRelayBanner);
      return kStartFailed;
    case SharedBlockClaim::kCreateFailed:
      fprintf(stderr, "Error %lu creating shared memory area!\n", static_cast<unsigned long>(g_relay.block.LastError()));
      return kStartFailed;
    case SharedBlockClaim::kMapFailed:
      fprintf(stderr, "Error %lu opening shared memory area!\n", static_cast<unsigned long>(g_relay.block.LastError()));
      return kStartFailed;
  }
  return kStartFailed;
}

void DeleteWebPortDynamic() { IniWriteString(g_relay.orlixIni, "ORLIX", "WebPortDynamic", nullptr); }

// The user records: opened once before any thread needs them, kept in memory when
// "CacheUserDB" says so (in this program and in the SQL bridge, which both read the file).
void OpenUserDatabase() {
  unsigned char scratch[kOrlixUserRecordSize];
  ORLIXFindUserRecord("TestEntry", scratch);
  BeginWorkerThread(MoveORLIXUsersFiles, nullptr);
  BeginWorkerThread(ORLIXMigrateUserDBThread, nullptr);
  if (RelaySettings()->cacheUserDb) {
    ORLIXEnableCachedUserDB(true);
    if (auto enable = ModuleEntryAs<void (*)(int)>(BoundModule::kVeldra, "sqlORLIXEnableCachedUserDB")) enable(1);
  }
  RefreshRelayUserCount();
}

std::string ReadRestartTrigger() { return ReadGatewaySetting(kConfigurationUpdateTriggerRestartSetting).text; }

}  // namespace

RelayCommandLine ObeyRelayCommandLine(int argc, char** argv, FILE* out, FILE* err) {
  if (argc <= 1) return RelayCommandLine{true, 0};
  const std::string first = argv[1];
  if ((first == "--help" || first == "-h") && argc == 2) {
    fputs(kUsage, out);
    return RelayCommandLine{false, 0};
  }
  if (first == "--program-files" && argc == 2) return RelayCommandLine{false, PrintProgramFiles(kUsedByRelay, out) ? 0 : 1};
  fprintf(err, "orlix: unknown argument \"%s\"\n", first.c_str());
  fputs(kUsage, err);
  return RelayCommandLine{false, kUsageStatus};
}

bool RelayStopRequested() { return GetShutdownFlag() != 0 || GetSharedBlockByte(kShmStopRequest) != 0; }

void SleepWithShutdownCheck(unsigned seconds) {
  for (unsigned i = 0; i <= seconds && !RelayStopRequested(); ++i) Sleep(1000);
}

void ReloadRelaySettings() {
  LoadGatewaySettings();
  LoadServerSettings();
}

const std::string& RelayIniPath() { return g_relay.orlixIni; }

bool RelaySslUsable() { return g_relay.sslAvailable; }

bool RelayServerSsl() { return g_relay.sslAvailable && g_relay.serverCertificate; }

RelayListeners& RelayListenerPorts() {
  static RelayListeners ports;
  return ports;
}

void InstallRelayListenerThreads(const RelayListenerThreads& threads) { g_listenerThreads = threads; }
void InstallVaspQueueStarter(void (*starter)(void*)) { g_vaspQueueStarter = starter; }
void InstallSmtpInQueueThread(void (*thread)(void*)) { g_smtpInQueueThread = thread; }
void InstallMailOutThreads(void (*smtpOut)(void*), void (*mm4Ack)(void*)) {
  g_smtpOutThread = smtpOut;
  g_mm4AckThread = mm4Ack;
}
void InstallMailboxDownloadThread(void (*thread)(void*)) { g_mailboxDownloadThread = thread; }

std::mutex& RelayListenerLock() {
  static std::mutex lock;
  return lock;
}

void WakeRelayListeners() {
  std::lock_guard<std::mutex> hold(RelayListenerLock());
  RelayListeners& ports = RelayListenerPorts();
  for (std::atomic<int>* socket : {&ports.webSocket, &ports.sslWebSocket, &ports.smtpSocket, &ports.pop3Socket,
                                   &ports.dynamicWebSocket}) {
    const int fd = socket->load();
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  }
}

std::string RelayStartedLine() {
  std::string line = std::string(kRelayBanner) + " service started.";
  const RelayListeners& ports = RelayListenerPorts();
  const std::pair<const char*, unsigned> open[] = {
      {"  Using web port %u.", ports.web.load()},
      {"  Using SSL web port %u.", ports.sslWeb.load()},
      {"  Using SMTP port %u.", ports.smtp.load()},
  };
  for (const auto& [format, port] : open) {
    if (port == 0) continue;
    char text[64];
    std::snprintf(text, sizeof(text), format, port);
    line += text;
  }
  return line;
}

int RelayUserCount() { return g_relay.userCount.load(); }

void RefreshRelayUserCount() { g_relay.userCount = ORLIXGetUserCount(); }

int StartRelay() {
  // The start line counts the warnings of this start.
  ResetWrittenEventCounts();
  // The two settings files (created empty, without world access by the umask).
  g_relay.orlixIni = ProgramDataDirectory() + "ORLIX.INI";
  g_relay.tollanIni = ProgramDataDirectory() + "TOLLAN.INI";
  EnsureSettingsFile(g_relay.orlixIni);
  EnsureSettingsFile(g_relay.tollanIni);
  SMSIniSetFilename(g_relay.tollanIni.c_str());
  ORLIXIniSetFilename(g_relay.orlixIni.c_str());

  StartSignalThread();
  ClearThreadTable();

  const int claim = ClaimRelayBlock();
  if (claim != 0) return claim;

  InitStatistics();
  WriteDebugLog("main", BindSqlLibrary() != nullptr ? "SQL bridge bound (libveldra.so)" : "SQL bridge not available");
  ReloadRelaySettings();
  RelayLoadPreferredSenderList();

  if (BindSslLibrary() != nullptr) {
    auto initLib = ModuleEntryAs<int (*)()>(BoundModule::kSekrin, "sslInitLib");
    if (initLib != nullptr && initLib() != 0) {
      g_relay.sslAvailable = true;
      auto certExists = ModuleEntryAs<int (*)()>(BoundModule::kSekrin, "sslServerCertExists");
      g_relay.serverCertificate = certExists != nullptr && certExists() != 0;
    }
  }
  // The foundation's TLS layer (sessions of the web port and of the clients) follows these.
  g_Gateway.sslAvailable = g_relay.sslAvailable;
  g_Gateway.serverCertificate = g_relay.serverCertificate;

  // Files that failed in the VASP queue are not retried across a restart.
  char vaspQueue[kQuillonPathSize] = "";
  LocateVASPQDirectory(vaspQueue);
  if (vaspQueue[0] != '\0') DeleteDirectoryTree((std::string(vaspQueue) + "ERROR").c_str());

  RelayCheckDatabaseIntegrity(GetMMSUsersDir() + kOrlixUserStoreName);
  OpenUserDatabase();
  // A port left by a relay that did not stop cleanly is no longer served.
  DeleteWebPortDynamic();
  return 0;
}

int StartRelayThreads() {
  // The push queue thread runs only when a push proxy gateway was set at start.
  g_relay.wapPpgConfigured = !ReadGatewaySetting(kWapPpgUrlSetting).text.empty();
  // Activity lines reach standard output only on a terminal, from the first request on.
  OpenActivityLog(ConsoleIsTerminal());
  if (!StartEntries(true)) return kStartFailed;
  // The listeners open their ports meanwhile; the start line names only those open.
  Sleep(kListenerGraceMs);
  const std::string started = RelayStartedLine();
  WriteDebugLog("main", started.c_str());
  ReportEventToLog(kEventInformation, started.c_str());
  for (const std::string& mistake : RelaySettingsMistakes(g_relay.orlixIni)) {
    ReportEventToLog(kEventWarning, mistake.c_str());
  }
  // The console line says how many warnings the start wrote: a start with mistakes must not
  // look like a clean one.
  const std::string events = WrittenEventsNote();
  std::printf("%s Data folder %s.%s%s\n", started.c_str(), ProgramDataDirectory().c_str(), events.empty() ? "" : " ",
              events.c_str());
  std::fflush(stdout);

  if (!StartEntries(false)) return kStartFailed;
  StartDiameterThreads();
  g_relay.restartTriggerStart = ReadRestartTrigger();
  return 0;
}

void RunRelayMainLoop() {
  bool firstPass = true;
  uint16_t lastHour = 0;
  uint16_t lastMinute = 0;
  FileTime lastIniWrite = 0;

  while (!RelayStopRequested()) {
    LocalTime now;
    GetLocalTime(&now);
    if (firstPass || now.hour != lastHour) {
      PurgeOldMessageData();
      PurgeOldLogFiles();
      PurgeOldMMSSMSData();
      PurgeOrphanVASPQFiles();
      ShortURLCleanUp();
    }
    if (firstPass || now.minute != lastMinute) {
      // The remembered write time starts at zero, so the first pass always reloads, after
      // the wait that lets an editor finish writing the file.
      FileTime written = 0;
      if (GetFileLastWriteTime(g_relay.orlixIni, &written) && written != lastIniWrite) {
        lastIniWrite = written;
        Sleep(kReloadWaitMs);
        if (RelayStopRequested()) break;
        ReloadRelaySettings();
        StartDiameterThreads();
      }
      RelayLoadPreferredSenderList();
      ExpireDynamicLinks();
      RetryMMSNotifications();
      ConvertUndeliveredMessagesToSMS();
      SendNonDeliveryNotifications();
      RefreshRelayUserCount();
    }
    lastHour = now.hour;
    lastMinute = now.minute;
    firstPass = false;
    FlushStatCounters();

    if (RestartTriggerFired(g_relay.restartTriggerStart, ReadRestartTrigger())) {
      SetShutdownFlag();
      SetSharedBlockByte(kShmStopRequest, 1);
      WriteDebugLog("main", "Restarting for configuration update");
      break;
    }
    Sleep(1000);
  }
}

void ShutdownRelay() {
  SetShutdownFlag();
  WakeRelayListeners();
  // No thread is ever killed: wait for every one, however long it takes.
  while (GetRunningWorkerCount() > 0) Sleep(50);
  RelayFreePreferredSenderList();
  CloseSqlLibrary();
  ORLIXEnableCachedUserDB(false);
  ReportEventToLog(kEventInformation, (std::string(kRelayBanner) + " service stopped.").c_str());
  WriteDebugLog("main", "Shutdown:  Closing log files");
  CloseActivityLog();
  CloseDebugLogFile();
  DrainAccountingKeepAlive();
  DeleteWebPortDynamic();
  g_Gateway.sharedBlock = nullptr;
  g_relay.block.Release(true);
  FlushStatCounters();
  CloseStatCounters();
  // Beside the start line, where the operator (and the service's journal) looks for it.
  fputs("Shutdown complete!\n", stdout);
  fflush(stdout);
}

int OrlixMain(int argc, char** argv) {
  const RelayCommandLine command = ObeyRelayCommandLine(argc, argv, stdout, stderr);
  if (!command.run) return command.exitStatus;
  // Files and folders are not world-readable: settings hold passwords.
  umask(007);
  signal(SIGPIPE, SIG_IGN);
  BlockStopSignals();
  CacheLocalTimeOffset();
  // A test of the built program may run its clock ahead (platform/clock/clock_shift.h).
  if (!InstallClockShiftFromEnvironment()) return 1;
  SetDebugLogName("ORLIXDEBUG");
  InstallDebugLogHooks();
  InstallStoreServerSetting(ReportEventToLog);
  InstallSleepStopCheck();
  InstallCrashHandlers();

  const int startStatus = StartRelay();
  if (startStatus != 0) return startStatus;
  const int threadStatus = StartRelayThreads();
  if (threadStatus == 0) RunRelayMainLoop();
  ShutdownRelay();
  return threadStatus;
}
