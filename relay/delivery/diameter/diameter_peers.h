// The relay's Diameter credit-control peers: one record and one thread per configured
// connection ([MM9Diameter] is the default connection "", [MM9Diameter-<name>] a named one),
// the Capabilities-Exchange, the reading of answers (the peer's watchdog and disconnect
// requests answered on the way) and the charge of one message.
//
// Subtle: whoever reads or writes a connection's socket holds its lock: the serve loop for
// its look at the peer's requests, a charge from WaitForDiameterReady to
// ReleaseDiameterConnection. Records are never removed, so a pointer to one stays valid.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct DiameterConnection {
  std::string name;                 // "" for the default connection; at most 99 characters
  std::atomic<int> socket{-1};
  std::atomic<bool> ready{false};       // passed its Capabilities-Exchange, being served
  std::atomic<bool> configured{false};  // names a peer and both templates are there
  std::atomic<bool> ended{false};       // its thread has finished
  std::atomic<bool> threadStarted{false};
  std::mutex lock;
  std::atomic<int64_t> serverStartTime{0};  // seconds since 1970 of the last exchange attempt
  std::atomic<unsigned> requestCounter{0};
};

// The record of that name (case ignored), or null.
DiameterConnection* FindDiameterConnection(std::string_view name);
// The record using that socket; null for -1 or none.
DiameterConnection* FindDiameterConnectionBySocket(int socket);
// The record of that name with its socket and flags reset, or a new one.
DiameterConnection* AddDiameterConnection(std::string_view name);
// True when [MM9Diameter] names a charging server, whatever the state of its connection: a
// charge then refuses while the connection is not up or its templates are missing.
bool IsDiameterConfigured();
// The connection's own section ([MM9Diameter] for null or ""), never another's; values cut
// to 149 characters (SupportedExtensionSets 249).
std::string GetDiameterSetting(const DiameterConnection* connection, const char* key, const char* defaultValue);
// "MM9Diameter" or "MM9Diameter-<name>".
std::string DiameterSectionName(std::string_view connectionName);

// The key's next hop-by-hop and end-to-end identifiers (both then advance by 1). A new key,
// or reseed, seeds them from the millisecond tick T: T x 1345 + 9876543 and T << 20.
void GetDiameterSequenceIds(int key, bool reseed, uint32_t* hopByHop, uint32_t* endToEnd);

// Reads from the socket until the answer with that hop-by-hop identifier is in message
// (other answers skipped; the peer's Device-Watchdog requests answered; a Disconnect-Peer
// request answered and the wait ended with false). seconds 0 looks once without waiting.
// False on time-out, close, error or a length above 16384.
bool WaitForResponseDiameter(int socket, uint32_t hopByHop, std::vector<uint8_t>* message, unsigned seconds);

// True when the [MM9Diameter] section names no peer, or its CallbackTriggerOnly is true:
// then submissions are charged only when the accounting callback asks for it. Read from the
// settings at each call.
bool DiameterCallbackTriggerOnly();
// Starts a thread for every connection section of ORLIX.INI that has no record yet. Called
// at start and after each settings reload.
void StartDiameterThreads();
// The thread of one connection: until the stop flag, connect, exchange capabilities, serve.
void ThreadProcessDiameterOut(void* connection);
// True when every connection thread started has ended (after the stop flag).
bool DiameterThreadsEnded();

// True with the connection's lock held once it is ready; false at once when it is not
// configured, else after seconds.
bool WaitForDiameterReady(DiameterConnection* connection, unsigned seconds);
void ReleaseDiameterConnection(DiameterConnection* connection);
// Sends the credit-control template's requests in order (each accepted before the next)
// and waits for each answer up to seconds. True when the last Result-Code read is in the
// last element's accepted list. The caller holds the connection's lock.
bool DiameterMMSCharge(std::string_view connectionName, std::string_view sender, const std::vector<std::string>& recipients,
                       unsigned messageSize, const char* sgsnMccMnc, const char* sgsnAddress, unsigned seconds);
