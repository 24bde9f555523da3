// UDP pushes and the push proxy request files.
//
// Subtle: the headers length of a push PDU is a uintvar; a PDU with 128 octets of headers
// or more has a length of two octets or more, so the body offset is decoded, never taken
// from one octet.
#include "gateway/wap/push_routes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/files/unique_files.h"
#include "foundation/text/text_helpers.h"
#include "foundation/files/message_writer.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

namespace {

// Owns a descriptor.
struct SocketOwner {
  int fd = -1;
  SocketOwner(const SocketOwner&) = delete;
  SocketOwner& operator=(const SocketOwner&) = delete;
  explicit SocketOwner(int descriptor) : fd(descriptor) {}
  ~SocketOwner() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::vector<unsigned char> PushHexToOctets(std::string_view hex, size_t limit) {
  std::vector<unsigned char> octets;
  size_t i = 0;
  while (i < hex.size() && octets.size() < limit) {
    const int high = HexDigitOrNone(hex[i]);
    if (high < 0) break;
    const int low = i + 1 < hex.size() ? HexDigitOrNone(hex[i + 1]) : -1;
    if (low < 0) {
      octets.push_back(static_cast<unsigned char>(high));
      break;
    }
    octets.push_back(static_cast<unsigned char>(high * 16 + low));
    i += 2;
  }
  return octets;
}

bool SendWAPPushDatagram(const char* ipv4Address, const unsigned char* octets, size_t length) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(kWapPushDestinationPort);
  if (ipv4Address == nullptr || inet_pton(AF_INET, ipv4Address, &target.sin_addr) != 1) return false;
  SocketOwner socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.fd < 0) return false;
  const int on = 1;
  setsockopt(socket.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(kWapPushSourcePort);
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  // A failed bind still sends, from a port of the system's choice.
  (void)bind(socket.fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local));
  const ssize_t sent = sendto(socket.fd, octets, length, 0, reinterpret_cast<const sockaddr*>(&target),
                              sizeof(target));
  return sent == static_cast<ssize_t>(length);
}

bool SendWAPPushDatagram(const char* ipv4Address, std::string_view pduHex, size_t limit) {
  const std::vector<unsigned char> octets = PushHexToOctets(pduHex, limit);
  return SendWAPPushDatagram(ipv4Address, octets.data(), octets.size());
}

std::string PushPduBodyHex(std::string_view pduHex) {
  // Transaction id and PDU type, then the uintvar of the headers length.
  size_t position = 4;
  uint64_t headersLength = 0;
  for (unsigned octets = 0;; ++octets) {
    if (position + 2 > pduHex.size() || octets == 5) return "";
    const int high = HexDigitOrNone(pduHex[position]);
    const int low = HexDigitOrNone(pduHex[position + 1]);
    if (high < 0 || low < 0) return "";
    const unsigned value = static_cast<unsigned>(high * 16 + low);
    position += 2;
    headersLength = (headersLength << 7) | (value & 0x7F);
    if ((value & 0x80) == 0) break;
  }
  const uint64_t start = position + 2 * headersLength;
  if (start > pduHex.size()) return "";
  return std::string(pduHex.substr(static_cast<size_t>(start)));
}

bool WritePpgQueueFile(std::string_view recipient, std::string_view contentType, std::string_view pduHex,
                       std::string* path, std::string_view applicationId) {
  char folder[kQuillonPathSize];
  GetProgramDataDirectory(folder);
  std::string queue = folder;
  queue += "OUTPPGQ/";
  MessageFileText text;
  text.AddSection(MessageSection::kWapPush);
  text.AddKey(kKeyPhoneNumber, recipient);
  text.AddKey(kKeyPushContentType, contentType);
  if (!applicationId.empty()) text.AddKey(kKeyPushApplicationId, applicationId);
  text.AddKey(kKeyData, PushPduBodyHex(pduHex));
  std::string name;
  SharedFile file;
  if (!CreateUniqueQueueFile(&name, queue, "req", &file)) return false;
  if (!WriteMessageFile(file, text)) return false;
  if (path != nullptr) *path = name;
  return true;
}
