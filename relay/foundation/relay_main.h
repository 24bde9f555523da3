// The relay program: process set-up, start-up, the supervision loop and shutdown.
#pragma once

#include <atomic>
#include <mutex>
#include <cstdint>
#include <cstdio>
#include <string>

// The whole program; the exit status (0 after an orderly shutdown, 255 when start-up fails,
// 2 for arguments it does not understand).
int OrlixMain(int argc, char** argv);

struct RelayCommandLine {
  bool run = true;
  int exitStatus = 0;
};
// "--help" prints the usage on out; another argument prints it on err with status 2.
RelayCommandLine ObeyRelayCommandLine(int argc, char** argv, FILE* out, FILE* err);

// Start-up before the threads (settings files, stop signals, status block, settings,
// modules). 0 to go on, else the exit status.
int StartRelay();
// The threads of the start table, the start line, the restart trigger's start value.
int StartRelayThreads();
// The once-a-second loop; returns when the stop flag or byte 0 of the status block is set.
void RunRelayMainLoop();
// Stops and releases everything in order; prints "Shutdown complete!" on standard error.
void ShutdownRelay();

// True once a stop was asked for: the stop flag or byte 0 of the status block.
bool RelayStopRequested();
// Waits seconds + 1 in one-second steps; returns at once when a stop is asked for.
void SleepWithShutdownCheck(unsigned seconds);

// Reloads the shared options of TOLLAN.INI, then the relay's own (whose debug switches are
// the ones the relay's log follows).
void ReloadRelaySettings();
// The files and the data folder the relay runs on.
const std::string& RelayIniPath();

// Set at start: the SSL library is bound and initialised; and it has a server certificate.
bool RelaySslUsable();
bool RelayServerSsl();

// The listening sockets of the web, SSL web, SMTP, POP3 and dynamic web listeners (-1 while
// closed) and the ports the first three opened (0 while closed). Each listener owns its
// socket: it publishes it when it listens and takes it back before it closes it; shutdown
// only wakes it (shutdown(2), never close) so a descriptor is never closed twice.
struct RelayListeners {
  std::atomic<uint16_t> web{0};
  std::atomic<uint16_t> sslWeb{0};
  std::atomic<uint16_t> smtp{0};
  std::atomic<int> webSocket{-1};
  std::atomic<int> sslWebSocket{-1};
  std::atomic<int> smtpSocket{-1};
  std::atomic<int> pop3Socket{-1};
  std::atomic<int> dynamicWebSocket{-1};
};
// The listener threads the web and mail subsystems give the start table; an unset one
// waits for the stop. Installed before OrlixMain.
struct RelayListenerThreads {
  void (*web)(void*) = nullptr;
  void (*sslWeb)(void*) = nullptr;
  void (*smtp)(void*) = nullptr;
  void (*pop3)(void*) = nullptr;
};
void InstallRelayListenerThreads(const RelayListenerThreads& threads);
// The body of the thread that starts the VASP queue workers. Installed before OrlixMain.
void InstallVaspQueueStarter(void (*starter)(void*));
// The body of each inbound mail queue thread. Installed before OrlixMain.
void InstallSmtpInQueueThread(void (*thread)(void*));
// The bodies of the outbound mail thread and of the MM4 acknowledgement workers; an unset one
// waits for the stop. Installed before OrlixMain.
void InstallMailOutThreads(void (*smtpOut)(void*), void (*mm4Ack)(void*));
// The body of each mailbox download thread (argument 1: SMS mailbox, 2: MMS mailbox).
// Installed before OrlixMain.
void InstallMailboxDownloadThread(void (*thread)(void*));
// Held while a listener publishes or closes its socket and while shutdown wakes them.
std::mutex& RelayListenerLock();
// Wakes the listeners that are open, in the order web, SSL web, SMTP, POP3, dynamic web.
void WakeRelayListeners();
RelayListeners& RelayListenerPorts();
// "SarvoSMS ORLIX v2015.02.12 service started." and "  Using web port %u." (then SSL web,
// SMTP) for each listener whose port is open now.
std::string RelayStartedLine();

// The number of relay users, counted at start and each minute.
int RelayUserCount();
void RefreshRelayUserCount();
