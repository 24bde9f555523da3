// The two administration pages that read the most files: the message queue page over
// 100,000 queued files (its last page, so every entry is listed and sorted) beside a plain
// listing of the same folder, and the recent activity page over 14 days of 1 MB logs beside
// a plain read of the same files. bench/run prints each page's time as a ratio to its plain
// counterpart; the absolute goals (3 s and 5 s) are printed, not judged.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/admin/admin_pages.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

constexpr int kQueuedFiles = 100000;
constexpr int kLogDays = 14;
constexpr size_t kLogBytes = 1 << 20;

// One data folder for the whole program, made on first use.
const std::string& DataFolder() {
  static const std::string folder = [] {
    char pattern[] = "/tmp/sarvo-bench-XXXXXX";
    const std::string data = std::string(mkdtemp(pattern)) + "/";
    setenv("SARVO_DATA_DIR", data.c_str(), 1);
    ResetDataDirectoriesForTest();
    std::ofstream(data + "TOLLAN.INI") << "[TOLLAN]\r\nDebug=No\r\n";
    SMSIniSetFilename((data + "TOLLAN.INI").c_str());
    LoadGatewaySettings();
    return data;
  }();
  return folder;
}

void MakeQueue() {
  const std::string folder = DataFolder() + "Q/";
  if (std::filesystem::exists(folder)) return;
  std::filesystem::create_directories(folder);
  char name[32];
  for (int i = 0; i < kQueuedFiles; ++i) {
    snprintf(name, sizeof(name), "%08X.REQ", i);
    std::ofstream(folder + name) << "[SMS]\r\nPhoneNumber=+4477" << i << "\r\nSender=4711\r\nData=queued text\r\n";
  }
}

// Daily SMSOUT logs of the last 14 days, 1 MB each: 20 dated lines an hour, the rest long
// lines of a sending connection's detail, so the page walks all 336 hours.
void MakeLogs() {
  const std::string folder = DataFolder() + "LOGS/";
  if (std::filesystem::exists(folder)) return;
  std::filesystem::create_directories(folder);
  const time_t now = time(nullptr);
  const std::string detail(1500, 'd');
  for (int day = 0; day < kLogDays; ++day) {
    const time_t when = now - day * 86400;
    struct tm local {};
    localtime_r(&when, &local);
    char date[16], name[64];
    strftime(date, sizeof(date), "%Y%m%d", &local);
    snprintf(name, sizeof(name), "SMSOUT-%s.LOG", date);
    std::string text;
    for (int hour = 0; hour < 24; ++hour) {
      for (int line = 0; line < 20; ++line) {
        char stamp[64];
        snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:00,4477%04d,", local.tm_year + 1900,
                 local.tm_mon + 1, local.tm_mday, hour, line, line);
        text += std::string(stamp) + "activity line\r\n" + detail + "\r\n";
      }
    }
    while (text.size() < kLogBytes) text += detail + "\r\n";
    std::ofstream(folder + name) << text.substr(text.size() - kLogBytes);
  }
}

// Runs a page on one end of a socket pair and returns the bytes it sent.
size_t RunPage(void (*page)(const AdminRequest&), std::string request) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  size_t received = 0;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = read(ends[1], buffer, sizeof(buffer))) > 0) received += static_cast<size_t>(n);
  });
  AdminRequest admin;
  admin.socket = ends[0];
  admin.request = request.data();
  admin.headerLength = static_cast<unsigned>(request.size());
  admin.requestLength = admin.headerLength;
  admin.peerAddress = "127.0.0.1";
  page(admin);
  shutdown(ends[0], SHUT_WR);
  reader.join();
  close(ends[0]);
  close(ends[1]);
  return received;
}

void BM_QueuePage100000Files(benchmark::State& state) {
  MakeQueue();
  for (auto _ : state) {
    const size_t bytes = RunPage(ProcessMessageQueueRequest, "GET /ADMIN/Q?TopMsg=99900 HTTP/1.0\r\n\r\n");
    if (bytes < 1000) {
      state.SkipWithError("no queue page (is WEBADMIN beside the program?)");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kQueuedFiles);
}
BENCHMARK(BM_QueuePage100000Files)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The floor under the page: one readdir and stat of every file of the same folder.
void BM_QueueListingPlain100000Files(benchmark::State& state) {
  MakeQueue();
  const std::string folder = DataFolder() + "Q/";
  for (auto _ : state) {
    DIR* dir = opendir(folder.c_str());
    int found = 0;
    struct stat info {};
    while (dirent* entry = readdir(dir)) {
      if (fstatat(dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISREG(info.st_mode)) ++found;
    }
    closedir(dir);
    if (found != kQueuedFiles) state.SkipWithError("files missing");
  }
  state.SetItemsProcessed(state.iterations() * kQueuedFiles);
}
BENCHMARK(BM_QueueListingPlain100000Files)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ActivityPage14DaysOfLogs(benchmark::State& state) {
  MakeLogs();
  for (auto _ : state) {
    if (RunPage(ProcessAdminRequestActivity, "GET /ADMIN/ACTIVITY HTTP/1.0\r\n\r\n") < 10000) {
      state.SkipWithError("no activity page (is WEBADMIN beside the program?)");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kLogDays);
}
BENCHMARK(BM_ActivityPage14DaysOfLogs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The floor under the page: reading the same 14 files whole.
void BM_ActivityLogsPlainRead(benchmark::State& state) {
  MakeLogs();
  const std::string folder = DataFolder() + "LOGS/";
  std::string buffer(kLogBytes, '\0');
  for (auto _ : state) {
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const int fd = open(entry.path().c_str(), O_RDONLY);
      while (read(fd, buffer.data(), buffer.size()) > 0) {
      }
      close(fd);
    }
  }
  state.SetItemsProcessed(state.iterations() * kLogDays);
}
BENCHMARK(BM_ActivityLogsPlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
