// Private parts of the queue pass shared by its files: the pass state and the helpers of the
// outcome code in queue_pass_outcome.cpp.
//
// Subtle: a queue file stays claimed (exclusive flock) from before its load until its outcome
// is written, and is deleted while still claimed (unlinked, emptied only when the name cannot
// be removed, then closed), so no other thread can ever load and send it a second time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/settings/gateway/gateway_settings.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "platform/files/files.h"

// Tag of the pass's debug lines (the thread's name).
inline constexpr const char kQueuePassTag[] = "ThreadProcessModem";

struct QueuePassState {
  QueuePassState(ConnectionSeat& s, Link& l) : seat(s), link(l) {}
  ConnectionSeat& seat;
  Link& link;
  GatewayOptionsPtr options;
  std::string base;        // the outbound queue folder, ends with "/"
  std::string folder;      // current sub-folder name ("" for the queue folder itself)
  std::string folderPath;  // base + folder + "/" (base alone for the queue folder)
  bool mmsFolder = false;  // "MMSQ__" folders are not counted in SMSQSIZE
  unsigned folderCount = 0;  // sent from the current logical folder in this pass
  unsigned passCount = 0;    // sent in the whole pass
  uint32_t lastSendTime = 0;
  bool chain = false;  // the next file is the next segment of the group just sent
  bool resubmit = false;        // the file is one the link asked to be offered again
  uint32_t resubmitCount = 0;   // its count of such offers before this one
  // Sent files already unlinked, closed while the link waits for its next answer.
  std::vector<UniqueFd> unlinkedSentFiles;
};

// True when the pass should stop its walk: link failure, stop, restart or restart-scan.
bool QueuePassShouldStop(const ConnectionSeat& seat);

// Unlinks (or, failing that, empties) and closes a claimed queue file (the claim is held
// until the name is gone).
void DeleteClaimedQueueFile(SharedFile& file, const std::string& path);

// SMSQSIZE - 1 unless the file lies in an "MMSQ__" folder.
void CountLeftQueue(bool mmsFolder);
