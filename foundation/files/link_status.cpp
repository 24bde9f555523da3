// Link status files of connections and relay routes.
#include "foundation/files/link_status.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "foundation/base/debug_log.h"
#include "foundation/files/file_retry.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"

namespace {

// Bytes of a link status file that decide whether it is empty.
constexpr unsigned kLinkStatusProbeSize = 250;

}  // namespace

std::string BuildLinkStatusPath(const char* connection) {
  return PrivateDataDirectory() + ReplaceSeparatorsInName(connection != nullptr ? connection : "") +
         ".ERR";
}

std::string ReceiverStatusName(const std::string& connection) { return connection + " receiver"; }

void SetLinkErrorFile(const char* connection, const char* text) {
  if (connection == nullptr || *connection == '\0') return;
  const std::string path = BuildLinkStatusPath(connection);
  if (text == nullptr || *text == '\0') {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      WriteDebugLogF("SetLinkErrorFile", "Error %d deleting %s", errno, path.c_str());
    }
    return;
  }
  SharedFile status;
  FileStatus created = CreateAlwaysFile(path, &status);
  // Another thread of the connection is writing it: wait that writer out briefly.
  for (int attempt = 0; created == FileStatus::kInUse && attempt < 20; ++attempt) {
    Sleep(10);
    created = CreateAlwaysFile(path, &status);
  }
  if (created != FileStatus::kOk) {
    WriteDebugLogF("SetLinkErrorFile", "Error %d creating %s", errno, path.c_str());
    return;
  }
  const size_t length = std::string_view(text).size();
  if (!WriteFileWithRetry(status.Fd(), text, static_cast<unsigned>(length), nullptr)) {
    status.Abandon();
    return;
  }
  status.Close();
}

bool IsConnectionErrorFree(const char* connection) {
  if (connection == nullptr || *connection == '\0') return true;
  SharedFile status;
  if (OpenForReading(BuildLinkStatusPath(connection), &status) != FileStatus::kOk) return true;
  char probe[kLinkStatusProbeSize];
  unsigned got = 0;
  if (!ReadFileWithRetry(status.Fd(), probe, sizeof(probe), &got)) return true;
  return got == 0;
}

