// Moving composed MMS into the relay's message store.
#include "gateway/web/mms/mms_message_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr char kMmsMessageStoreTag[] = "MoveIntoMessageStore";

}  // namespace

bool MoveFileReplacing(const std::string& source, const std::string& target) {
  if (std::rename(source.c_str(), target.c_str()) == 0) return true;
  if (errno != EXDEV) return false;
  SharedFile in;
  if (OpenForReading(source, &in) != FileStatus::kOk) return false;
  SharedFile out;
  if (CreateAlwaysFile(target, &out) != FileStatus::kOk) return false;
  if (!CopyFileContents(in.Fd(), out.Fd()) || ::fsync(out.Fd()) != 0 || out.Close() != FileStatus::kOk) return false;
  ::unlink(source.c_str());
  return true;
}

bool MoveIntoMessageStore(const std::string& source, std::string* stored) {
  char dataDir[kQuillonPathSize];
  if (!GetORLIXDataDirectory(dataDir)) return false;
  LocalTime now;
  GetLocalTime(&now);
  char name[64];
  std::snprintf(name, sizeof(name), "%04u%02u%02u/%02u/%08Xa.MMS", now.year, now.month, now.day, now.hour,
                GetNextRandomId());
  const std::string target = std::string(dataDir) + name;
  if (!CreateDirectoryPath(target) || !MoveFileReplacing(source, target)) {
    WriteDebugLogF(kMmsMessageStoreTag, "Unable to move %s to %s (error %d)", EscapeLineValue(source).c_str(),
                   EscapeLineValue(target).c_str(), errno);
    return false;
  }
  *stored = target;
  return true;
}
