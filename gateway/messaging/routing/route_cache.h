// Route cache: the candidate connections of each queued outbound file, recorded in the
// routing dictionary when the file is queued, and the per-number queue-full markers.
//
// Subtle: the cache only hastens and narrows the connection threads' work; a file missing
// from it is open to every connection, so any failure here degrades to the uncached path.
// Recording also wakes the candidates through their "SMSOut" named events, which reach
// threads of the other program too.
#pragma once

#include <string>
#include <vector>

struct SmsMessageRecord;

// While one lives on a thread, the "SMSOut" wakes that recording sets on that thread are held
// back and each named connection is woken once when the batch ends (and after every
// kMaxHeldWakes held-back wakes, so a long submission keeps the connections busy). A
// submission of many files then costs one wake per connection instead of one per file; the
// files are recorded and published before their wake either way. A batch that ends inside
// another hands its wakes on to the outer one.
class RouteWakeBatch {
 public:
  RouteWakeBatch();
  ~RouteWakeBatch();
  RouteWakeBatch(const RouteWakeBatch&) = delete;
  RouteWakeBatch& operator=(const RouteWakeBatch&) = delete;

  // Holds back a wake of name; false when no batch is active on this thread.
  static bool Hold(const char* name);
  // Sets the held-back wakes now.
  void Flush();

  static constexpr unsigned kMaxHeldWakes = 256;

 private:
  void Keep(const char* name);

  std::vector<std::string> names_;
  unsigned held_ = 0;
  RouteWakeBatch* previous_ = nullptr;
};

// Records a newly queued file (full path) and sets the candidates' "SMSOut" events.
void MessageRoutesAdd(const char* path, const char* route, const char* account,
                      const char* sender, const char* recipient, bool binary,
                      const char* serviceType);
// The same for a file already queued, from its loaded record (key: path relative to the
// outbound queue folder).
void MessageRoutesAddFromMessage(const char* key, const SmsMessageRecord& record);
// True when the file may be taken by this connection. found (optional) is set when the
// file was in the cache and the answer is true.
bool IsMessageForConnection(const char* key, const char* routeName, const char* connection,
                            const char* backupConnection, const char* backupRoute,
                            bool* found = nullptr);
// True when name equals the connection name or the connection's "RouteName" setting (an
// empty setting never matches), ignoring case.
bool MatchesConnectionOrRouteName(const char* connection, const char* name);
void MessageRoutesRemove(const char* key);
void MessageRoutesRemoveFile(const char* path);

// The cache key of a file: its path relative to the outbound queue folder (the whole path
// when it lies elsewhere).
std::string RouteCacheKey(const char* path);

// number + "**" + connection.
std::string BuildQueueFullKey(const char* number, const char* connection);
// Records the queue-full marker for the number on this connection unless one exists.
void SetQueueFullByNumber(const char* number, const char* connection, const char* path);
// True when an earlier file to the number is still waiting on this connection (this one
// must wait); a marker whose file is gone is dropped.
bool CheckQueueFullByNumber(const char* number, const char* connection, const char* key);
