// The relay's MMS decoder on a 300 KB message of ten parts with a SMIL part that references
// them by cid, into a folder on tmpfs: every retrieval with adaptation and every SMS-link
// delivery decodes once. Goal on one core: 500 decodes a second (printed, not asserted).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "foundation/files/file_helpers.h"
#include "relay/content/mms_decode.h"

namespace {

// Times repeated decodes of one synthetic MMS message. Message builds the bytes once, using
// AppendUintvar for the part count and for each part's header and data lengths, and the benchmark
// hands the same buffer to every request. The output paths rotate through 64 names under a tmpfs
// folder that is made before the loop and deleted after it.
void AppendUintvar(std::string* out, uint32_t value) {
  unsigned char groups[5];
  int count = 0;
  // Runs at least once, so zero still gives one octet. Groups are collected lowest first and
  // written in reverse, with the high bit on all but the last: 33000 becomes 82 81 68.
  do {
    groups[count++] = value & 0x7F;
    value >>= 7;
  } while (value != 0);
  while (count-- > 0) out->push_back(static_cast<char>(groups[count] | (count > 0 ? 0x80 : 0)));
}

std::string Message() {
  // The literal is split after \x96 because the B of Bench would otherwise be read as a third hex
  // digit.
  std::string pdu("\x8C\x84\x98T1\0\x8D\x92\x89\x0A\x80+4911234\0\x96" "Bench\0\x84\xB3", 30);
  const unsigned parts = 10;
  AppendUintvar(&pdu, parts);
  std::string smil = "<smil><body>";
  // Nine references, part1 to part9, match the ids given to the media parts below; with the SMIL
  // part they make ten.
  for (unsigned i = 1; i < parts; ++i) smil += "<par><img src=\"cid:part" + std::to_string(i) + "\"/></par>";
  smil += "</body></smil>";
  auto addPart = [&](const std::string& headers, const std::string& data) {
    AppendUintvar(&pdu, static_cast<uint32_t>(headers.size()));
    AppendUintvar(&pdu, static_cast<uint32_t>(data.size()));
    pdu += headers + data;
  };
  addPart(std::string("application/smil\0", 17), smil);
  for (unsigned i = 1; i < parts; ++i) {
    const std::string id = "<part" + std::to_string(i) + ">";
    addPart(std::string("\x9E\xC0", 2) + id + std::string(1, '\0'), std::string(33000, static_cast<char>('a' + i)));
  }
  return pdu;
}

void BM_ParseMMSMessageToFile(benchmark::State& state) {
  char folder[] = "/dev/shm/mmsdecodeXXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no tmpfs folder");
    return;
  }
  const std::string pdu = Message();
  unsigned n = 0;
  for (auto _ : state) {
    MmsDecodeRequest request;
    request.pdu = reinterpret_cast<const unsigned char*>(pdu.c_str());
    request.length = pdu.size();
    request.textFilePath = std::string(folder) + "/M" + std::to_string(n++ % 64) + ".HDR";
    state.PauseTiming();
    // Untimed. It strips ".HDR", so M5.HDR clears M5/; the 65th pass reuses M0 and must not meet
    // the tree left by the first.
    DeleteDirectoryTree((request.textFilePath.substr(0, request.textFilePath.size() - 4) + "/").c_str());
    state.ResumeTiming();
    benchmark::DoNotOptimize(ParseMMSMessageToFile(request));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(pdu.size()));
  state.counters["decodes_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["goal_decodes_per_s"] = 500;
  DeleteDirectoryTree((std::string(folder) + "/").c_str());
}
BENCHMARK(BM_ParseMMSMessageToFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
