// What the status pages read at each request: the configured connections, their error
// texts and counters, the daily totals, the relay's routes and the SMPP clients bound now.
//
// Subtle: an SMPP client's flag file is held (flock) by its connection while it lasts; a
// flag that nobody holds is stale and is removed by the reader, one that is held is never
// touched, so a look at the page can never remove a live client's flag.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CounterFigures {
  uint32_t today = 0;
  uint32_t last7 = 0;
  uint32_t last30 = 0;
  bool Any() const { return today != 0 || last7 != 0 || last30 != 0; }
  CounterFigures& operator+=(const CounterFigures& other) {
    today += other.today;
    last7 += other.last7;
    last30 += other.last30;
    return *this;
  }
};

// Today, the last 7 and the last 30 days of a day-slot counter file of this year (the days
// before the 1st of January from last year's file).
CounterFigures ReadYearCounterFiles(const std::string& thisYear, const std::string& lastYear);

// A daily total of <private>/STATS/ ("SMSSENT", "MMSIN-VASP"...); the queue sizes
// ("SMSINQSIZE", "SMSRCPTQSIZE") read slot 0 of their file without a year.
CounterFigures ReadDailyCounter(const std::string& kind);
// A connection's counter (type 0 sent, 1 received, 2 retry, 3 failed).
CounterFigures ReadLinkCounter(const std::string& connection, int type);
// A relay route's or VASP account's counter (type 0 sent, 1 received).
CounterFigures ReadRelayRouteCounter(const std::string& name, int type);

// The error text of a connection's or relay route's status file ("" without an error).
std::string ReadLinkErrorText(const std::string& connection);
// The error texts of a connection: its own, then its receiver bind's, which fails on its own
// (the empty ones left out).
std::vector<std::string> ReadConnectionErrorTexts(const std::string& connection);
std::string ReadRelayRouteErrorText(const std::string& route);

// The configured connections ([TOLLAN] Modem1 ... Modem201, and beyond while defined).
struct ConfiguredConnection {
  std::string name;
  std::string routeName;
};
std::vector<ConfiguredConnection> ListConfiguredConnections();

// The SMPP clients bound now: one per live flag file (stale ones are removed).
struct SmppClientFlag {
  std::string account;
  std::string bindType;
  std::string address;
};
struct SmppClients {
  unsigned flagFiles = 0;  // flag files found, stale ones included
  std::vector<SmppClientFlag> live;
};
SmppClients ReadSmppClients();
// True while the gateway's SMPP server listens.
bool IsSmppServerListening();

// Queued outbound SMS and VASP MMS as the queue watcher last counted them.
unsigned GetOutboundQueueCount();
unsigned CountVASPQueueMessages();
