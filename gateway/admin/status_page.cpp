// "/ADMIN/STATUS": the health of every connection and of the relay, the queue sizes, the
// message totals and the per-connection and per-VASP rows, and the SMPP clients bound now.
// Everything is read at the request; nothing is cached.
#include <string>
#include <vector>

#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "gateway/admin/admin_pages.h"
#include "gateway/admin/status_readers.h"
#include "platform/files/files.h"
#include "platform/orlixdll/orlixdll.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr size_t kStatusTextLimit = 4095;

struct Health {
  std::string text;
  const char* color = "red";
};

void AppendLimited(std::string& text, const std::string& line) {
  if (text.size() + line.size() <= kStatusTextLimit) text += line;
}

Health ConnectionHealth(const std::vector<ConfiguredConnection>& connections) {
  Health health;
  for (const ConfiguredConnection& connection : connections) {
    std::string line = connection.routeName;
    if (!EqualsNoCase(connection.routeName, connection.name)) line += " (" + connection.name + ")";
    for (const std::string& error : ReadConnectionErrorTexts(connection.name)) {
      AppendLimited(health.text, line + " : " + error + "\r\n");
    }
  }
  if (health.text.empty()) {
    health.text = "All Connections OK";
    health.color = "green";
  }
  return health;
}

Health RelayHealth() {
  Health health;
  if (!IsORLIXServiceInstalled()) {
    health.text = "ERROR:  Service is NOT Installed";
    return health;
  }
  if (!IsORLIXServiceActive()) {
    health.text = "ERROR:  Service is NOT Active";
    return health;
  }
  uint8_t failed = 0;
  if (ReadRelayStatusByte(kRelayBlockWebPortFailed, &failed) && failed != 0) {
    health.text = "ERROR:  HTTP Port already in use";
    return health;
  }
  if (ReadRelayStatusByte(kRelayBlockSmtpPortFailed, &failed) && failed != 0) {
    health.text = "ERROR:  SMTP Port already in use";
    return health;
  }
  char data[kQuillonPathSize] = "";
  GetProgramDataDirectory(data);
  std::vector<FolderEntry> routes;
  if (FindFiles(std::string(data) + "VASPOUT/*", &routes)) {
    for (const FolderEntry& route : routes) {
      if (!route.isDirectory || route.name.empty() || route.name[0] == '.') continue;
      const std::string error = ReadRelayRouteErrorText(route.name);
      if (!error.empty()) AppendLimited(health.text, "ORLIX Route " + route.name + " : " + error + "\r\n");
    }
  }
  if (health.text.empty()) {
    health.text = "OK";
    health.color = "green";
  }
  return health;
}

std::string CounterText(uint32_t value) { return value == 0 ? "" : std::to_string(value); }

// Replaces the stem's three tokens ("@@SMSSENT1@@", "@@SMSSENT7@@", "@@SMSSENT30@@").
void ReplaceFigures(std::string& line, const std::string& stem, const CounterFigures& figures) {
  ReplaceTokenHTMLEscaped(line, "@@" + stem + "1@@", CounterText(figures.today));
  ReplaceTokenHTMLEscaped(line, "@@" + stem + "7@@", CounterText(figures.last7));
  ReplaceTokenHTMLEscaped(line, "@@" + stem + "30@@", CounterText(figures.last30));
}

bool HasStem(const std::string& line, const std::string& stem) {
  return line.find("@@" + stem + "1@@") != std::string::npos || line.find("@@" + stem + "7@@") != std::string::npos ||
         line.find("@@" + stem + "30@@") != std::string::npos;
}

struct RowBlock {
  const char* start;
  const char* end;
  int type;
  const char* stem;
};
constexpr RowBlock kConnectionBlocks[] = {
    {"<!@@StartSMSCSentList@@>", "<!@@EndSMSCSentList@@>", 0, "SMSSENT"},
    {"<!@@StartSMSCReceivedList@@>", "<!@@EndSMSCReceivedList@@>", 1, "SMSRECEIVED"},
    {"<!@@StartSMSCFailedList@@>", "<!@@EndSMSCFailedList@@>", 3, "SMSFAILED"},
    {"<!@@StartSMSCRetriedList@@>", "<!@@EndSMSCRetriedList@@>", 2, "SMSRETRIED"},
};

struct Total {
  const char* stem;
  const char* kind;
  const char* extraKind;
};
constexpr Total kTotals[] = {
    {"SMSSUBMITTED", "SMSSUBMIT", nullptr}, {"SMSSENT", "SMSSENT", nullptr},
    {"SMSRECEIVED", "SMSRECEIVED", nullptr}, {"SMSFAILED", "SMSFAILED", nullptr},
    {"SMSRETRIED", "SMSRETRY", nullptr},    {"MMSINUSER", "MMSIN-USER", nullptr},
    {"MMSINVASP", "MMSIN-VASP", "MMSIN-MODEM"}, {"MMSOUTORLIX", "MMSOUT-ORLIX", nullptr},
    {"MMSOUTVASP", "MMSOUT-VASP", nullptr}, {"MMSOUTSMTP", "MMSOUT-SMTP", nullptr},
    {"MMSRETRIEVED", "MMSRETRIEVED", nullptr},
};

// "abc - 2 connections" per account, in order of discovery.
std::vector<std::string> SmppClientEntries(const SmppClients& clients) {
  std::vector<std::pair<std::string, unsigned>> counts;
  for (const SmppClientFlag& client : clients.live) {
    bool found = false;
    for (auto& [account, count] : counts) {
      if (EqualsNoCase(account, client.account)) {
        ++count;
        found = true;
        break;
      }
    }
    if (!found && counts.size() < 10000) counts.emplace_back(client.account, 1);
  }
  std::vector<std::string> entries;
  for (const auto& [account, count] : counts) {
    entries.push_back(account + " - " + std::to_string(count) + (count == 1 ? " connection" : " connections"));
  }
  return entries;
}

}  // namespace

void ProcessAdminRequestStatus(const AdminRequest& request) {
  PageTemplate page;
  if (!LoadAdminTemplate("STATUS.HTM", &page)) {
    SendText(request, kPageMissing);
    return;
  }
  const std::vector<ConfiguredConnection> connections = ListConfiguredConnections();
  const bool listening = IsSmppServerListening();
  PageWriter out;
  auto rows = [&](size_t index, const char* endMarker, auto fill) {
    const size_t end = FindTemplateLine(page, index + 1, endMarker);
    fill(index + 1, end);
    return end + 1;
  };
  auto emitRows = [&](size_t from, size_t to, const std::vector<std::pair<std::string, std::string>>& tokens,
                      const std::string& stem, const CounterFigures& figures) {
    WalkTemplate(page, from, to, TemplateRules{}, out, [&](size_t i, std::string& line, PageWriter& w) {
      for (const auto& [token, value] : tokens) ReplaceTokenHTMLEscaped(line, token, value);
      ReplaceFigures(line, stem, figures);
      w.EmitLine(line);
      return i + 1;
    });
  };
  WalkTemplate(page, 0, page.lines.size(), TemplateRules{}, out, [&](size_t index, std::string& line, PageWriter& w) {
    if (line.find("@@SMSCSTATUS") != std::string::npos) {
      const Health health = ConnectionHealth(connections);
      ReplaceToken(line, "@@SMSCSTATUSCOLOR@@", health.color);
      ReplaceTokenHTMLEscaped(line, "@@SMSCSTATUS@@", health.text);
    }
    if (line.find("@@ORLIXSTATUS") != std::string::npos) {
      const Health health = RelayHealth();
      ReplaceToken(line, "@@ORLIXSTATUSCOLOR@@", health.color);
      ReplaceTokenHTMLEscaped(line, "@@ORLIXSTATUS@@", health.text);
    }
    const unsigned smsQueue = GetOutboundQueueCount();
    const unsigned mmsQueue = CountVASPQueueMessages();
    ReplaceTokenHTMLEscaped(line, "@@SMSQCOUNT@@", smsQueue == 0 ? "Empty" : std::to_string(smsQueue));
    ReplaceTokenHTMLEscaped(line, "@@MMSQCOUNT@@", mmsQueue == 0 ? "Empty" : std::to_string(mmsQueue));
    for (const Total& total : kTotals) {
      if (!HasStem(line, total.stem)) continue;
      CounterFigures figures = ReadDailyCounter(total.kind);
      if (total.extraKind != nullptr) figures += ReadDailyCounter(total.extraKind);
      ReplaceFigures(line, total.stem, figures);
    }
    for (const RowBlock& block : kConnectionBlocks) {
      if (line.find(block.start) == std::string::npos) continue;
      return rows(index, block.end, [&](size_t from, size_t to) {
        for (const ConfiguredConnection& connection : connections) {
          const CounterFigures figures = ReadLinkCounter(connection.name, block.type);
          if (!figures.Any()) continue;
          emitRows(from, to, {{"@@SMSCNAME@@", connection.name}, {"@@SMSCROUTENAME@@", connection.routeName}},
                   block.stem, figures);
        }
      });
    }
    if (line.find("<!@@StartMMSINVASPList@@>") != std::string::npos) {
      return rows(index, "<!@@EndMMSINVASPList@@>", [&](size_t from, size_t to) {
        const CounterFigures modem = ReadDailyCounter("MMSIN-MODEM");
        if (modem.Any() && ReadDailyCounter("MMSIN-VASP").Any()) {
          emitRows(from, to, {{"@@ORLIXNAME@@", "Modem"}}, "MMSINVASP", modem);
        }
        std::vector<std::string> accounts;
        ListVaspAccountNames(VaspAccounts::kInbound, &accounts);
        for (const std::string& account : accounts) {
          const CounterFigures figures = ReadRelayRouteCounter(account, 1);
          if (figures.Any()) emitRows(from, to, {{"@@ORLIXNAME@@", account}}, "MMSINVASP", figures);
        }
      });
    }
    if (line.find("<!@@StartMMSOUTVASPList@@>") != std::string::npos) {
      return rows(index, "<!@@EndMMSOUTVASPList@@>", [&](size_t from, size_t to) {
        std::vector<std::string> accounts;
        ListVaspAccountNames(VaspAccounts::kOutbound, &accounts);
        for (const std::string& account : accounts) {
          const CounterFigures figures = ReadRelayRouteCounter(account, 0);
          if (figures.Any()) emitRows(from, to, {{"@@ORLIXNAME@@", account}}, "MMSOUTVASP", figures);
        }
      });
    }
    if (line.find("@@SMPPCLIENTCOUNT@@") != std::string::npos) {
      ReplaceTokenHTMLEscaped(line, "@@SMPPCLIENTCOUNT@@",
                              listening ? std::to_string(ReadSmppClients().flagFiles) : std::string());
    }
    if (line.find("@@SMPPCLIENTLIST@@") != std::string::npos) {
      EmitLinePerValue(w, line, "@@SMPPCLIENTLIST@@", SmppClientEntries(ReadSmppClients()));
      return index + 1;
    }
    ReplaceTokenHTMLEscaped(line, "@@PostURL@@", "/ADMIN");
    ReplaceTokenHTMLEscaped(line, "@@QuitURL@@", "/ADMIN");
    w.EmitLine(line);
    return index + 1;
  });
  SendPage(request, kStatusPageHead, out);
}
