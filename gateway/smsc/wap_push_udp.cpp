// WAP push over UDP. Taking datagrams apart comes with the received-messages work; until then
// the thread holds the socket (main closes it at shutdown) until the stop flag.
#include "gateway/smsc/wap_push_udp.h"

#include "foundation/stop_wait.h"
#include "foundation/thread_table.h"

void ThreadReceiveWAPPushUDP(void*) {
  ThreadFrame frame("ThreadReceiveWAPPushUDP");
  WaitForShutdownFlag();
}
