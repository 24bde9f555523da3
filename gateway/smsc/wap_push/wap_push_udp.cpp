// WAP push over UDP: one listener thread turning each datagram into an inbound ".in" file.
//
// Subtle: recvfrom is given MSG_TRUNC so it reports a datagram's real length; one longer
// than the buffer is then recognised and dropped rather than written cut short.
#include "gateway/smsc/wap_push/wap_push_udp.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "foundation/base/debug_log.h"
#include "foundation/state/gateway_state.h"
#include "foundation/base/hex_dump.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/client/http_client.h"
#include "foundation/files/spool_directories.h"
#include "foundation/text/text_helpers.h"
#include "foundation/state/thread_frame.h"
#include "foundation/files/unique_files.h"
#include "foundation/files/message_writer.h"
#include "foundation/http/access/client_address.h"
#include "foundation/log/event_log.h"
#include "gateway/smsc/frame/smsc_settings.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kPacketTag = "ProcessWAPPushPacket";
constexpr unsigned kWaitSeconds = 60;

// Errors that mean the socket itself is gone or unusable, as opposed to one bad datagram
// (or a refused earlier send reported late), which the loop rides out.
bool SocketUnusable(int error) {
  return error == EBADF || error == ENOTSOCK || error == EINVAL || error == EFAULT;
}

MessageFileText InboundFileText(const unsigned char* data, unsigned length) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(2 * static_cast<size_t>(length));
  for (unsigned i = 0; i < length; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 0x0F];
  }
  MessageFileText text;
  text.AddSection(MessageSection::kSmsIn);
  text.AddKey(kKeySender, "IPNotify");
  text.AddKey(kKeyUdh, "0605040B8423F0");  // WAP push to port 2948
  text.AddKeyHex(kKeyDcs, 4);
  text.AddKey(kKeyData, hex);
  return text;
}

// A datagram names the MMS the gateway then fetches: only the peers the operator lists (by
// default this machine itself, where the relay runs) may send one.
bool SenderAllowed(const sockaddr_in& sender, EventRateLimit& refusals) {
  char address[INET_ADDRSTRLEN] = "";
  if (inet_ntop(AF_INET, &sender.sin_addr, address, sizeof(address)) == nullptr) address[0] = 0;
  if (IsPeerInAllowedList(address, ReadGatewaySetting(kListenMmsNotificationAllowedAddressesSetting).text)) {
    return true;
  }
  // One line a minute, however fast a stranger sends.
  if (refusals.Allow()) {
    const std::string text = std::string("WAP Push datagram from ") + address +
                             " refused (not in ListenMMSNotificationAllowedAddresses)";
    WriteDebugLog(kPacketTag, text.c_str());
    ReportEvent(kEventWarning, text.c_str());
  }
  return false;
}

}  // namespace

void ProcessWAPPushPacket(int, const sockaddr_in& sender, const unsigned char* data,
                          unsigned length) {
  char address[INET_ADDRSTRLEN] = "";
  if (inet_ntop(AF_INET, &sender.sin_addr, address, sizeof(address)) == nullptr) address[0] = 0;
  WriteDebugLogF(kPacketTag, "Received %u bytes WAP Push from %s", length, address);
  DebugLogHexDump(kPacketTag, data, length);

  char folder[kQuillonPathSize];
  if (!GetBulkSMSInDirectory(folder)) return;
  char name[kQuillonPathSize];
  SharedFile file;
  if (!CreateUniqueQueueFile(name, folder, "in", &file)) return;
  // Never a partial file: the writer abandons it when a write fails.
  WriteMessageFile(file, InboundFileText(data, length));
}

void ThreadReceiveWAPPushUDP(void* argument) {
  ThreadFrame frame("ThreadReceiveWAPPushUDP");
  const int socket = static_cast<int>(reinterpret_cast<intptr_t>(argument));
  unsigned char buffer[kWAPPushUDPMaxDatagram];
  EventRateLimit refusals;
  while (GetShutdownFlag() == 0) {
    const int ready = WaitForSocketData(socket, nullptr, kWaitSeconds);
    if (ready < 0) break;
    if (ready == 0) continue;
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    // Never blocks: a wake-up without a datagram (the socket shut down at stop) comes back
    // here at once to see the stop flag.
    const ssize_t received =
        recvfrom(socket, buffer, sizeof(buffer), MSG_TRUNC | MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&sender), &senderLength);
    if (received < 0) {
      if (SocketUnusable(errno)) break;
      continue;
    }
    if (received == 0 || static_cast<size_t>(received) > sizeof(buffer)) continue;
    if (!SenderAllowed(sender, refusals)) continue;
    ProcessWAPPushPacket(socket, sender, buffer, static_cast<unsigned>(received));
  }
}

int StartWAPPushUDPListener(unsigned short port) {
  if (!ReadGatewaySetting(kListenMmsNotificationIpSetting).Yes()) return -1;
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    WriteDebugLogF("main",
                   "Error %lu binding to UDP Server socket %u to listen for MMS Notifications "
                   "over IP",
                   static_cast<unsigned long>(errno), static_cast<unsigned>(port));
    close(socket);
    return -1;
  }
  if (!BeginWorkerThread(ThreadReceiveWAPPushUDP, reinterpret_cast<void*>(static_cast<intptr_t>(socket)))) {
    WriteDebugLog("main", "Error starting thread");
    close(socket);
    return -1;
  }
  WriteDebugLog("main", "Listen for MMS Notifications over IP active");
  return socket;
}
