// The records a VASP queue worker works with, and its contract with the protocol branches
// that send one batch of an entry's recipients (MM7 and its variants, MM4, MM1, EAIF).
//
// Subtle: a branch never decides an entry's fate. It only leaves the effects listed at
// VaspBranchFunction (lines struck off the in-memory .INI text, the two error counters,
// LastErrorText, ProcessedCount); the worker's settlement reads them after the last batch
// to retry, give up or report the route in error. A branch that left the counters alone
// after a failure would make the worker take the failure for success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/http/client/http_client.h"
#include "platform/clock/clock.h"
#include "platform/events/events.h"
#include "relay/vasp/mem_ini.h"
#include "relay/vasp/vasp_queue_entry.h"
#include "relay/vasp/vasp_route_settings.h"
#include "relay/vasp/vasp_send_limiter.h"
#include "relay/vasp/vasp_skip_list.h"

// X-Mms-Message-Type values the frame tells apart.
constexpr uint8_t kMmsTypeSendReq = 0x80;        // also the type of a PDU without the header
constexpr uint8_t kMmsTypeRetrieveConf = 0x84;
constexpr uint8_t kMmsTypeDeliveryInd = 0x86;    // delivery report: one recipient per batch
constexpr uint8_t kMmsTypeReadRecInd = 0x87;     // read report (recipient side)
constexpr uint8_t kMmsTypeReadOrigInd = 0x88;    // read report (originator side)

// Delivery and read reports: never answered by a non-delivery report of their own.
inline bool IsMmsReportType(uint8_t type) {
  return type == kMmsTypeDeliveryInd || type == kMmsTypeReadRecInd || type == kMmsTypeReadOrigInd;
}

// One worker thread's own state; nothing here is shared with other threads except through
// the send limiter.
struct VaspWorkerState {
  VaspWorkerState() = default;
  // Closes what the worker left open (kept-alive connection, wake event).
  ~VaspWorkerState();
  VaspWorkerState(const VaspWorkerState&) = delete;
  VaspWorkerState& operator=(const VaspWorkerState&) = delete;

  std::string routeName;
  unsigned slot = 0;  // 0 .. ThreadCount-1

  // The route's settings, replaced as a whole when VASP.INI's time stamp changes (0: never
  // loaded); branches read them and never change them.
  VaspRouteSettings settings;
  FileTime settingsTime = 0;
  // Failed attempts after which an entry is given up; read at the start of every cycle.
  unsigned retryLimit = 20;

  // Consecutive failures to reach the peer or to get a usable answer, over all entries.
  unsigned connectErrorCount = 0;
  // Consecutive transmissions the peer refused for the time being, over all entries.
  unsigned sendErrorCount = 0;
  // The route's error was reported and not yet cleared.
  bool routeInError = false;
  // Recipients completed in the current scan pass (a pass that completed none idles).
  unsigned processedCount = 0;

  // The connection kept open to the peer between transmissions (socket -1: none; tls null:
  // plain) and the time it became idle (0: not idle; seconds since 1970).
  KeptHttpConnection keepAlive;
  int64_t idleSince = 0;

  // MM1 routes: the modem allocated to the worker (0: none), the dial-up entry dialled
  // and the modem's name.
  uintptr_t modemHandle = 0;
  std::string dialUpEntry;
  std::string modemName;

  VaspSendLimiter* sendLimiter = nullptr;       // taken at start, released at the end
  VaspSkipList skipList;
  EventHandle wakeEvent = nullptr;              // "VASPOut" named by the route
};

// The queue entry being worked on (one at a time per worker).
struct VaspQueuedFile {
  VaspQueuedFile() = default;
  VaspQueuedFile(const VaspQueuedFile&) = delete;
  VaspQueuedFile& operator=(const VaspQueuedFile&) = delete;

  // The entry's lock, its two claimed files and their paths (files.relativePath is the .MMS
  // path below the queue folder: "sub-folder/name" or "name").
  VaspQueueEntryFiles files;

  // The whole .INI text, edited in memory and written back in one piece when dirty.
  MemIniText ini;

  // The message as it will be sent (after any down-sizing; the stored file is never changed).
  std::vector<unsigned char> message;

  std::string messageId;       // [Routing] MessageID, or one made for this attempt
  std::string messageIdLocal;  // up to the first '@'
  // [Routing] SenderAddress, with "/TYPE=PLMN" added when it has no "/TYPE=" and no '@'.
  std::string senderAddress;
  std::string senderBare;      // the same without its "/TYPE=" suffix
  std::string routeBySender;   // [Routing] RouteBySender, optional
  uint8_t messageType = kMmsTypeSendReq;

  // The recipients this route serves (addresses without "/TYPE="), their [Recipients] keys
  // (same index), and the "TO:", "CC:", "BCC:" entries of the PDU's own headers.
  std::vector<std::string> recipientList;
  std::vector<std::string> recipientKeyList;
  std::vector<std::string> headerRecipientList;

  std::string lastErrorText;  // emptied at the start of each entry
  bool tooBig = false;        // still above the route's MaxSize after down-sizing
  bool reusedKeepAlive = false;  // a branch sent this entry over the kept-alive connection
  std::string subject;        // a branch may fill it for non-delivery reports
};

// One batch: a fresh copy of the route's Server (the branch may change its copy) and the
// recipients [first, end) of VaspQueuedFile::recipientList.
struct VaspBatch {
  std::string server;
  size_t first = 0;
  size_t end = 0;
};

// A protocol branch, called once per batch. It must leave these effects:
//  - recipient delivered or accepted: its [Recipients] line removed from entry.ini
//    (MemIniSetString with an empty value, which sets the dirty flag), worker.processedCount + 1, its activity-log line
//    and accounting event written;
//  - transmission succeeded: worker.sendErrorCount = worker.connectErrorCount = 0 and
//    entry.lastErrorText emptied;
//  - recipient refused for good: its line removed as above, a non-delivery report (not for
//    report types), the "MMSOUT" line with a "FAILED" status, the MMSOutFailed accounting
//    event and the route's failed counter;
//  - refused for now, to be tried later: connectErrorCount = 0, sendErrorCount + 1,
//    lastErrorText the reason;
//  - peer unreachable or no usable answer: connectErrorCount + 1, lastErrorText the reason;
//  - kept-alive connection reused: entry.reusedKeepAlive set.
using VaspBranchFunction = void (*)(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);

// The branches in the order the worker considers them for a batch.
enum class VaspBranchKind {
  kMM7,               // Protocol MM7 without AnnyWay, LogicaCMG, PHPMultipartPost
  kMM4,
  kMM1,
  kEAIF,
  kEricssonMM7,
  kLogicaCMG,
  kPHPMultipartPost,
  kAnnyWay,
  kCount
};

// Replaces the branch of a kind (null puts the built-in one back). The MM7 exchange is
// installed by the program at start; tests install fakes.
void InstallVaspBranch(VaspBranchKind kind, VaspBranchFunction branch);
VaspBranchFunction GetVaspBranch(VaspBranchKind kind);

// The built-in MM7 branch before the program installs the real one: it leaves the entry
// queued, counts a connection error and says why in lastErrorText ("MM7 output is not
// available in this build"). The other protocols' branches are the real ones.
void SendVaspBatchMM7Unavailable(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);
// The branches of the other protocols, each in a file of its own.
void SendVaspBatchMM4(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);
void SendVaspBatchMM1(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);
void SendVaspBatchEAIF(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);
void SendVaspBatchEricssonMM7(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);
void SendVaspBatchLogicaCMG(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);
void SendVaspBatchPHPMultipartPost(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);
void SendVaspBatchAnnyWay(VaspWorkerState& worker, VaspQueuedFile& entry, VaspBatch& batch);

// The X-Mms-Message-Type byte of a binary PDU (header 0x0C among the headers before the
// body); kMmsTypeSendReq when it is absent.
uint8_t GetMMSMessageType(const uint8_t* pdu, size_t length);
