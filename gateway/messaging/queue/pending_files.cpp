// The in-memory mirror of the outbound queue's waiting files, kept by inotify notices.
#include "gateway/messaging/queue/pending_files.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/thread_frame.h"
#include "platform/files/files.h"

namespace {

constexpr const char* kQueueFilePattern = "*.REQ";
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                   IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr size_t kEventBufferSize = 64 * 1024;
// How often the drain thread looks at the stop flag while no notice comes.
constexpr int kDrainPollMs = 250;
// The drain thread's rest after each read: the notices of a burst are read in a few large
// batches instead of one wake-up per file (the kernel holds far more than arrive meanwhile).
constexpr auto kDrainRest = std::chrono::milliseconds(20);

// One watched folder's waiting files: arrival number -> name, and back.
struct MirroredFolder {
  int watch = -1;
  std::map<uint64_t, std::string> byArrival;
  std::unordered_map<std::string, uint64_t> arrivals;
};

// The descriptor lives as long as the program (the drain thread polls it without the lock);
// a mirror is dropped by taking its watches off.
struct Mirror {
  std::mutex lock;
  int notices = -1;           // the inotify descriptor; -1 until first needed
  bool up = false;            // the folders below are watched and listed
  std::string queueFolder;    // ends with "/"
  bool unusable = false;      // notices cannot be had: callers list the folders
  uint64_t nextArrival = 1;  // 0 stands for "before every file" in PendingQueueFilesAfter
  std::map<std::string, MirroredFolder> folders;  // "" for the queue folder itself
  std::unordered_map<int, std::string> watches;   // watch -> folder name
  std::atomic<bool> draining{false};              // the drain thread runs
};

// The drain thread, joined when the program ends: a thread still running while the program's
// objects are destroyed at exit would use them after they are gone. Made on the first start,
// so it goes before the objects the thread's frame and the debug log were already using.
struct DrainThread {
  std::thread thread;
  std::atomic<bool> stop{false};
  int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // wakes the poll at once at exit

  ~DrainThread() {
    stop = true;
    if (wake >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
    }
    if (thread.joinable()) thread.join();
  }
};

DrainThread& Drainer() {
  static DrainThread drainer;
  return drainer;
}

// Never destroyed: the drain thread may still run while the program exits.
Mirror& g_mirror = *new Mirror();

void AddName(MirroredFolder& folder, const std::string& name) {
  if (folder.arrivals.count(name) != 0) return;
  const uint64_t arrival = g_mirror.nextArrival++;
  folder.arrivals.emplace(name, arrival);
  folder.byArrival.emplace(arrival, name);
}

void RemoveName(MirroredFolder& folder, const std::string& name) {
  const auto found = folder.arrivals.find(name);
  if (found == folder.arrivals.end()) return;
  folder.byArrival.erase(found->second);
  folder.arrivals.erase(found);
}

void CloseMirror() {
  for (const auto& [watch, name] : g_mirror.watches) ::inotify_rm_watch(g_mirror.notices, watch);
  g_mirror.up = false;
  g_mirror.folders.clear();
  g_mirror.watches.clear();
}

bool ReadNotices();

// Keeps the kernel's queue of notices short between calls, so a burst of files never
// overflows it (which would cost a listing of everything).
void DrainNotices() {
  ThreadFrame frame("PendingQueueFiles");
  DrainThread& drainer = Drainer();
  while (GetShutdownFlag() == 0 && !drainer.stop) {
    pollfd ready[2] = {{g_mirror.notices, POLLIN, 0}, {drainer.wake, POLLIN, 0}};
    if (::poll(ready, drainer.wake >= 0 ? 2 : 1, kDrainPollMs) <= 0 || (ready[0].revents & POLLIN) == 0) continue;
    {
      std::lock_guard<std::mutex> hold(g_mirror.lock);
      if (g_mirror.up && !ReadNotices()) CloseMirror();  // the next call lists again
    }
    std::this_thread::sleep_for(kDrainRest);
  }
  g_mirror.draining = false;
}

// Watches the folder, then lists it: a file published between the two is in the listing, one
// published after is in the notices (a name seen twice is kept once). False when it cannot be
// watched.
bool WatchFolder(const std::string& name) {
  const std::string path = name.empty() ? g_mirror.queueFolder : g_mirror.queueFolder + name + "/";
  const int watch = ::inotify_add_watch(g_mirror.notices, path.c_str(), kFolderEvents);
  if (watch < 0) {
    // Gone again before it could be watched: nothing waits in it.
    if (!name.empty() && (errno == ENOENT || errno == ENOTDIR)) return true;
    WriteDebugLogF("PendingQueueFiles", "Unable to watch %s (error %d)", path.c_str(), errno);
    return false;
  }
  // A folder removed and made again under the same name keeps one entry.
  const auto previous = g_mirror.folders.find(name);
  if (previous != g_mirror.folders.end() && previous->second.watch != watch) {
    g_mirror.watches.erase(previous->second.watch);
  }
  MirroredFolder& folder = g_mirror.folders[name];
  folder.watch = watch;
  g_mirror.watches[watch] = name;

  std::vector<FolderEntry> entries;
  FindFiles(path + "*", &entries, false, FolderDetail::kNamesAndTypes);
  std::vector<std::string> files;
  std::vector<std::string> subFolders;
  for (FolderEntry& entry : entries) {
    if (entry.isDirectory) {
      if (name.empty() && entry.name != "." && entry.name != "..") {
        subFolders.push_back(std::move(entry.name));
      }
    } else if (MatchFileName(kQueueFilePattern, entry.name)) {
      files.push_back(std::move(entry.name));
    }
  }
  // Oldest first as far as the names tell: numbered names grow with time.
  std::sort(files.begin(), files.end());
  for (const std::string& file : files) AddName(folder, file);
  for (const std::string& sub : subFolders) {
    if (!WatchFolder(sub)) return false;
  }
  return true;
}

// A fresh mirror of the queue folder: every folder watched and listed.
bool StartMirror(const std::string& queueFolder) {
  CloseMirror();
  g_mirror.queueFolder = queueFolder;
  g_mirror.unusable = false;
  if (g_mirror.notices < 0) g_mirror.notices = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (g_mirror.notices < 0) {
    WriteDebugLogF("PendingQueueFiles", "No folder notices (error %d)", errno);
    g_mirror.unusable = true;
    return false;
  }
  // What the watches just taken off still had to say is of no use to the new mirror.
  ReadNotices();
  if (!WatchFolder("")) {
    CloseMirror();
    return false;
  }
  g_mirror.up = true;
  if (!g_mirror.draining.exchange(true)) {
    DrainThread& drainer = Drainer();
    if (drainer.thread.joinable()) drainer.thread.join();  // one that ended with an earlier stop
    drainer.thread = std::thread(DrainNotices);
  }
  return true;
}

void DropFolder(const std::string& name) {
  const auto found = g_mirror.folders.find(name);
  if (found == g_mirror.folders.end()) return;
  // A folder moved away keeps its watch unless it is taken off here.
  ::inotify_rm_watch(g_mirror.notices, found->second.watch);
  g_mirror.watches.erase(found->second.watch);
  g_mirror.folders.erase(found);
}

// One notice applied; false when the mirror must be built again.
bool ApplyNotice(const inotify_event& event) {
  if ((event.mask & IN_Q_OVERFLOW) != 0) return false;
  const auto watched = g_mirror.watches.find(event.wd);
  if (watched == g_mirror.watches.end()) return true;  // a folder already dropped
  const std::string folderName = watched->second;
  if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
    if (folderName.empty()) return false;  // the queue folder itself went
    DropFolder(folderName);
    return true;
  }
  if (event.len == 0) return true;
  const std::string name(event.name);
  const bool arrived = (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0;
  if ((event.mask & IN_ISDIR) != 0) {
    if (!folderName.empty()) return true;  // folders below the folders are not the queue's
    if (arrived) return WatchFolder(name);
    DropFolder(name);
    return true;
  }
  if (!MatchFileName(kQueueFilePattern, name)) return true;
  MirroredFolder& folder = g_mirror.folders[folderName];
  if (arrived) {
    AddName(folder, name);
  } else {
    RemoveName(folder, name);
  }
  return true;
}

// Every notice waiting, applied; false when the mirror must be built again.
bool ReadNotices() {
  alignas(inotify_event) static char buffer[kEventBufferSize];  // under the mirror's lock
  // A read gives every waiting notice that fits: one that left room for the longest notice
  // found the kernel's queue empty, and another read would only say so.
  constexpr ssize_t kDrainedBelow = kEventBufferSize - (sizeof(inotify_event) + NAME_MAX + 1);
  for (;;) {
    const ssize_t got = ::read(g_mirror.notices, buffer, sizeof(buffer));
    if (got < 0) return errno == EAGAIN || errno == EINTR;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (!ApplyNotice(*event)) return false;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (got <= kDrainedBelow) return true;
  }
}

// The mirror of the queue folder, up to date; false when it cannot be kept. Under the lock.
bool UpToDate(const std::string& queueFolder) {
  if (queueFolder.empty()) return false;
  if (g_mirror.up && g_mirror.queueFolder == queueFolder) {
    if (ReadNotices()) return true;
    WriteDebugLog("PendingQueueFiles", "Folder notices lost, listing the queue again");
  } else if (g_mirror.unusable && g_mirror.queueFolder == queueFolder) {
    return false;
  }
  return StartMirror(queueFolder);
}

}  // namespace

bool PendingQueueFolders(const std::string& queueFolder, std::vector<std::string>* folders) {
  std::lock_guard<std::mutex> hold(g_mirror.lock);
  folders->clear();
  if (!UpToDate(queueFolder)) return false;
  for (const auto& [name, folder] : g_mirror.folders) {
    if (folder.watch >= 0) folders->push_back(name);  // "" sorts first
  }
  return true;
}

bool PendingQueueFiles(const std::string& queueFolder, const std::string& folder,
                       std::vector<std::string>* names) {
  uint64_t after = 0;
  return PendingQueueFilesAfter(queueFolder, folder, &after, names);
}

bool PendingQueueFilesAfter(const std::string& queueFolder, const std::string& folder,
                            uint64_t* after, std::vector<std::string>* names) {
  std::lock_guard<std::mutex> hold(g_mirror.lock);
  names->clear();
  if (!UpToDate(queueFolder)) return false;
  const auto found = g_mirror.folders.find(folder);
  if (found == g_mirror.folders.end() || found->second.watch < 0) return false;
  const auto& byArrival = found->second.byArrival;
  for (auto at = byArrival.upper_bound(*after); at != byArrival.end(); ++at) {
    names->push_back(at->second);
    *after = at->first;
  }
  return true;
}

bool PendingQueueFolderEmpty(const std::string& queueFolder, const std::string& folder) {
  std::lock_guard<std::mutex> hold(g_mirror.lock);
  if (!UpToDate(queueFolder)) return false;
  const auto found = g_mirror.folders.find(folder);
  return found != g_mirror.folders.end() && found->second.watch >= 0 &&
         found->second.byArrival.empty();
}

bool PendingQueueFoldersWithFiles(const std::string& queueFolder,
                                  std::vector<std::string>* folders) {
  std::lock_guard<std::mutex> hold(g_mirror.lock);
  folders->clear();
  if (!UpToDate(queueFolder)) return false;
  for (const auto& [name, folder] : g_mirror.folders) {
    if (folder.watch >= 0 && !folder.byArrival.empty()) folders->push_back(name);
  }
  return true;
}

void ResetPendingQueueFiles() {
  std::lock_guard<std::mutex> hold(g_mirror.lock);
  CloseMirror();
  g_mirror.queueFolder.clear();
  g_mirror.unusable = false;
}

void ResetPendingQueueFilesForTest() {
  // Without the lock, which the drain thread takes: only while no other thread asks.
  DrainThread& drainer = Drainer();
  if (drainer.thread.joinable()) {
    drainer.stop = true;
    if (drainer.wake >= 0) {
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(drainer.wake, &one, sizeof one);
    }
    drainer.thread.join();
    if (drainer.wake >= 0) {
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t drained = ::read(drainer.wake, &count, sizeof count);
    }
    drainer.stop = false;
  }
  g_mirror.draining = false;
  ResetPendingQueueFiles();
}
