// receipts/: status reports the gateway makes itself, and the threads that map SMSC ones back.
// Receipt threads: status reports whose SMS centre identifier still has to be mapped back to
// the gateway's own message (".RCT" files of the inbound folder). Each one is looked up in
// the message-identifier store, then handed to the local user that submitted the message, or
// to the 2-way commands like a received message.
//
// Subtle: an identifier the store does not know yet (the submit answer and the receipt can
// race) is not a failure: the file waits with a growing retry count and goes on unmapped
// after its fourth wait, so a receipt is never lost for want of a mapping.
#pragma once

#include <string>

#include "gateway/messaging/inbound/two_way/two_way_commands.h"

// Thread entry (argument not used). Returns at shutdown.
void ThreadProcessInboundReceipts(void* argument);

// ---- One thread's work (the thread runs these; tests and the benchmark drive them) --------
struct ReceiptThreadState {
  TwoWayKeepAlive keepAlive;  // this thread's kept HTTP connection for URL commands
};

// What happened to one ".RCT" file.
enum class ReceiptFileResult {
  kSkipped,    // held by another thread, gone, unreadable, or its retry not yet due
  kWaiting,    // identifier not mapped yet: "[ErrorDetail]" written, the file stays
  kCompleted,  // handled and deleted (after its copy where one was due)
  kKept        // handled, but its copy could not be written: processed again next scan
};

// Processes one receipt file; relativePath as the queue scan gives it ("name" or
// "sub-folder/name", relative to the inbound folder).
ReceiptFileResult ProcessInboundReceiptFile(ReceiptThreadState* state,
                                            const std::string& relativePath);
// One scan of the inbound folder and its sub-folders for "*.RCT" (stopping early at
// shutdown). Returns the files completed.
unsigned RunReceiptScan(ReceiptThreadState* state);
