// The PHP interpreter pool and the FastCGI exchange.
//
// Subtle: a slot's socket and process are touched only by the holder of its reservation,
// except at shutdown, which stops every interpreter whether or not its slot is in use (the
// request then fails and answers 500). Interpreters are started without a wait and handed to
// the process reaper, so stopping one is a SIGTERM and no zombie is left.
#include "gateway/web/php/php_workers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <semaphore>
#include <thread>

#include "foundation/base/debug_log.h"
#include "foundation/base/hex_dump.h"
#include "foundation/base/settings_source.h"
#include "foundation/base/thread_table.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/wire/http_wire.h"
#include "gateway/web/php/fastcgi_records.h"
#include "gateway/web/page_settings.h"
#include "gateway/web/php/php_cgi.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/process/process.h"

extern char** environ;

namespace {

constexpr uint32_t kProbeWaitMs = 60000;
constexpr size_t kProbeOutputLength = 2048;
constexpr int64_t kReserveRoundsMs = 5000;
constexpr int64_t kConnectWaitMs = 5000;
constexpr uint32_t kConnectPauseMs = 10;
constexpr int64_t kRecordWaitMs = 35000;
constexpr unsigned kRestartMargin = 5;
constexpr unsigned kDefaultMaxRequests = 50000;
constexpr unsigned kLeastMaxRequests = 500;
constexpr int kTerminateGraceMs = 2000;

struct Slot {
  std::binary_semaphore reservation{1};
  std::atomic<int> socket{-1};
  std::atomic<pid_t> pid{-1};
  std::atomic<int> process{-1};  // pidfd of the interpreter: signals never reach a reused pid
  uint16_t requestId = 0;
  unsigned maxRequests = kDefaultMaxRequests;
  std::atomic<unsigned> requestCount{0};
  std::atomic<int64_t> lastUse{0};  // seconds; 0 before the first reservation
};

struct Pool {
  std::mutex lock;  // set-up and shutdown
  std::atomic<bool> initialised{false};
  std::string interpreter;
  std::atomic<bool> fastCgi{false};
  std::atomic<bool> debug{false};
  std::atomic<int> maxThreads{0};
  Slot slots[kMaxPhpWorkers];
};

Pool& ThePool() {
  static Pool pool;
  return pool;
}

bool IsProgram(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0 && !IsDirectory(path); }

std::string InFolder(std::string folder, const char* name) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + name;
}

std::string FindInterpreter() {
  const std::string configured = ToForwardSlashes(ReadGatewaySetting(kPhpCgiExeSetting).text);
  if (IsProgram(configured)) return configured;
  if (const char* phprc = getenv("PHPRC"); phprc != nullptr && *phprc != '\0') {
    const std::string path = InFolder(phprc, "php-cgi");
    if (IsProgram(path)) return path;
  }
  if (const char* path = getenv("PATH"); path != nullptr) {
    std::string_view folders(path);
    while (!folders.empty()) {
      const size_t colon = folders.find(':');
      std::string_view folder = folders.substr(0, colon);
      folders = colon == std::string_view::npos ? "" : folders.substr(colon + 1);
      while (!folder.empty() && folder.front() == ' ') folder.remove_prefix(1);
      if (folder.empty()) continue;
      const std::string candidate = InFolder(std::string(folder), "php-cgi");
      if (IsProgram(candidate)) return candidate;
    }
  }
  return "";
}

// Runs "<interpreter> -v" and looks for "fcgi" in what it prints.
bool ProbeFastCgi(const std::string& interpreter) {
  UniqueFd output = OpenPhpScratchFile();
  if (!output.Valid()) return false;
  ProgramStart start;
  start.argv = {interpreter, "-v"};
  start.outputFd = output.Get();
  if (RunProgram(start, kProbeWaitMs).end == ProgramEnd::kNotStarted) return false;
  char text[kProbeOutputLength + 1] = {};
  const ssize_t length = pread(output.Get(), text, kProbeOutputLength, 0);
  return length > 0 && strstr(text, "fcgi") != nullptr;
}

void CloseSocket(Slot& slot) {
  const int socket = slot.socket.exchange(-1);
  if (socket >= 0) close(socket);
}

void SignalProcess(int process, int signalNumber) { syscall(SYS_pidfd_send_signal, process, signalNumber, nullptr, 0); }

// SIGTERM, and SIGKILL when the interpreter has not ended after a short grace; the process
// reaper collects it either way.
void TerminateProcess(Slot& slot) {
  slot.pid.exchange(-1);
  const int process = slot.process.exchange(-1);
  if (process < 0) return;
  SignalProcess(process, SIGTERM);
  pollfd ended{process, POLLIN, 0};
  if (poll(&ended, 1, 0) > 0) {
    close(process);
    return;
  }
  try {
    std::thread([process] {
      // In slices, so a stop of the program cuts the grace short.
      bool gone = false;
      for (int waited = 0; !gone && waited < kTerminateGraceMs && !SleepStopRequested(); waited += 100) {
        pollfd entry{process, POLLIN, 0};
        gone = poll(&entry, 1, 100) > 0;
      }
      if (!gone) SignalProcess(process, SIGKILL);
      close(process);
    }).detach();
  } catch (const std::system_error&) {
    SignalProcess(process, SIGKILL);
    close(process);
  }
}

void StopSlot(Slot& slot) {
  CloseSocket(slot);
  TerminateProcess(slot);
}

// A free port of 127.0.0.1, or 0.
unsigned FindDynamicPort() {
  UniqueFd probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.Valid()) {
    WriteDebugLog("InitPHPWorker", "Cannot open dynamic port");
    return 0;
  }
  SetTCPNoDelay(probe.Get());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    WriteDebugLog("InitPHPWorker", "Cannot bind to dynamic port");
    return 0;
  }
  if (listen(probe.Get(), 100) != 0) {
    WriteDebugLog("InitPHPWorker", "Cannot listen to dynamic port");
    return 0;
  }
  socklen_t length = sizeof address;
  if (getsockname(probe.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

unsigned ConfiguredMaxRequests() {
  const unsigned configured = static_cast<unsigned>(ReadGatewaySetting(kPhpMaxRequestsSetting).number);
  if (configured == 0) return kDefaultMaxRequests;
  return configured < kLeastMaxRequests ? kLeastMaxRequests : configured;
}

// Connects to the interpreter's port, trying every 10 ms for 5 s; -1 when it never answers.
int ConnectToInterpreter(unsigned port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  Sleep(kConnectPauseMs);
  const int64_t deadline = MonotonicMs() + kConnectWaitMs;
  for (;;) {
    UniqueFd connection(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.Valid()) {
      WriteDebugLog("InitPHPWorker", "Socket error connecting to PHP FastCGI Server");
      return -1;
    }
    SetTCPNoDelay(connection.Get());
    if (connect(connection.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      return connection.Release();
    }
    if (MonotonicMs() >= deadline || SleepStopRequested()) return -1;
    Sleep(kConnectPauseMs);
  }
}

void DumpRecord(const char* what, const void* bytes, size_t length) {
  if (!ThePool().debug.load()) return;
  WriteDebugLogF("FASTCGI", "%s record of %zu octets", what, length);
  DebugLogHexDump("FASTCGI", bytes, length);
}

bool SendRecords(int socket, const std::string& records) {
  size_t sent = 0;
  while (sent < records.size()) {
    const ssize_t n = send(socket, records.data() + sent, records.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      WriteDebugLogF("FASTCGI", "FASTCGI Debug:  send failed, error %d", errno);
      return false;
    }
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Sends each record (dumped one by one when debugging).
bool SendRecordList(int socket, const std::vector<std::string>& records) {
  for (const std::string& block : records) {
    // A block may hold several records (the parameters): each is dumped on its own.
    for (size_t at = 0; ThePool().debug.load() && at + kFcgiHeaderLength <= block.size();) {
      const FastCgiHeader header = ParseFastCgiHeader(reinterpret_cast<const unsigned char*>(block.data() + at));
      const size_t length = std::min(block.size() - at,
                                     kFcgiHeaderLength + header.contentLength + header.paddingLength);
      DumpRecord("Sent", block.data() + at, length);
      at += length;
    }
    if (!SendRecords(socket, block)) return false;
  }
  return true;
}

// Waits until the socket has data, at most 35 s; false (logged) on error or timeout.
bool WaitForData(int socket) {
  const int64_t deadline = MonotonicMs() + kRecordWaitMs;
  for (;;) {
    pollfd entry{socket, POLLIN, 0};
    const int64_t left = deadline - MonotonicMs();
    const int ready = poll(&entry, 1, static_cast<int>(left < 1000 ? (left > 0 ? left : 0) : 1000));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) {
      WriteDebugLogF("FASTCGI", "FASTCGI Debug:  select failed, WSAGetLastError reports %lu",
                     static_cast<unsigned long>(errno));
      return false;
    }
    if (MonotonicMs() >= deadline || SleepStopRequested()) {
      WriteDebugLog("FASTCGI", "FASTCGI Debug:  timeout receiving data");
      return false;
    }
  }
}

// Reads exactly length octets (a record header split across segments is normal).
bool ReadExactly(int socket, unsigned char* buffer, size_t length) {
  size_t got = 0;
  while (got < length) {
    if (!WaitForData(socket)) return false;
    const ssize_t n = recv(socket, buffer + got, length - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      WriteDebugLogF("FASTCGI", "FASTCGI Debug:  recv failed, WSAGetLastError reports %lu",
                     static_cast<unsigned long>(errno));
      return false;
    }
    if (n == 0) {
      WriteDebugLog("FASTCGI", "FASTCGI Debug:  recv failed, not enough data");
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// Reads records up to FCGI_END_REQUEST, the FCGI_STDOUT contents into output.
bool ReadAnswer(int socket, std::string* output) {
  const uint64_t cap = GetHttpMaxBodySize();
  std::vector<unsigned char> content;
  for (;;) {
    unsigned char head[kFcgiHeaderLength];
    if (!ReadExactly(socket, head, sizeof head)) return false;
    const FastCgiHeader header = ParseFastCgiHeader(head);
    const size_t length = static_cast<size_t>(header.contentLength) + header.paddingLength;
    if (length >= 65537) {
      WriteDebugLog("FASTCGI", "FASTCGI Debug:  recv failed, packet size exceeds max length");
      return false;
    }
    content.resize(length);
    if (length > 0 && !ReadExactly(socket, content.data(), length)) return false;
    if (ThePool().debug.load()) {
      std::string record(reinterpret_cast<const char*>(head), sizeof head);
      record.append(reinterpret_cast<const char*>(content.data()), length);
      DumpRecord("Received", record.data(), record.size());
    }
    if (header.type == kFcgiEndRequest) {
      WriteDebugLog("FASTCGI", "Got FCGI_END_REQUEST");
      return true;
    }
    if (header.type != kFcgiStdout) continue;
    if (output->size() + header.contentLength > cap) {
      WriteDebugLog("FASTCGI", "FASTCGI Debug:  recv failed, packet size exceeds max length");
      return false;
    }
    output->append(reinterpret_cast<const char*>(content.data()), header.contentLength);
  }
}

// The slot is done with: kept while it has requests left, else restarted by a thread of its
// own that releases it.
void ReleaseSlot(int slot) {
  Slot& worker = ThePool().slots[slot];
  if (worker.requestCount.load() + kRestartMargin < worker.maxRequests) {
    worker.reservation.release();
    return;
  }
  try {
    std::thread(ThreadInitPHPWorker, slot).detach();
  } catch (const std::system_error&) {
    ThreadInitPHPWorker(slot);
  }
}

}  // namespace

bool InitPHP() {
  Pool& pool = ThePool();
  if (pool.initialised.load()) return !pool.interpreter.empty();
  std::lock_guard<std::mutex> hold(pool.lock);
  if (pool.initialised.load()) return !pool.interpreter.empty();
  pool.interpreter = FindInterpreter();
  if (pool.interpreter.empty()) {
    WriteDebugLog("InitPHP", "PHP support not loaded, php-cgi was not found");
  } else {
    WriteDebugLogF("InitPHP", "PHP support is loaded: %s", pool.interpreter.c_str());
    if (ReadGatewaySetting(kPhpFastCgiEnableSetting).Yes() && ProbeFastCgi(pool.interpreter)) {
      WriteDebugLog("InitPHP", "PHP module supports FastCGI");
      for (Slot& slot : pool.slots) StopSlot(slot);
      pool.debug = ReadGatewaySetting(kPhpFastCgiDebugSetting).Yes();
      pool.fastCgi = true;
    }
  }
  pool.initialised = true;
  return !pool.interpreter.empty();
}

std::string PhpInterpreterPath() { return ThePool().initialised.load() ? ThePool().interpreter : ""; }

bool PhpFastCgiEnabled() { return ThePool().fastCgi.load(); }

int AcquirePHPWorker() {
  Pool& pool = ThePool();
  int maxThreads = static_cast<int>(ReadGatewaySetting(kPhpMaxThreadsSetting).number);
  if (maxThreads > kMaxPhpWorkers) maxThreads = kMaxPhpWorkers;
  pool.maxThreads = maxThreads;
  const int64_t deadline = MonotonicMs() + kReserveRoundsMs;
  for (;;) {
    for (int i = 0; i < maxThreads; ++i) {
      Slot& slot = pool.slots[i];
      if (!slot.reservation.try_acquire()) continue;
      ++slot.requestCount;
      slot.lastUse = static_cast<int64_t>(CurrentPosixTime());
      return i;
    }
    if (MonotonicMs() >= deadline) return -1;
    if (!Sleep(1)) return -1;
  }
}

bool InitPHPWorker(int slot) {
  Pool& pool = ThePool();
  if (pool.interpreter.empty() || !pool.fastCgi.load()) return false;
  Slot& worker = pool.slots[slot];
  StopSlot(worker);
  worker.requestId = 0;
  worker.lastUse = static_cast<int64_t>(CurrentPosixTime());

  const unsigned port = FindDynamicPort();
  if (port != 0) WriteDebugLogF("InitPHPWorker", "PHP FastCGI Support will attempt to use 127.0.0.1:%u", port);
  worker.maxRequests = ConfiguredMaxRequests();
  worker.requestCount = 0;

  ProgramStart start;
  start.argv = {pool.interpreter, "-b", "127.0.0.1:" + std::to_string(port)};
  ProgramPlace place;
  place.environment.push_back("PHP_FCGI_MAX_REQUESTS=" + std::to_string(worker.maxRequests));
  for (char** variable = environ; variable != nullptr && *variable != nullptr; ++variable) {
    if (strncmp(*variable, "PHP_FCGI_MAX_REQUESTS=", 22) != 0) place.environment.emplace_back(*variable);
  }
  const ProgramResult started = RunProgram(start, 0, place);
  if (started.end == ProgramEnd::kNotStarted) {
    pool.fastCgi = false;
    WriteDebugLogF("InitPHPWorker", "Error starting PHP FastCGI Server (error %d)", started.error);
    return false;
  }
  worker.process = static_cast<int>(syscall(SYS_pidfd_open, started.pid, 0));
  worker.pid = started.pid;
  const int connection = port == 0 ? -1 : ConnectToInterpreter(port);
  if (connection < 0) {
    TerminateProcess(worker);
    WriteDebugLog("InitPHPWorker", "Error connecting to PHP FastCGI Server");
    return false;
  }
  worker.socket = connection;
  WriteDebugLogF("InitPHPWorker", "PHP FastCGI Support initialised on 127.0.0.1:%u", port);
  return true;
}

void ThreadInitPHPWorker(int slot) {
  AssignThreadNumber("ThreadInitPHPWorker");
  InitPHPWorker(slot);
  ThePool().slots[slot].reservation.release();
  ReleaseThreadNumber();
}

FastCgiOutcome RunFastCgiRequest(const std::vector<std::string>& environment, std::string_view body,
                                 std::string* output) {
  if (!PhpFastCgiEnabled()) return FastCgiOutcome::kNotHanded;
  const int slot = AcquirePHPWorker();
  if (slot < 0) {
    WriteDebugLog("ProcessPHPRequest", "FastCGI Request Failed: no interpreter free");
    return FastCgiOutcome::kNotHanded;
  }
  Slot& worker = ThePool().slots[slot];
  const bool reset = worker.socket.load() >= 0 && !IsSocketConnected(worker.socket.load());
  if (reset) WriteDebugLog("ProcessPHPRequest", "FastCGI Connection Reset");
  // A fresh interpreter counts this request as its first.
  if ((worker.socket.load() < 0 || reset) && InitPHPWorker(slot)) worker.requestCount = 1;
  const int socket = worker.socket.load();
  if (socket < 0) {
    WriteDebugLog("ProcessPHPRequest", "FastCGI Connection Failed");
    worker.reservation.release();
    return FastCgiOutcome::kNotHanded;
  }
  if (++worker.requestId == 0) worker.requestId = 1;
  const uint16_t id = worker.requestId;

  std::vector<std::string> records = {FastCgiBeginRequest(id), FastCgiParams(id, environment)};
  for (std::string& record : FastCgiStdinRecords(id, body)) records.push_back(std::move(record));
  if (!SendRecordList(socket, records)) {
    WriteDebugLog("ProcessPHPRequest", "FastCGI Request Failed");
    StopSlot(worker);
    worker.reservation.release();
    return FastCgiOutcome::kNotHanded;
  }
  if (!SendRecordList(socket, {FastCgiRecord(kFcgiStdin, id, "")}) || !ReadAnswer(socket, output)) {
    WriteDebugLog("ProcessPHPRequest", "FastCGI Request Failed");
    StopSlot(worker);  // the connection's state is unknown: the next request starts afresh
    worker.reservation.release();
    return FastCgiOutcome::kFailed;
  }
  ReleaseSlot(slot);
  return FastCgiOutcome::kServed;
}

void ReapIdlePHPWorkers() {
  Pool& pool = ThePool();
  if (!pool.fastCgi.load()) return;
  const int64_t timeout = ReadGatewaySetting(kPhpProcessIdleTimeoutSetting).number;
  if (timeout == 0) return;
  const int64_t now = static_cast<int64_t>(CurrentPosixTime());
  const int maxThreads = pool.maxThreads.load();
  for (int i = 0; i < maxThreads && i < kMaxPhpWorkers; ++i) {
    Slot& slot = pool.slots[i];
    const int64_t lastUse = slot.lastUse.load();
    if (lastUse == 0 || now - lastUse <= timeout * 60) continue;
    if (!slot.reservation.try_acquire()) continue;
    if (now - slot.lastUse.load() > timeout * 60 && (slot.socket.load() >= 0 || slot.pid.load() > 0)) {
      WriteDebugLogF("ReapIdlePHPWorkers", "Stopping idle PHP interpreter %d", i);
      StopSlot(slot);
    }
    slot.reservation.release();
  }
}

void ShutdownPHPWorkers() {
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  if (!pool.initialised.load() || !pool.fastCgi.load()) return;
  pool.fastCgi = false;
  for (Slot& slot : pool.slots) StopSlot(slot);
}

void ResetPhpWorkersForTest() {
  ShutdownPHPWorkers();
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  for (Slot& slot : pool.slots) {
    StopSlot(slot);
    slot.requestCount = 0;
    slot.lastUse = 0;
    slot.requestId = 0;
  }
  pool.interpreter.clear();
  pool.fastCgi = false;
  pool.initialised = false;
}

unsigned PhpWorkerRequestCountForTest(int slot) { return ThePool().slots[slot].requestCount.load(); }

int PhpWorkerProcessForTest(int slot) { return ThePool().slots[slot].pid.load(); }
