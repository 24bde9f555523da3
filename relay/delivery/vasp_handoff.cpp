// The VASP queue hand-off: queue entry pairs of PDU and routing block.
#include "relay/delivery/vasp_handoff.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "foundation/base/debug_log.h"

bool HandOffToVaspQueue(const MmsDeliveryCall& call) {
  (void)call;
  WriteDebugLog("DeliverMMSMessage-VASP", "VASP queue hand-off is not available in this build");
  return false;
}

bool RelayCopyFileContents(int sourceFd, int targetFd) {
  std::vector<char> buffer(32 * 1024);
  for (;;) {
    ssize_t got = read(sourceFd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = write(targetFd, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      done += put;
    }
  }
  off_t end = lseek(targetFd, 0, SEEK_CUR);
  return end >= 0 && ftruncate(targetFd, end) == 0;
}

void ReplaceControlCharacters(std::string* text) {
  for (char& c : *text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
}
