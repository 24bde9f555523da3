// The Unicode decision for a full 160-character SMS text, as the HTTP submission path
// asks it for every message: the GSM round trip, and with the ISO-8859-1 test also the
// Windows-1252 round trip through iconv.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "foundation/charset/charset.h"
#include "foundation/settings/gateway/gateway_settings.h"

namespace {

std::string Text160() {
  std::string text;
  const std::string words = "Dear customer, your parcel 4711 arrives today between 10:00 and "
                            "12:00. Reply STOP to opt out. \xC3\xA9\xC3\xA8 ";
  while (text.size() < 160) text += words;
  text.resize(160);
  return text;
}

void Publish(bool testISO88591) {
  auto options = std::make_shared<GatewayOptions>();
  options->testUnicodeSMSForISO88591 = testISO88591;
  PublishGatewayOptions(options);
}

void BM_UTF8StringRequiresUnicodeEncoding(benchmark::State& state) {
  Publish(false);
  const std::string text = Text160();
  for (auto _ : state) {
    benchmark::DoNotOptimize(UTF8StringRequiresUnicodeEncoding(text.c_str()));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UTF8StringRequiresUnicodeEncoding);

void BM_UTF8StringRequiresUnicodeEncodingISO(benchmark::State& state) {
  Publish(true);
  const std::string text = Text160();
  for (auto _ : state) {
    benchmark::DoNotOptimize(UTF8StringRequiresUnicodeEncoding(text.c_str()));
  }
  state.SetItemsProcessed(state.iterations());
  Publish(false);
}
BENCHMARK(BM_UTF8StringRequiresUnicodeEncodingISO);

}  // namespace

BENCHMARK_MAIN();
