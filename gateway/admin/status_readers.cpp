// The readers of the status pages (see status_readers.h).
#include "gateway/admin/status_readers.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/accounting/daily_counter_file.h"
#include "foundation/accounting/link_counters.h"
#include "foundation/accounting/statistics.h"
#include "foundation/files/link_status.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/queue/error_queue.h"
#include "gateway/messaging/routing/route_choice.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/orlixdll/orlixdll.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr unsigned kWalkedConnections = 201;
constexpr size_t kErrorTextBytes = 250;

std::string PrivateFolder() {
  char folder[kQuillonPathSize] = "";
  GetPrivateDataDirectory(folder);
  return folder;
}

unsigned CurrentYear() {
  LocalTime now{};
  GetLocalTime(&now);
  return now.year;
}

unsigned TodaySlot() {
  LocalTime now{};
  GetLocalTime(&now);
  return DailyCounterSlot(now.year, now.month, now.day);
}

std::string FirstBytes(const std::string& path, size_t count) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return "";
  std::string text(count, '\0');
  const ssize_t got = read(file, text.data(), count);
  close(file);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
  return text;
}

std::string RelayRouteFileStem(const std::string& name) {
  return PrivateFolder() + "ORLIXROUTE--" + ReplaceSeparatorsInName(name);
}

}  // namespace

CounterFigures ReadYearCounterFiles(const std::string& thisYear, const std::string& lastYear) {
  uint32_t slots[kDailyCounterSlotCount] = {};
  ReadDailyCounterFile(thisYear, slots);
  const unsigned today = TodaySlot();  // 0-based slot of today
  CounterFigures figures;
  figures.today = slots[today];
  uint32_t previous[kDailyCounterSlotCount] = {};
  bool previousRead = false;
  const unsigned lastYearNumber = CurrentYear() - 1;
  const unsigned lastSlot = lastYearNumber % 4 == 0 ? 365 : 364;
  for (unsigned back = 0; back < 30; ++back) {
    uint32_t value = 0;
    if (back <= today) {
      value = slots[today - back];
    } else {
      if (!previousRead) {
        ReadDailyCounterFile(lastYear, previous);
        previousRead = true;
      }
      value = previous[lastSlot - (back - today - 1)];
    }
    if (back < 7) figures.last7 += value;
    figures.last30 += value;
  }
  return figures;
}

CounterFigures ReadDailyCounter(const std::string& kind) {
  const std::string folder = PrivateFolder() + "STATS/";
  if (kind.find("SMS") != std::string::npos && kind.find("QSIZE") != std::string::npos) {
    uint32_t slots[kDailyCounterSlotCount] = {};
    ReadDailyCounterFile(folder + kind + ".CTR", slots);
    return {slots[0], slots[0], slots[0]};
  }
  const unsigned year = CurrentYear();
  return ReadYearCounterFiles(folder + kind + "-" + std::to_string(year) + ".CTR",
                              folder + kind + "-" + std::to_string(year - 1) + ".CTR");
}

CounterFigures ReadLinkCounter(const std::string& connection, int type) {
  const unsigned year = CurrentYear();
  std::string thisYear, lastYear;
  if (!BuildLinkCounterPathForYear(connection.c_str(), type, thisYear, year)) return {};
  BuildLinkCounterPathForYear(connection.c_str(), type, lastYear, year - 1);
  return ReadYearCounterFiles(thisYear, lastYear);
}

CounterFigures ReadRelayRouteCounter(const std::string& name, int type) {
  const unsigned year = CurrentYear();
  const char* suffix = type == 1 ? "-RECEIVED" : "";
  const std::string stem = RelayRouteFileStem(name);
  return ReadYearCounterFiles(stem + "-" + std::to_string(year) + suffix + ".CTR",
                              stem + "-" + std::to_string(year - 1) + suffix + ".CTR");
}

std::string ReadLinkErrorText(const std::string& connection) {
  return FirstBytes(BuildLinkStatusPath(connection.c_str()), kErrorTextBytes);
}

std::vector<std::string> ReadConnectionErrorTexts(const std::string& connection) {
  std::vector<std::string> texts;
  for (std::string text : {ReadLinkErrorText(connection), ReadLinkErrorText(ReceiverStatusName(connection))}) {
    if (!text.empty()) texts.push_back(std::move(text));
  }
  return texts;
}

std::string ReadRelayRouteErrorText(const std::string& route) {
  return FirstBytes(RelayRouteFileStem(route) + ".ERR", kErrorTextBytes);
}

std::vector<ConfiguredConnection> ListConfiguredConnections() {
  std::vector<ConfiguredConnection> connections;
  bool previousDefined = false;
  for (unsigned i = 1; i <= kWalkedConnections || previousDefined; ++i) {
    const std::string name = GetConfiguredConnection(i);
    previousDefined = !name.empty();
    if (name.empty()) continue;
    connections.push_back({name, GetRouteName(name.c_str())});
  }
  return connections;
}

SmppClients ReadSmppClients() {
  SmppClients clients;
  const std::string folder = PrivateFolder() + "SMPPData/ActiveUsers/";
  std::vector<FolderEntry> flags;
  if (!FindFiles(folder + "*.FLG", &flags)) return clients;
  for (const FolderEntry& flag : flags) {
    if (flag.isDirectory) continue;
    ++clients.flagFiles;
    if (RemoveUnheldFile(folder + flag.name) != FileStatus::kInUse) continue;  // stale, now gone
    const std::string& name = flag.name;
    const size_t first = name.find('-');
    const size_t second = first == std::string::npos ? first : name.find('-', first + 1);
    const size_t third = second == std::string::npos ? second : name.find('-', second + 1);
    if (third == std::string::npos) continue;
    SmppClientFlag client;
    client.address = name.substr(0, first);
    client.bindType = name.substr(second + 1, third - second - 1);
    std::string account = name.substr(third + 1);
    if (account.size() >= 4 && account.compare(account.size() - 4, 4, ".FLG") == 0) account.resize(account.size() - 4);
    client.account = account;
    clients.live.push_back(client);
  }
  return clients;
}

bool IsSmppServerListening() {
  uint8_t listening = 0;
  return ReadGatewayStatusByte(kGatewayBlockSmppListening, &listening) && listening != 0;
}

unsigned GetOutboundQueueCount() { return g_Gateway.outboundSmsQueueCount; }

unsigned CountVASPQueueMessages() { return g_Gateway.outboundMmsQueueCount; }
