// The number of inbound worker pairs, read from the settings at each call.
#include "gateway/messaging/inbound/workers/inbound_worker_count.h"

#include <cstdlib>
#include <string>

#include "gateway/messaging/inbound/inbound_settings.h"

unsigned InboundWorkerPairCount() {
  const std::string count = ReadGatewaySetting(k2WaySmsThreadCountSetting).text;
  if (!count.empty()) return static_cast<unsigned>(strtoul(count.c_str(), nullptr, 10));
  return ReadGatewaySetting(k2WayKeywordSetting, 1).text.empty() ? 0 : 10;
}
