// What the files of the SMPP server share (not part of its interface): the engine's server
// entry points, the login rules, the mailbox delivery with its window, and the intake's
// splitting, so each can be tested on its own.
//
// Subtle: a window entry owns its claimed mailbox file from the hand-over until its
// completion; the engine writes the entry's slot from whichever thread reads the client's
// answer, and the connection thread reads the result only after it saw the completed flag
// (acquire), so every entry is completed exactly once, by CheckSmppServerAsyncQ.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http/access/peer_connections.h"
#include "foundation/records/sms_message_record.h"
#include "platform/files/files.h"
#include "platform/pondrel/pondrel.h"

struct UserState;

// ---- The engine ------------------------------------------------------------------------------
// The engine's server entry points, looked up once per connection.
struct SmppServerEngine {
  SMPPServerWaitForLoginFn waitForLogin = nullptr;
  SMPPServerTakeLoginFn takeLogin = nullptr;  // a bind the door has already read
  SMPPServerAcceptLoginFn acceptLogin = nullptr;
  SMPPServerRejectLoginFn rejectLogin = nullptr;
  SMPPServerYieldFn yield = nullptr;
  SMPPServerSubmitMessageFn submitMessage = nullptr;
  SMPPServerSubmitMessageNewFn submitMessageNew = nullptr;  // optional: the delivery window
  SMPPCheckLinkStatusFn checkLinkStatus = nullptr;

  bool Usable() const;
};
// The bound module's entry points (an unusable table without the module).
SmppServerEngine LookUpSmppServerEngine();
// Tests: a scripted table returned instead of the module's (null ends it); it must outlive
// every connection that looked it up.
void SetSmppServerEngineForTest(const SmppServerEngine* engine);

// ---- Logins ------------------------------------------------------------------------------
// An account's ThrottleSpeed "N/M/K": N messages per M seconds (M 0 or absent: 1), K
// connections. Read only when the text begins with a decimal digit.
struct ThrottleSpeed {
  bool setsInterval = false;   // N was not 0
  uint32_t intervalMs = 0;     // M × 1000 / N
  unsigned connectionLimit = 0;  // K; 0 leaves the setting's limit
};
ThrottleSpeed ParseThrottleSpeed(std::string_view text);

// The SmppActiveUserFlag file's name: the peer address with ":" written ";", "-", the port,
// "-", "S" (transmitter), "R" (receiver) or "T" (any other binding), "-", the account,
// ".FLG". "" when the account cannot name a file.
std::string SmppActiveUserFlagName(std::string_view peerAddress, unsigned peerPort,
                                   int bindKind, std::string_view account);

// ---- Delivery of the mailbox ----------------------------------------------------------------
// The options text of a delivered message (at most 749 characters, "; " between items): its
// SMPPOptions, "ServiceType=", "SMSCRouteInfo=" (the route name of the connection it came in
// on) and "ModemName=", each when set.
std::string SmppDeliveryOptionsText(const SmsMessageRecord& message);

// Status of a delivery that no answer came for.
constexpr uint32_t kSmppNoAnswerFloor = 0xFFFF0000u;

// What became of a delivered file after the client's status.
enum class DeliveryFate {
  kDeleted,  // accepted, rejected, or out of retries
  kRetry,    // kept with RetryCount + 1
};
// Acts on the client's status for the claimed file: 0 deletes it, stamps the socket's
// activity and counts the message on the account; 88 and 20 keep it for a retry, as does the
// engine's kSmppCannotEncode (nothing was sent); any other status of
// kSmppNoAnswerFloor or above keeps it too and flags the socket so that its connection ends
// ("SMPP Client failed to respond, terminating connection" under tag); any other deletes it.
// The file is closed afterwards.
DeliveryFate ApplyDeliveryStatus(uint32_t status, SharedFile& file, const std::string& path,
                                 int32_t retryCount, int socket, UserState* account,
                                 const char* tag);

// One delivery in flight. The engine sees only the slot.
struct SmppServerAsyncEntry {
  SmppAsyncSlot slot;
  int socket = -1;
  SharedFile file;  // the claimed mailbox file
  std::string path;
  int32_t retryCount = 0;
  UserState* account = nullptr;  // counts the delivery; records live as long as the program
};

// The deliveries of one connection in flight, in hand-over order. Changed only under the one
// process-wide lock of the server's queues.
struct SmppServerAsyncQueue {
  std::list<std::unique_ptr<SmppServerAsyncEntry>> entries;
  unsigned depth = 0;
};

// Appends the entry (the queue owns it and its file now); depth + 1 ("Depth %u").
void SMPPServerAsyncQ(SmppServerAsyncQueue& queue, std::unique_ptr<SmppServerAsyncEntry> entry);
// Completes finished entries, first finished first, at most limit + 1; returns how many.
unsigned CheckSmppServerAsyncQ(SmppServerAsyncQueue& queue, unsigned limit);
// Sets every entry's cancel flag, so the engine completes it without waiting any longer.
void CancelSmppServerAsyncQ(SmppServerAsyncQueue& queue);
// The queue's depth, read under the lock.
unsigned SmppServerAsyncQDepth(SmppServerAsyncQueue& queue);

// ---- Intake ----------------------------------------------------------------------------
// One message or segment as the client gave it (or as a split made it).
struct SmppSubmission {
  std::string submitterAddress;
  std::string account;
  std::string sender;
  std::string recipient;
  uint8_t pid = 0;
  uint8_t dcs = 0;
  std::string udh;      // hex, length octet first; "" for none
  std::string message;  // UTF-8 text, or hex octets when binary
  unsigned messageFlags = 0;
  bool binary = false;
  std::string receiptMessageId;
  std::string extraParameters;
};

// A split message's pieces: UDH, message, dcs and binary flag per segment.
struct SmppSegmentPiece {
  std::string udh;
  std::string message;
  uint8_t dcs = 0;
  bool binary = false;
};
// The segments of a message that must be split, with reference as the concatenation
// reference; empty when it fits one message or the client segmented it itself, and when it
// cannot be split whole (no room behind its header, more than 255 segments, or a text beyond
// what the converters take).
std::vector<SmppSegmentPiece> SplitSmppSubmission(const SmppSubmission& submission,
                                                  unsigned reference);
// True when the message needs a split (what SplitSmppSubmission would cut).
bool SmppSubmissionNeedsSplit(const SmppSubmission& submission);

// Statuses of a submission refused before anything is queued.
constexpr int kSmppStatusInvalidLength = 0x01;       // no segments can hold it
constexpr int kSmppStatusInvalidDestination = 0x0B;  // the recipient names nobody
constexpr int kSmppStatusSubmitFailed = 0x45;        // no coding of the link carries it

// The client's text read as the gateway's own: under data coding 0 (GSM 03.38), 1 (IA5) or 3
// (Latin-1) the message becomes data coding 0 when the GSM alphabet holds every character,
// else UCS-2 (8), so the link codes and splits it as it does a web submission. Other codings
// and binary data stay as the client gave them.
void ReadAsGatewayText(SmppSubmission& submission);
// 0 when a link can send the message as it stands; else the status that refuses it at
// submit_sm (a recipient empty after clean-up, a text its data coding cannot carry), with
// the reason for the debug log.
int CheckCarriable(const SmppSubmission& submission, std::string* reason);

// One message or segment queued or refused: the SMPP status, and messageId set to the queue
// file's base name when it was empty.
int SMPPServerProcessSubmit(SmppSubmission& submission, std::string* messageId);

// VELDRA's segment-reference store as the intake calls it (both null without the module).
struct SegmentReferenceStore {
  int (*get)(const char* account, const char* recipient, unsigned reference, unsigned count,
             unsigned number, unsigned* newReference) = nullptr;
  int (*add)(const char* account, const char* recipient, unsigned reference, unsigned count,
             unsigned number, unsigned newReference) = nullptr;
};
// Tests: this store instead of the module's; null returns to the module.
void SetSegmentReferenceStoreForTest(const SegmentReferenceStore* store);

// ---- One bound connection ------------------------------------------------------------------
// What the connection thread and its mailbox delivery share.
struct SmppServerConnection {
  SmppServerEngine engine;
  int socket = -1;
  void* tls = nullptr;
  std::string peerAddress;
  unsigned peerPort = 0;
  std::string systemId;          // the account the client bound with
  UserState* account = nullptr;  // the connection's reference
  unsigned windowSize = 0;       // 0: each delivery waits for its answer
  int endFlag = 0;               // set by the engine, or when the link failed
  SmppServerAsyncQueue queue;
};

// Delivers one mailbox file (claimed, loaded, sent or handed to the window, or deleted).
// False when a retry outcome found the socket no longer connected: the pass must end.
bool DeliverMailboxFile(SmppServerConnection& connection, const std::string& path);
// One pass over the mailbox folder and its sub-folders; false when it ended because the
// socket dropped during a retry outcome (the connection ends then).
bool DeliverMailboxPass(SmppServerConnection& connection, const std::string& folder);
// The connection from its bind to its end, on the thread that keeps it while it is bound.
// firstBytes: what the door read of the link (its bind), given to the engine first; empty, the
// engine waits for the bind itself. pending is the connection's place among its port's
// connections that have not bound yet (in all and of its peer), given back once the bind is
// accepted. The socket and its TLS session stay the caller's to close.
void RunSmppConnection(int socket, void* tls, PeerConnectionSlot* pending, std::string_view firstBytes);
// RunSmppConnection for an accepted socket whose bind the engine waits for, then the close.
void ThreadProcessSMPPConnection(int socket, void* tls, PeerConnectionSlot* pending = nullptr);
