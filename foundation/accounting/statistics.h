// Daily statistics counters: fifteen kinds (six of them the relay's), each a file of 366
// little-endian 32-bit day slots in <private data>/STATS/. Counting changes an array in memory; the main loop and
// ThreadFlushCounters write dirty arrays back in place.
//
// Subtle: the three queue sizes (kinds 6 to 8) live in slot 0 of a file without a year and
// are recounted at every start, so InitStatistics deletes them before main's CountQueueFiles.
#pragma once

#include <cstdint>
#include <string>

// The statistics kinds, numbered as their files are listed.
enum StatCounter : unsigned {
  SMSSUBMIT = 0,     // "SMSSUBMIT-<year>.CTR"   messages submitted
  SMSSENT = 1,       // "SMSSENT-<year>.CTR"     messages sent
  SMSRECEIVED = 2,   // "SMSRECEIVED-<year>.CTR" messages received
  SMSFAILED = 3,     // "SMSFAILED-<year>.CTR"   messages failed
  SMSRETRY = 4,      // "SMSRETRY-<year>.CTR"    send retries
  MMSIN_MODEM = 5,   // "MMSIN-MODEM-<year>.CTR" multimedia messages received over modems
  SMSQSIZE = 6,      // "SMSQSIZE.CTR"     outbound queue size (slot 0)
  SMSINQSIZE = 7,    // "SMSINQSIZE.CTR"   inbound queue size (slot 0)
  SMSRCPTQSIZE = 8,  // "SMSRCPTQSIZE.CTR" receipt queue size (slot 0)
  // The relay's kinds, counted by the relay in the same folder.
  MMSIN_USER = 9,     // "MMSIN-USER-<year>.CTR"   messages from phones of relay users
  MMSIN_VASP = 10,    // "MMSIN-VASP-<year>.CTR"   messages from VASPs
  MMSOUT_ORLIX = 11,  // "MMSOUT-ORLIX-<year>.CTR" messages stored for relay users
  MMSOUT_VASP = 12,   // "MMSOUT-VASP-<year>.CTR"  messages handed to VASPs
  MMSOUT_SMTP = 13,   // "MMSOUT-SMTP-<year>.CTR"  messages sent as e-mail
  MMSRETRIEVED = 14,  // "MMSRETRIEVED-<year>.CTR" messages fetched by phones
};
constexpr unsigned kStatCounterKinds = 15;

// One year of day counters on disk.
constexpr unsigned kDailyCounterSlots = 366;
constexpr unsigned kDailyCounterFileSize = kDailyCounterSlots * 4;  // 1464 bytes

// Slot of a date: days before the month + day - 1, plus 1 from March in years divisible
// by 4 (no century rule). month 1..12, day 1..31; out-of-range values are clamped.
unsigned DailyCounterSlot(unsigned year, unsigned month, unsigned day);

// "<private data>/STATS/" + the kind's file name for that year ("" for a bad kind).
std::string BuildStatCounterPath(StatCounter kind, unsigned year);

// At start: deletes the three queue-size files, marks every kind closed and clean and
// registers the inbound backlog (SMSINQSIZE + SMSRCPTQSIZE) with the spool folders.
void InitStatistics();
// Adds n to today's slot (slot 0 for the queue sizes). A file that cannot be opened
// counts nothing.
void IncrementStatCounter(StatCounter kind, unsigned n = 1);
// Subtracts n, stopping at zero.
void DecrementStatCounter(StatCounter kind, unsigned n = 1);
// Today's value (slot 0 for the queue sizes), opening the kind's file when needed;
// 0 when it cannot be opened.
uint32_t GetStatCounterToday(StatCounter kind);
// Writes back every dirty statistics array, then FlushLinkCounters.
void FlushStatCounters();
// At shutdown: flushes, closes every statistics file, then CloseLinkCounters.
void CloseStatCounters();
// Worker: until shutdown, every 500 ms, FlushStatCounters and the quota and credit flushes.
void ThreadFlushCounters(void* argument);
