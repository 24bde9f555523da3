// Connection seat threads. A thread holds its seat lock file for its whole life, so the
// minute pass never starts a second thread for a seat; a seat whose holder died has a lock
// nobody holds, which the pass removes before starting a new thread.
//
// The links themselves come with the SMS centre connection work; until then a thread takes
// its seat and holds it until the stop flag.
#include "gateway/smsc/connection_thread.h"

#include <string>

#include "foundation/debug_log.h"
#include "foundation/memory.h"
#include "foundation/stop_wait.h"
#include "foundation/thread_table.h"
#include "platform/files/files.h"

void ThreadProcessModem(void* argument) {
  ThreadFrame frame("ThreadProcessModem");
  SharedFile seatLock;
  if (argument != nullptr) {
    std::string text(static_cast<const char*>(argument));
    GWfree(argument);
    const std::string lockPath = text.substr(0, text.find(','));
    if (HoldLockFile(lockPath, &seatLock) != FileStatus::kOk) {
      WriteDebugLogF("ThreadProcessModem", "Seat already taken:  %s", lockPath.c_str());
      return;
    }
  }
  WaitForShutdownFlag();
  seatLock.Close();
}
