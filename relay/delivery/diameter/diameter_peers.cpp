// Diameter peers: the connection records, identifiers, the answer reader and one thread per
// connection that connects, exchanges capabilities and keeps the connection answered.
#include "relay/delivery/diameter/diameter_peers.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>

#include "foundation/base/debug_log.h"
#include "foundation/http/socket/bind_address.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "relay/delivery/diameter/diameter_codec.h"
#include "relay/delivery/diameter/diameter_templates.h"
#include "relay/foundation/relay_http_helpers.h"
#include "relay/foundation/relay_main.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr const char* kSection = "MM9Diameter";
constexpr const char* kSectionPrefix = "MM9Diameter-";
constexpr size_t kMaxNameLength = 99;
constexpr unsigned kSettingSize = 150;
constexpr unsigned kExtensionSetsSize = 250;
constexpr int64_t kRestWaitMs = 15000;
constexpr unsigned kExchangeWaitSeconds = 10;
constexpr int64_t kHostCheckMs = 30000;
constexpr const char* kThreadTag = "ThreadProcessDiameterOut";
constexpr const char* kWaitTag = "WaitForResponseDiameter";
constexpr const char* kChargeTag = "DiameterMMSCharge";

// The records, identifiers and their locks live as long as the process (never destroyed):
// connection threads may still be running while the program exits.
struct SequenceNode {
  uint32_t hopByHop = 0;
  uint32_t endToEnd = 0;
};
struct DiameterState {
  std::mutex connectionsLock;
  std::list<std::unique_ptr<DiameterConnection>> connections;  // newest first; never shrinks
  std::mutex sequenceLock;
  std::list<std::pair<int, SequenceNode>> sequences;
};
DiameterState& State() {
  static DiameterState* const state = new DiameterState;
  return *state;
}

bool Stopping() { return RelayStopRequested(); }

uint16_t PortFromSetting(const std::string& text) {
  const uint32_t port = DiameterTextToUnsigned32(text);
  return port == 0 || port > 65535 ? kDiameterDefaultPort : static_cast<uint16_t>(port);
}

// Receives exactly count bytes within limitMs; false on silence, close or error.
bool ReceiveExactly(int socket, uint8_t* into, size_t count, int64_t limitMs) {
  const int64_t start = MonotonicMs();
  size_t got = 0;
  while (got < count) {
    const int64_t left = limitMs - (MonotonicMs() - start);
    if (left <= 0 || Stopping()) {
      WriteDebugLog(kWaitTag, "Diameter Timeout");
      return false;
    }
    const int ready = WaitSocketReadable(socket, static_cast<unsigned>(left));
    if (ready < 0) {
      WriteDebugLogF(kWaitTag, "Diameter Debug:  select 2 failed, WSAGetLastError reports %lu",
                     static_cast<unsigned long>(errno));
      return false;
    }
    if (ready == 0) continue;
    const ssize_t n = recv(socket, into + got, count - got, 0);
    if (n == 0) {
      WriteDebugLog(kWaitTag, "Diameter Debug:  ioctlsocket 2 failed, no data");
      return false;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      WriteDebugLogF(kWaitTag, "Diameter Debug:  recv 2 failed, WSAGetLastError reports %lu",
                     static_cast<unsigned long>(errno));
      return false;
    }
    got += static_cast<size_t>(n);
  }
  return true;
}

// The answer's Result-Code, with the AVPs looked at in the debug log.
uint32_t ReadResultCode(const std::vector<uint8_t>& answer) {
  std::vector<std::string> lines;
  const uint32_t code = ParseDiamterResultCode(answer.data(), answer.size(), DebugLogOn() ? &lines : nullptr);
  for (const std::string& line : lines) WriteDebugLog("ParseDiamterResultCode", line.c_str());
  return code;
}

bool SendAll(int socket, const std::string& bytes) {
  return SendData(socket, nullptr, bytes.data(), static_cast<unsigned>(bytes.size()));
}

}  // namespace

// ---- Records and settings --------------------------------------------------------------

DiameterConnection* FindDiameterConnection(std::string_view name) {
  std::lock_guard<std::mutex> hold(State().connectionsLock);
  for (const auto& connection : State().connections) {
    if (EqualsNoCase(connection->name, name.substr(0, kMaxNameLength))) return connection.get();
  }
  return nullptr;
}

DiameterConnection* FindDiameterConnectionBySocket(int socket) {
  if (socket < 0) return nullptr;
  std::lock_guard<std::mutex> hold(State().connectionsLock);
  for (const auto& connection : State().connections) {
    if (connection->socket.load() == socket) return connection.get();
  }
  return nullptr;
}

DiameterConnection* AddDiameterConnection(std::string_view name) {
  name = name.substr(0, kMaxNameLength);
  std::lock_guard<std::mutex> hold(State().connectionsLock);
  for (const auto& connection : State().connections) {
    if (!EqualsNoCase(connection->name, name)) continue;
    connection->socket = -1;
    connection->ready = false;
    connection->configured = false;
    connection->ended = false;
    return connection.get();
  }
  auto record = std::make_unique<DiameterConnection>();
  record->name = std::string(name);
  State().connections.push_front(std::move(record));
  return State().connections.front().get();
}

bool IsDiameterConfigured() { return !GetDiameterSetting(nullptr, "Destination-Host-Address", "").empty(); }

std::string DiameterSectionName(std::string_view connectionName) {
  return connectionName.empty() ? std::string(kSection) : std::string(kSectionPrefix) + std::string(connectionName);
}

std::string GetDiameterSetting(const DiameterConnection* connection, const char* key, const char* defaultValue) {
  const std::string section = DiameterSectionName(connection != nullptr ? connection->name : "");
  const unsigned size = strcmp(key, "SupportedExtensionSets") == 0 ? kExtensionSetsSize : kSettingSize;
  std::string value(size, '\0');
  const unsigned length = ORLIXIniGetProfileString(section.c_str(), key, defaultValue, value.data(), size);
  value.resize(length);
  return value;
}

void GetDiameterSequenceIds(int key, bool reseed, uint32_t* hopByHop, uint32_t* endToEnd) {
  std::lock_guard<std::mutex> hold(State().sequenceLock);
  SequenceNode* node = nullptr;
  for (auto& entry : State().sequences) {
    if (entry.first == key) node = &entry.second;
  }
  if (node == nullptr) {
    State().sequences.emplace_back(key, SequenceNode{});
    node = &State().sequences.back().second;
    reseed = true;
  }
  if (reseed) {
    const uint32_t tick = timeGetTime();
    node->hopByHop = tick * 1345u + 9876543u;
    node->endToEnd = tick << 20;
  }
  *hopByHop = node->hopByHop++;
  *endToEnd = node->endToEnd++;
}

// ---- Reading answers -------------------------------------------------------------------

bool WaitForResponseDiameter(int socket, uint32_t hopByHop, std::vector<uint8_t>* message, unsigned seconds) {
  const DiameterConnection* connection = FindDiameterConnectionBySocket(socket);
  if (connection == nullptr) connection = FindDiameterConnection("");
  const std::string originHost = GetDiameterSetting(connection, "Origin-Host", "");
  const std::string originRealm = GetDiameterSetting(connection, "Origin-Realm", "");
  const int64_t start = MonotonicMs();
  for (;;) {
    message->clear();
    int ready = 0;
    if (seconds == 0) {
      ready = WaitSocketReadable(socket, 0);
    } else {
      const int64_t left = static_cast<int64_t>(seconds) * 1000 - (MonotonicMs() - start);
      ready = WaitSocketReadable(socket, left > 0 ? static_cast<unsigned>(left) : 1000);
    }
    if (ready < 0) {
      WriteDebugLogF(kWaitTag, "Diameter Debug:  select failed, WSAGetLastError reports %lu",
                     static_cast<unsigned long>(errno));
      return false;
    }
    int pending = 0;
    if (ioctl(socket, FIONREAD, &pending) != 0) {
      WriteDebugLogF(kWaitTag, "Diameter Debug:  ioctlsocket failed, WSAGetLastError reports %lu",
                     static_cast<unsigned long>(errno));
      return false;
    }
    if (ready == 0) {
      if (seconds == 0 || pending <= 0) return false;
      WriteDebugLogF(kWaitTag, "Diameter Debug:  ioctlsocket reports %u bytes to read, but select failed",
                     static_cast<unsigned>(pending));
    }
    if (pending == 0) {
      shutdown(socket, SHUT_WR);
      WriteDebugLog(kWaitTag, "Diamter Debug:  ioctlsocket failed, no data");
      return false;
    }
    // The length word may arrive in pieces; it is read like the rest of the message.
    uint8_t head[4];
    if (!ReceiveExactly(socket, head, sizeof head, kRestWaitMs)) {
      WriteDebugLog(kWaitTag, "Diameter Debug:  recv failed, not enough data");
      shutdown(socket, SHUT_RDWR);  // the stream can no longer be framed
      return false;
    }
    const size_t length = ((static_cast<size_t>(head[1]) << 16) | (static_cast<size_t>(head[2]) << 8) | head[3]);
    if (length > kDiameterMaxMessage) {
      WriteDebugLog(kWaitTag, "Diameter Debug:  recv failed, SMPP packet size exceeds max length");
      shutdown(socket, SHUT_RDWR);
      return false;
    }
    message->assign(head, head + 4);
    if (length > 4) {
      message->resize(length);
      if (!ReceiveExactly(socket, message->data() + 4, length - 4, kRestWaitMs)) {
        WriteDebugLog(kWaitTag, "DIAMETER TIMEOUT");
        DumpPacketHex(kWaitTag, message->data(), message->size());
        shutdown(socket, SHUT_RDWR);
        return false;
      }
    }
    DumpPacketHex(kWaitTag, message->data(), message->size());
    DiameterHeader header;
    if (!ReadDiameterHeader(message->data(), message->size(), &header)) return true;
    if (!header.IsRequest()) {
      if (header.hopByHop == hopByHop) return true;
      WriteDebugLog(kWaitTag, "Diameter response ID does not match");
      continue;
    }
    WriteDebugLogF(kWaitTag, "Diameter request received - code %u %s", header.command,
                   header.command == kDiameterDeviceWatchdog ? "Watchdog Request" : "");
    if (header.command == kDiameterDeviceWatchdog || header.command == kDiameterDisconnectPeer) {
      const std::string answer = BuildDiameterPeerAnswer(message->data(), originHost, originRealm);
      SendAll(socket, answer);
      DumpPacketHex(kWaitTag, answer.data(), answer.size());
      if (header.command == kDiameterDisconnectPeer) return false;
    }
  }
}

// ---- Threads ---------------------------------------------------------------------------

// Read from the settings at each call, not from the connection threads: before they have
// started, and while a connection is down, the settings still say that submissions are charged.
bool DiameterCallbackTriggerOnly() {
  return !IsDiameterConfigured() || IsTrueSetting(RelaySettings()->diameterCallbackTriggerOnlyText);
}

void StartDiameterThreads() {
  std::vector<std::string> sections;
  IniGetSectionNames(ProgramDataDirectory() + "ORLIX.INI", &sections);
  for (const std::string& section : sections) {
    std::string name;
    if (EqualsNoCase(section, kSection)) {
      name = "";
    } else if (StartsWithNoCase(section, kSectionPrefix)) {
      name = section.substr(strlen(kSectionPrefix));
    } else {
      continue;
    }
    if (FindDiameterConnection(name) != nullptr) continue;
    DiameterConnection* connection = AddDiameterConnection(name);
    connection->threadStarted = true;
    if (!BeginWorkerThread(ThreadProcessDiameterOut, connection)) {
      connection->threadStarted = false;
      WriteDebugLog("StartDiameterThreads", "Error starting thread");
    }
  }
}

bool DiameterThreadsEnded() {
  std::lock_guard<std::mutex> hold(State().connectionsLock);
  for (const auto& connection : State().connections) {
    if (connection->threadStarted && !connection->ended) return false;
  }
  return true;
}

namespace {

// One Capabilities-Exchange attempt per element of the template, a new socket each; the
// socket of the first accepted one, or -1.
int ExchangeCapabilities(DiameterConnection* connection, const std::string& host, uint16_t port) {
  const std::shared_ptr<const std::string> capabilities = LoadCapabilitiesExchangeTemplate();
  if (capabilities == nullptr) return -1;
  for (const DiameterTemplateElement& element :
       ListDiameterElements(*capabilities, kDiameterCapabilitiesExchange, 0)) {
    if (Stopping()) break;
    connection->serverStartTime = static_cast<int64_t>(CurrentPosixTime());
    connection->requestCounter = 0;
    const int socket = IPV6OpenSocket(GetLocalIPAddress(), 0);
    if (socket < 0) {
      WriteDebugLog(kThreadTag, "Error creating socket for Diameter\r\n");
      continue;
    }
    if (IPV6ConnectToINetServer(socket, host.c_str(), port) != 0) {
      WriteDebugLogF(kThreadTag, "Error connecting to %s:%u\r\n", host.c_str(), port);
      close(socket);
      continue;
    }
    WriteDebugLogF(kThreadTag, "Connected to %s:%u\r\n", host.c_str(), port);
    connection->socket = socket;
    std::string avps;
    BuildDiameterAVPsFromTemplate(connection, *capabilities, element.avpPosition, &avps, nullptr, false, 0);
    std::vector<uint8_t> answer;
    bool answered = false;
    if (!avps.empty()) {
      uint32_t hopByHop = 0;
      uint32_t endToEnd = 0;
      GetDiameterSequenceIds(-1, true, &hopByHop, &endToEnd);
      const std::string request =
          BuildDiameterMessage(element.commandCode, element.applicationId, hopByHop, endToEnd, avps);
      if (SendAll(socket, request)) {
        DumpPacketHex(kThreadTag, request.data(), request.size());
        answered = WaitForResponseDiameter(socket, hopByHop, &answer, kExchangeWaitSeconds);
      }
    }
    if (answered) {
      const uint32_t code = ReadResultCode(answer);
      if (code != 0) {
        WriteDebugLogF(kThreadTag, "Capabilities-Exchange-Request -- Diameter Result Code %u\r\n", code);
      } else {
        WriteDebugLog(kThreadTag, "Capabilities-Exchange-Request -- Unable to parse Diameter Result Code\r\n");
      }
      if (code != 0 && IsDiameterCodeInList(code, element.resultCodeOk)) return socket;
    }
    connection->socket = -1;
    close(socket);
  }
  return -1;
}

}  // namespace

void ThreadProcessDiameterOut(void* argument) {
  auto* connection = static_cast<DiameterConnection*>(argument);
  ThreadFrame frame(kThreadTag);
  WriteDebugLog(kThreadTag, "Thread started");
  while (!Stopping()) {
    std::string host = GetDiameterSetting(connection, "Destination-Host-Address", "");
    uint16_t port = PortFromSetting(GetDiameterSetting(connection, "Destination-Host-Port-Number", ""));
    if (host.empty() || LoadCreditControlTemplate() == nullptr || LoadCapabilitiesExchangeTemplate() == nullptr) {
      connection->configured = false;
      Sleep(1000);
      continue;
    }
    WriteDebugLog(kThreadTag, "Init Complete");
    connection->configured = true;
    const int socket = ExchangeCapabilities(connection, host, port);
    if (socket < 0) {
      Sleep(2000);
      continue;
    }
    WriteDebugLog(kThreadTag, "Diameter Ready");
    connection->ready = true;
    int64_t lastCheck = MonotonicMs();
    while (!Stopping() && connection->ready) {
      {
        std::lock_guard<std::mutex> hold(connection->lock);
        const int current = connection->socket.load();
        if (current >= 0) {
          std::vector<uint8_t> stray;
          WaitForResponseDiameter(current, 0, &stray, 0);
        }
        if (current < 0 || !IsSocketConnected(current)) connection->ready = false;
      }
      if (MonotonicMs() - lastCheck > kHostCheckMs) {
        lastCheck = MonotonicMs();
        const std::string newHost = GetDiameterSetting(connection, "Destination-Host-Address", "");
        const uint16_t newPort = PortFromSetting(GetDiameterSetting(connection, "Destination-Host-Port-Number", ""));
        if (!EqualsNoCase(newHost, host) || newPort != port) {
          host = newHost;
          port = newPort;
          std::lock_guard<std::mutex> hold(connection->lock);
          if (connection->ready) {
            connection->ready = false;
            const int old = connection->socket.exchange(-1);
            if (old >= 0) CloseSocketGracefully(old);
          }
        }
      }
      if (!Stopping() && connection->ready) Sleep(1000);
    }
    {
      std::lock_guard<std::mutex> hold(connection->lock);
      connection->ready = false;
      const int old = connection->socket.exchange(-1);
      if (old >= 0) close(old);
    }
  }
  connection->ended = true;
  WriteDebugLog(kThreadTag, "Thread ended");
}

// ---- Charging --------------------------------------------------------------------------

bool WaitForDiameterReady(DiameterConnection* connection, unsigned seconds) {
  if (connection == nullptr || !connection->configured) return false;
  const int64_t start = MonotonicMs();
  while (MonotonicMs() - start < static_cast<int64_t>(seconds) * 1000 && !Stopping()) {
    if (connection->ready && connection->lock.try_lock()) {
      if (connection->ready) {
        WriteDebugLog("WaitForDiameterReady", "OK");
        return true;
      }
      connection->lock.unlock();
    }
    Sleep(1);
  }
  WriteDebugLog("WaitForDiameterReady", "FAILED");
  return false;
}

void ReleaseDiameterConnection(DiameterConnection* connection) { connection->lock.unlock(); }

namespace {

// A recipient entry as the charge names it: blanks and a "TO:", "CC:" or "BCC:" prefix
// dropped, cut at "/TYPE=", without a leading '+'.
std::string ChargeRecipient(std::string_view entry) {
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  for (std::string_view prefix : {"TO:", "CC:", "BCC:"}) {
    if (StartsWithNoCase(entry, prefix)) {
      entry.remove_prefix(prefix.size());
      while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
      break;
    }
  }
  std::string recipient(entry.substr(0, 499));
  const char* type = FindNoCase(recipient.c_str(), "/TYPE=");
  if (type != nullptr) recipient.resize(static_cast<size_t>(type - recipient.c_str()));
  if (!recipient.empty() && recipient.front() == '+') recipient.erase(0, 1);
  return recipient;
}

}  // namespace

bool DiameterMMSCharge(std::string_view connectionName, std::string_view sender, const std::vector<std::string>& recipients,
                       unsigned messageSize, const char* sgsnMccMnc, const char* sgsnAddress, unsigned seconds) {
  DiameterConnection* connection = FindDiameterConnection(connectionName);
  if (connection == nullptr) return false;
  const std::string originHost = GetDiameterSetting(connection, "Origin-Host", "");
  WriteDebugLog(kChargeTag, "Prepare to Charge");
  DiameterChargeContext context;
  const uint64_t now = static_cast<uint64_t>(CurrentPosixTime());
  char sessionId[256];
  snprintf(sessionId, sizeof sessionId, "%s;%u;%u", originHost.c_str(), static_cast<unsigned>(now), timeGetTime());
  context.sessionId = sessionId;
  context.timeStamp = std::to_string(now + 2208988800ULL);
  context.sender = std::string(sender);
  if (!context.sender.empty() && context.sender.front() == '+') context.sender.erase(0, 1);
  for (const std::string& entry : recipients) context.recipients.push_back(ChargeRecipient(entry));
  context.timeZone = LocalDiameterTimeZone();
  if (sgsnMccMnc != nullptr) context.sgsnMccMnc = sgsnMccMnc;
  if (sgsnAddress != nullptr) context.sgsnAddress = sgsnAddress;
  context.senderAddressType.assign(1, sender.find('@') == std::string_view::npos ? '1' : '0');
  context.messageSize = std::to_string(messageSize);

  // Every request of the sequence must be answered with an accepted code; a timeout or an
  // answer without Result-Code anywhere refuses the charge.
  bool granted = false;
  const std::shared_ptr<const std::string> creditControl = LoadCreditControlTemplate();
  if (creditControl == nullptr) return false;
  for (const DiameterTemplateElement& element :
       ListDiameterElements(*creditControl, kDiameterCreditControl, kDiameterCreditControlApplication)) {
    granted = false;
    std::string avps;
    BuildDiameterAVPsFromTemplate(connection, *creditControl, element.avpPosition, &avps, &context, false, 0);
    std::vector<uint8_t> answer;
    bool answered = false;
    const int socket = connection->socket.load();
    if (!avps.empty() && socket >= 0) {
      uint32_t hopByHop = 0;
      uint32_t endToEnd = 0;
      GetDiameterSequenceIds(socket, false, &hopByHop, &endToEnd);
      const std::string request =
          BuildDiameterMessage(element.commandCode, element.applicationId, hopByHop, endToEnd, avps);
      if (SendAll(socket, request)) {
        DumpPacketHex(kChargeTag, request.data(), request.size());
        answered = WaitForResponseDiameter(socket, hopByHop, &answer, seconds);
      }
    }
    if (!answered) {
      WriteDebugLog(kChargeTag, "Diameter timeout");
      break;
    }
    const uint32_t code = ReadResultCode(answer);
    if (code == 0) {
      WriteDebugLog(kChargeTag, "Unable to parse Diameter Result Code");
      break;
    }
    WriteDebugLogF(kChargeTag, "Diameter Result Code %u", code);
    granted = IsDiameterCodeInList(code, element.resultCodeOk);
    if (!granted) break;
  }
  return granted;
}
