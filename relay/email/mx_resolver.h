// A small MX resolver of the relay's own over UDP: the name servers come from [ORLIX]
// "DNSServers" (host or host:port entries, for tests and special set-ups), else from the
// "nameserver" lines of /etc/resolv.conf, else the first five root name servers. A lookup
// asks one name server, follows referrals to other servers (each asked at most once per
// lookup) and aliases (CNAME) at the same server, and returns up to ten mail hosts ordered by
// preference.
//
// Subtle: the answer parser is a pure codec over the datagram's bytes (ParseMxAnswer): it
// never reads outside them, and a name that runs past the end, loops through compression
// pointers or grows past 255 characters makes the whole answer unusable (result 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct MxRecord {
  uint16_t preference = 0;
  std::string host;  // at most 255 characters
};

constexpr size_t kMaxMxRecords = 10;
constexpr size_t kMaxDnsAnswerBytes = 2048;
constexpr int kMxLookupDepth = 20;
constexpr unsigned kMxLookupTimeoutSeconds = 10;

// Fills *list with the name servers in the order found and returns their number.
int GetDNSServerList(std::vector<std::string>* list);
// The same from a resolver configuration text ("nameserver" lines; a line's value is split
// at commas and blanks). The five root servers when the text names none.
int DNSServerListFromText(std::string_view resolvConf, std::vector<std::string>* list);

// One lookup: 0 when MX hosts were found (*result holds them, ordered by preference), -1 when
// the domain does not exist (an authoritative name error), 1 when nothing was found (no answer
// in time, no usable record, a malformed answer, a name server that cannot be resolved, depth
// exhausted, a domain that cannot be put in a query). nameServer is a host name or dotted
// IPv4 address with an optional ":port" (default 53). timeoutSeconds counts idle time.
int LookupMXRecords(const std::string& domain, const std::string& nameServer, std::vector<MxRecord>* result,
                    int depth = kMxLookupDepth, unsigned timeoutSeconds = kMxLookupTimeoutSeconds);

// ---- Codec (bytes in, records out) ---------------------------------------------------------------

// The query datagram for the domain's MX records (recursion desired). False when the domain
// cannot be encoded: empty labels, a label over 63 characters or a name over 253.
bool BuildMxQuery(uint16_t id, std::string_view domain, std::vector<uint8_t>* query);

struct MxAnswer {
  uint16_t id = 0;
  uint16_t flags = 0;
  bool authoritativeNameError = false;   // flags & 0x8403 == 0x8403
  uint16_t answerCount = 0;
  uint16_t authorityCount = 0;
  std::vector<MxRecord> records;          // up to ten MX, in answer order (not yet sorted)
  std::string alias;                      // CNAME target when no MX came before it
  std::vector<std::string> authorityNames; // names decoded from the authority records' data
};

// Reads a response datagram. False when it is shorter than a header or any name or record
// runs past its end, a compression pointer loops, or a name grows over 255 characters.
bool ParseMxAnswer(const uint8_t* data, size_t size, MxAnswer* answer);

// Orders records by preference (lowest first); records of equal preference keep their order.
void SortMxRecords(std::vector<MxRecord>* records);
