// Per-connection daily counters (sent, received, retried, failed): one 1464-byte day-slot
// file per connection, kind and year in the private data folder, cached in memory.
//
// Subtle: cache entries live for the program's life; only their files close after 300 idle
// seconds, and a read of a counter holds no lock while it reads the entry's slot.
#pragma once

#include <cstdint>
#include <string>

enum LinkCounterKind : int {
  kLinkCounterSent = 0,      // "<name>-<year>.CTR"
  kLinkCounterReceived = 1,  // "<name>-<year>-RECEIVED.CTR"
  kLinkCounterRetry = 2,     // "<name>-<year>-RETRY.CTR"
  kLinkCounterFailed = 3,    // "<name>-<year>-FAILED.CTR"
};

struct LinkCounterEntry;

// Private data folder + connection name (":" "/" "\" turned into "-") + "-%d" (year) +
// the kind's suffix + ".CTR". False (out empty) for a bad kind or an over-long path.
bool BuildLinkCounterPath(const char* connectionName, int kind, std::string& out);
bool BuildLinkCounterPathForYear(const char* connectionName, int kind, std::string& out,
                                 unsigned year);

// Takes the cache entry of a counter file (opening its file when closed); null when it
// cannot be allocated. A taken entry must be given back with ReleaseLinkCounter.
LinkCounterEntry* AcquireLinkCounter(const std::string& path);
void ReleaseLinkCounter(LinkCounterEntry* entry);
// The 366 day slots of a taken entry (a copy), and an addition to one slot (marks it dirty;
// the flush writes it).
void ReadLinkCounterSlots(const LinkCounterEntry* entry, uint32_t* counters);
void AddToLinkCounterSlot(LinkCounterEntry* entry, unsigned slot, uint32_t n);

// Adds n to today's slot of the connection's counter of that kind.
void IncrementLinkCounter(const char* connectionName, int kind, unsigned n = 1);
// Today's value.
uint32_t GetLinkCounterToday(const char* connectionName, int kind);
// The sum from that day of the month up to today: this month's days from it when it is
// not after today, else last month's tail (from last month's year file) plus this month.
uint32_t GetLinkCounterSince(const char* connectionName, int kind, unsigned dayOfMonth);

// Writes every dirty entry back, then closes files idle more than 300 s with no user.
void FlushLinkCounters();
// Writes every dirty entry back and closes every open file (shutdown).
void CloseLinkCounters();

// The relay's per-route counters are link counters of the name "ORLIXROUTE--" + route name.
std::string RelayRouteCounterName(const std::string& routeName);
bool BuildRouteCounterPath(const std::string& routeName, int kind, std::string& out);
void IncrementRouteCounter(const std::string& routeName, int kind, unsigned n = 1);
