// workers/: the inbound worker threads: a file's handling, the scan loop, start-up, WAP push hook.
// Inbound workers: the threads that empty the inbound folder that ProcessInboundSMS fills.
// Role 1 takes received messages ("*.IN") and runs the joining pass of long messages, role 2
// takes status reports ("*.REC"), role 0 received messages only.
//
// Subtle: several workers share one folder and one pattern; a file is theirs only once the
// exclusive claim succeeded inside the inbound files lock, and it is deleted inside the same
// lock, so a file deleted by one worker is never processed again by another.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/records/sms_message_record.h"
#include "gateway/messaging/inbound/two_way/two_way_commands.h"
#include "gateway/messaging/inbound/workers/inbound_worker_count.h"
#include "platform/files/files.h"

enum InboundWorkerRole : intptr_t {
  kInboundRoleNone = 0,      // "*.IN"
  kInboundRoleMessages = 1,  // "*.IN" and the joining pass
  kInboundRoleReceipts = 2,  // "*.REC"
};

// Thread entry; argument: the role as an intptr_t. Returns at shutdown.
void ThreadProcessInboundSMS(void* argument);


// ---- Start-up --------------------------------------------------------------------------
// One thread of the start-up table: an inbound worker with its role, or a receipt thread
// (ThreadProcessInboundReceipts) with its argument.
struct InboundThreadPlan {
  enum class Kind { kWorker, kReceipts } kind;
  intptr_t argument;
  bool operator==(const InboundThreadPlan&) const = default;
};
// The threads in their start order: a role-1 and a role-2 worker, a receipt thread when
// "EnableReceiptProcessing" (default Yes), N - 1 pairs of a role-0 and a role-2 worker, and
// one more receipt thread when N > 1 and receipts are enabled.
std::vector<InboundThreadPlan> PlanInboundThreads();
// Starts the planned threads through startThread (main passes its thread starter).
void StartInboundThreads(void (*startThread)(void (*function)(void*), void* argument));

// ---- One worker's work (the thread runs these; tests and the benchmark drive them) ------
struct InboundWorkerState {
  InboundWorkerRole role = kInboundRoleNone;
  TwoWayKeepAlive keepAlive;
  // Where in each folder's listing this worker starts (slot of slots, as a share of the
  // listing): workers sharing a pattern spread over the files instead of all contending
  // for the first ones. Slot 0 walks in name order.
  unsigned slot = 0;
  unsigned slots = 1;
};

// What happened to one file.
enum class InboundFileResult {
  kSkipped,     // not taken: "ReceiveSMS" off, held by another worker, gone, or not yet due
  kCompleted,   // deleted (after an archive copy where one was due)
  kKeptForRetry // "[ErrorDetail]" written, the file stays
};

// Processes one file of the inbound folder; relativePath as the queue scan gives it
// ("name" or "sub-folder/name").
InboundFileResult ProcessInboundFile(InboundWorkerState* worker, const std::string& relativePath);
// One scan of the inbound folder for the worker's pattern (stopping early at shutdown),
// then the joining pass for role 1. Returns the files completed.
unsigned RunInboundScan(InboundWorkerState* worker);
