// LoadSMSMessage of a typical 1 KiB queue file from the page cache, on the open file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gateway/messaging/file/message_file.h"

namespace {

std::string OneKibMessage() {
  std::string text =
      "[SMS]\r\nPhoneNumber=+15550001234\r\nSender=+15559876543\r\nSubmitUser=alice\r\n"
      "SubmittedBy=HTTP - 127.0.0.1\r\nReceiptRequested=Yes\r\nUserData=ref-0001\r\nData=";
  const std::string words = "The quick brown fox jumps over the lazy dog.\\r\\n";
  while (text.size() < 1024 - 80) text += words;
  text += "\r\n[ErrorDetail]\r\nRetryCount=2\r\nLastRetryTime=20260314103000\r\n";
  text.resize(1024, ' ');
  return text;
}

void BM_LoadSMSMessage1KiB(benchmark::State& state) {
  char pattern[] = "/tmp/sarvo-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  const std::string path = folder + "/00000001.req";
  std::ofstream(path, std::ios::binary) << OneKibMessage();
  // The caller has the file open (claimed) already; the claim has its own benchmark.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    state.SkipWithError("open failed");
    return;
  }
  SmsMessageRecord record;
  for (auto _ : state) {
    LoadSMSMessage(fd, &record);
    benchmark::DoNotOptimize(record.PhoneNumber[0]);
  }
  ::close(fd);
  if (record.RetryCount != 2) state.SkipWithError("the message did not load");
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_LoadSMSMessage1KiB)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
