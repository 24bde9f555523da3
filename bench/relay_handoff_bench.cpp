// The relay's hand-off of one message to 10,000 VASP recipients (ten queue entry pairs of
// 1,000) and the adaptation of a ten-image message of about 1 MB for a 640x480 colour
// profile with the real tools (ImageMagick, kestro). Goals (printed, not enforced): the
// hand-off under 2 s and the adaptation under 5 s on the CI machine, median of three.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "foundation/base/settings_source.h"
#include "platform/quillon/quillon.h"
#include "relay/content/adapt_message.h"
#include "relay/delivery/handoff/vasp_handoff.h"
#include "relay/foundation/relay_settings.h"

namespace {

// Two benchmarks share this temporary folder, which Bind creates and configures on first use. One
// hands a small message with 10,000 recipients to the VASP queue, and the other generates ten JPEG
// images, packs them into a stored message and adapts it to a screen profile. Input is prepared
// before the timed loops, and the queue folder is emptied with the clock paused.
std::string g_folder;

void Bind() {
  if (!g_folder.empty()) return;
  char folder[] = "/tmp/relay-handoff-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return;
  g_folder = folder;
  setenv("SARVO_DATA_DIR", folder, 1);
  const std::string path = g_folder + "/ORLIX.INI";
  std::ofstream ini(path, std::ios::binary);
  // With 1,000 recipients to a message, the 10,000 below split into ten groups.
  ini << "[ORLIX]\r\nMaxRecipsPerMMS=1000\r\nVASPQDir=" << g_folder << "/VASPQ\r\nDataDir=" << g_folder
      << "/DATA\r\n";
  // Flushes the settings to disk; ReadRelayOptions below could otherwise see an empty or partial
  // file.
  ini.close();
  ORLIXIniSetFilename(path.c_str());
  PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
}

// Puts the low seven bits last and inserts higher groups in front with the high bit set: 10 stays
// 0A, while 200000 becomes 8C 9A 40.
void Uintvar(std::string* out, size_t value) {
  std::string bytes(1, static_cast<char>(value & 0x7F));
  while ((value >>= 7) != 0) bytes.insert(bytes.begin(), static_cast<char>(0x80 | (value & 0x7F)));
  *out += bytes;
}

void BM_VaspHandOff10000(benchmark::State& state) {
  Bind();
  MmsDeliveryCall call;
  call.submitter = "+447700900001";
  call.sender = "+447700900001/TYPE=PLMN";
  call.storeName = "20261216/03/0000ABCD";
  call.messageNumber = 0xABCD;
  call.pdu.assign({0x8C, 0x80, 0x98, 'T', '1', 0, 0x8D, 0x92, 0x84, 0xA3, 0x01, 0x01, 0x05, 0x83, 'H', 'e', 'l', 'l', 'o'});
  // Starting at 10000 keeps the suffix at five digits, so the numbers are distinct and equally
  // long, from +447700910000 to +447700919999.
  for (int i = 0; i < 10000; ++i) call.recipients.push_back("TO: +4477009" + std::to_string(10000 + i) + "/TYPE=VASP:bench");
  for (auto _ : state) {
    state.PauseTiming();
    std::filesystem::remove_all(g_folder + "/VASPQ");
    state.ResumeTiming();
    benchmark::DoNotOptimize(HandOffToVaspQueue(call));
  }
  state.SetLabel("goal: under 2 s for 10,000 recipients");
}
BENCHMARK(BM_VaspHandOff10000)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_AdaptTenImageMessage(benchmark::State& state) {
  Bind();
  // The explicit length is needed because the text holds a zero octet, where a plain C string
  // would end.
  std::string pdu("\x8C\x84\x98T1\0\x8D\x92\x84\xA3", 10);
  Uintvar(&pdu, 10);
  for (int i = 0; i < 10; ++i) {
    const std::string image = g_folder + "/img" + std::to_string(i) + ".jpg";
    // The images are larger than the 640x480 profile and share its 4:3 shape, so each has to
    // shrink to fit.
    const std::string command = "/usr/bin/convert -size 1200x900 plasma:fractal -quality 92 " + image;
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("convert failed (run scripts/setup)");
      return;
    }
    std::ifstream in(image, std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    const std::string headers = std::string("\x9E\x8E", 2) + "img" + std::to_string(i) + ".jpg" + std::string(1, '\0');
    Uintvar(&pdu, headers.size());
    Uintvar(&pdu, data.str().size());
    pdu += headers + data.str();
  }
  const std::string stored = g_folder + "/ten.mms";
  std::ofstream(stored, std::ios::binary) << pdu;
  const std::string profilePath = g_folder + "/profile.xml";
  std::ofstream(profilePath, std::ios::binary) << "<prf:ScreenSize>640x480</prf:ScreenSize>";
  for (auto _ : state) {
    // Reopened on every pass so that reading starts at the beginning of the stored message.
    int message = open(stored.c_str(), O_RDONLY | O_CLOEXEC);
    int profile = open(profilePath.c_str(), O_RDONLY | O_CLOEXEC);
    // The message descriptor goes in by address, so the close below acts on whatever value the
    // call leaves in it.
    ConvertMMSFileForUAProf(&message, profile, 0, 0, 0);
    close(profile);
    close(message);
  }
  state.SetLabel("goal: under 5 s for " + std::to_string(pdu.size() / 1024) + " KB, 10 images, 640x480");
}
BENCHMARK(BM_AdaptTenImageMessage)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
