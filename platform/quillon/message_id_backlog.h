// Message-identifier records that could not be stored when they were added (a store server
// that is down or hangs, a locked or full disk), kept until they are written: in memory up
// to a bound, beyond it in a file of this machine's private folder, and written, oldest
// first, when the store takes them again. A lookup of a kept id is answered from memory
// meanwhile; one whose record went to the file waits for it as for any late record.
//
// Each user of the store keeps a backlog of its own: the programs' message-identifier store
// (the gateway's receipts) and the SQL bridge module's (the relay's MMS ids), each with a
// file of its own name. Both programs of a machine share the private folder and both load the
// bridge, so a file is only read or changed while its lock file (the name with ".LCK") is
// held; whichever process takes records from the file writes them, as any machine may write
// any record to the shared store.
//
// A batch may also be written ahead into the calling thread's journal (the file's name with
// "-<process>-<n>.JNL", held with flock for the thread's life) before the store has it, so
// that the caller can finish its messages first: a program killed meanwhile leaves the batch
// in the journal, and the next look at the file (any process's) takes it in to be written.
//
// Subtle: while anything is kept, new records are kept behind it instead of written, so a
// later record of a key is never overwritten by an earlier one, and the caller (an SMPP
// window's completion) never waits for a store that has just failed it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/quillon/message_id_records.h"

// Records kept in memory at most; the rest waits in the file.
inline constexpr size_t kKeptMessageIdsInMemory = 50000;

class MessageIdBacklog {
 public:
  // fileName: the file in the folder privateFolder() gives (ending with "/"; "" for none,
  // when memory grows rather than lose a record).
  MessageIdBacklog(std::string fileName, std::string (*privateFolder)(),
                   size_t memoryBound = kKeptMessageIdsInMemory);
  // The calling thread's journal goes with it (the program's own backlog lives for good).
  ~MessageIdBacklog();
  MessageIdBacklog(const MessageIdBacklog&) = delete;
  MessageIdBacklog& operator=(const MessageIdBacklog&) = delete;

  // Stores the records in the store folder now (one transaction), or keeps them when records
  // wait already or the store fails them: an added record is never dropped.
  void Add(const std::string& folder, std::span<const MessageIdRecord> records);
  // Keeps records of the store folder for a later write.
  void Keep(const std::string& folder, std::span<const MessageIdRecord> records);
  // Writes the records ahead into the calling thread's journal; false when no journal can be
  // written (the caller then adds them before counting on them).
  bool Journal(const std::string& folder, std::span<const MessageIdRecord> records);
  // Adds the records the calling thread journaled (Add) and empties its journal.
  void AddJournaled(const std::string& folder, std::span<const MessageIdRecord> records);
  // True while records wait to be written (in memory or in the file).
  bool Waiting();
  // The newest record of key kept in memory for the folder.
  bool Find(const std::string& folder, std::string_view key, MessageIdRecord* out);
  // Writes what waits, oldest first, until all is written or a write fails; a failed write
  // is tried again no sooner than a second later (program clock). Only one caller writes at
  // a time; the others return at once. True when nothing waits any more.
  bool WriteKept();
  // At shutdown: what still waits in memory goes to the file, ahead of what is there; the
  // file is looked at again at the next use.
  void Save();
  // The path of the file; "" without a private folder.
  std::string File() const;
  // Tests: forgets every kept record (the file is left as it is) and the retry pause.
  void ResetForTest();

 private:
  struct Kept {
    std::string folder;
    MessageIdRecord record;
  };

  void AddToMemory(Kept kept);
  void DropFromMemory(size_t count);
  void LookAtFile();
  void TakeInJournals(const std::string& privateFolder);
  void RefillFromFile();
  void UpdateWaiting();

  const std::string fileName_;
  std::string (*const privateFolder_)();
  const size_t memoryBound_;
  std::mutex lock_;
  std::deque<Kept> memory_;  // oldest first
  // folder + '\n' + key -> how many records of it memory holds, and the newest of them.
  std::map<std::string, std::pair<size_t, MessageIdRecord>> newest_;
  bool fileHolds_ = false;  // the file has records (known at the first look, then kept)
  bool fileLooked_ = false;
  std::atomic<bool> waiting_{false};
  std::mutex writer_;  // one writer at a time
  int64_t retryAfterMs_ = 0;
};
