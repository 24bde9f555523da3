// One client connection of the SMPP server, from the bind to the release: the login with
// its refusal ladder and connection limit, the transmitter loop or the mailbox delivery
// loop, the inactivity test and the periodic check of the account, and the end.
//
// Subtle: the connection takes its reference on the account's UserState after the password
// check whether or not the login is accepted, and the limit test reads the count that its own
// increment produced (one atomic step), so two logins racing for the last place never both
// get it; the reference is given back at the end on every path.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/accounting/user_state.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/access/client_address.h"
#include "foundation/http/access/failed_login_delay.h"
#include "foundation/http/access/password_match.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_activity.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/state/gateway_state.h"
#include "gateway/smsc/frame/open_file_limit.h"
#include "gateway/smsc/smpp_server/smpp_server_internal.h"
#include "gateway/smsc/smpp_server/smpp_server_settings.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kTag = "ThreadProcessSMPPConnection";
constexpr int kLoginWaitSeconds = 120;
constexpr unsigned kLoginTextSize = 500;
// A refusal waits five seconds more than the peer's failed-login delay.
constexpr FailedLoginPace kRefusalPace{5, 1};

bool SmppServerConnectionStopping() { return GetShutdownFlag() != 0; }

unsigned ReadCount(const SettingDecl& row) {
  return static_cast<unsigned>(ReadGatewaySetting(row).number);
}

// The settings a connection follows, read at its start (the enquire-link time again at
// every revalidation).
struct ConnectionLimits {
  unsigned enquireLinkSeconds = 0;
  unsigned maxConnections = 0;
  uint32_t validateIntervalMs = 0;
};

ConnectionLimits ReadConnectionLimits() {
  ConnectionLimits limits;
  limits.enquireLinkSeconds = ReadCount(kSmppServerEnquireLinkSetting);
  limits.maxConnections = ReadCount(kSmppServerMaxConnectionsPerUserSetting);
  limits.validateIntervalMs = ReadCount(kSmppServerValidateUserIntervalSetting) * 1000u;
  return limits;
}

// The account record from the SMS user file; false when the file did not open (found
// tells whether the account exists).
bool ReadAccount(const std::string& name, SmsAccountRecord* record, bool* found) {
  SmsUserFile* users = nullptr;
  if (SMSOpenUserFile(&users, 0) == 0) return false;
  *found = SMSFindUserRecord(users, name.c_str(), record->data()) != 0;
  SMSCloseUserFile(users);
  return true;
}

// The account's forced sender and throughput interval as its record says now: set at each
// accepted login and each check of a bound connection, so a changed (or emptied) field
// reaches every connection of the account without a restart.
void FollowAccountRecord(const SmsAccountRecord& record, UserState& state) {
  {
    std::lock_guard<std::recursive_mutex> hold(state.stateLock);
    state.forcedSender = std::string(record.ForcedSenderAddress().substr(0, kUserStateForcedSenderLength));
  }
  const ThrottleSpeed speed = ParseThrottleSpeed(record.ThrottleSpeed());
  state.throughputIntervalMs = speed.setsInterval ? speed.intervalMs : 0;
}

// The login check; true when accepted. The connection's UserState reference is taken
// once the password matched, whatever follows.
bool CheckLogin(SmppServerConnection& connection, const char* password, unsigned maxConnections) {
  SmsAccountRecord record;
  bool found = false;
  if (!ReadAccount(connection.systemId, &record, &found) || !found) return false;
  if (!record.EnableSmppLogin() || !PasswordsMatch(password, record.Password())) return false;
  const std::string restrict(record.RestrictIPAddress());
  const bool addressAllowed = restrict.empty() || IsIPInMaskList(connection.peerAddress, restrict);

  uint32_t count = 0;
  connection.account = AcquireUserState(connection.systemId.c_str(), &count);
  if (connection.account == nullptr) return false;
  FollowAccountRecord(record, *connection.account);
  const ThrottleSpeed speed = ParseThrottleSpeed(record.ThrottleSpeed());
  const unsigned limit = speed.connectionLimit != 0 ? speed.connectionLimit : maxConnections;
  if (count > limit) {
    WriteDebugLogF(kTag, "SMPP Connection rejected, connection count for user %s exceeds maximum of %u",
                   connection.systemId.c_str(), limit);
    return false;
  }
  return addressAllowed;
}

// The refusal ladder: every refusal of the peer that no accepted login of the same name
// forgot waits a second longer.
void RefuseLogin(SmppServerConnection& connection, LoginAttempt& attempt, unsigned sequence, int bindKind) {
  attempt.Failed(connection.systemId, kRefusalPace);
  connection.engine.rejectLogin(connection.socket, connection.tls, sequence, bindKind);
}

// The account's own window size, else the global one; off without the engine's call.
unsigned ChooseWindowSize(const SmppServerConnection& connection) {
  if (connection.engine.submitMessageNew == nullptr) return 0;
  unsigned size = ReadCount(kSmppServerAsyncWindowSizeSetting);
  const std::string own = ReadSectionKey(kSmppServerAsyncWindowSizeSection, GatewaySettingsSource(),
                                         connection.systemId, 32);
  if (!own.empty()) size = static_cast<unsigned>(std::strtoul(own.c_str(), nullptr, 10));
  return CapWindowByOpenFileLimit(size);
}

// Creates and holds the flag file that shows the client as bound.
void HoldActiveUserFlag(const SmppServerConnection& connection, int bindKind, SharedFile* flag) {
  const std::string name = SmppActiveUserFlagName(connection.peerAddress, connection.peerPort,
                                                  bindKind, connection.systemId);
  if (name.empty()) return;
  char privateFolder[kQuillonPathSize];
  GetPrivateDataDirectory(privateFolder);
  const std::string folder = std::string(privateFolder) + "SMPPData/ActiveUsers/";
  CreateDirectoryPath(folder);
  if (HoldLockFile(folder + name, flag) != FileStatus::kOk) {
    WriteDebugLogF(kTag, "Unable to create %s%s", folder.c_str(), name.c_str());
  }
}

// The checks every round of a bound connection makes; false when it must end.
class BoundChecks {
 public:
  // password: as the client bound with it (never logged).
  BoundChecks(SmppServerConnection& connection, const ConnectionLimits& limits, const char* password)
      : connection_(connection), limits_(limits), password_(password), lastValidation_(timeGetTime()) {}

  bool StillWanted() { return Active() && Revalidated(); }

 private:
  bool Active() const {
    if (limits_.enquireLinkSeconds == 0) return true;
    const uint32_t idle = timeGetTime() - GetSocketLastActivity(connection_.socket);
    if (idle <= limits_.enquireLinkSeconds * 1000u) return true;
    WriteDebugLog(kTag, "Closing inactive connection");
    return false;
  }

  bool Revalidated() {
    if (timeGetTime() - lastValidation_ <= limits_.validateIntervalMs) return true;
    limits_.enquireLinkSeconds = ReadCount(kSmppServerEnquireLinkSetting);
    SmsAccountRecord record;
    bool found = false;
    if (!ReadAccount(connection_.systemId, &record, &found)) return true;  // next round
    const char* ending = nullptr;
    const std::string restrict(record.RestrictIPAddress());
    if (!found) {
      ending = "Connection terminated - user account deleted";
    } else if (!record.EnableSmppLogin()) {
      ending = "Connection terminated - SMPP access is not enabled for account";
    } else if (!PasswordsMatch(password_, record.Password())) {
      ending = "Connection terminated - account password is no longer valid";
    } else if (!restrict.empty() && !IsIPInMaskList(connection_.peerAddress, restrict)) {
      ending = "Connection terminated - IP address restrictions have changed";
    }
    if (ending != nullptr) {
      WriteDebugLog(kTag, ending);
      return false;
    }
    if (connection_.account != nullptr) FollowAccountRecord(record, *connection_.account);
    lastValidation_ = timeGetTime();
    return true;
  }

 private:
  SmppServerConnection& connection_;
  ConnectionLimits limits_;
  std::string password_;
  uint32_t lastValidation_;
};

bool SocketFlagged(int socket) { return GetSocketActivityFlag(socket) != 0; }

void ServeTransmitter(SmppServerConnection& connection, BoundChecks& checks) {
  while (!SmppServerConnectionStopping() && connection.endFlag == 0 && !SocketFlagged(connection.socket)) {
    connection.engine.yield(connection.socket, connection.tls, 2, connection.systemId.c_str(),
                            &connection.endFlag);
    if (!IsSocketConnected(connection.socket)) break;
    if (!checks.StillWanted()) break;
  }
}

// The window's entries all completed before the connection lets its files go.
void DrainWindow(SmppServerConnection& connection) {
  if (connection.windowSize == 0 || SmppServerAsyncQDepth(connection.queue) == 0) return;
  CancelSmppServerAsyncQ(connection.queue);
  while (SmppServerAsyncQDepth(connection.queue) != 0) {
    int ended = 0;
    connection.engine.yield(connection.socket, connection.tls, 1, connection.systemId.c_str(), &ended);
    CheckSmppServerAsyncQ(connection.queue, ~0u - 1);
    if (SmppServerAsyncQDepth(connection.queue) != 0) Sleep(100);
  }
}

void ServeReceiver(SmppServerConnection& connection, BoundChecks& checks) {
  char eventName[16];
  std::snprintf(eventName, sizeof(eventName), "%08X", static_cast<unsigned>(connection.socket));
  EventHandle event = CreateEventForInterface("SmppSubmitAsync", eventName);
  if (event == nullptr) event = OpenEventForInterface("SmppSubmitAsync", eventName);
  char folder[kQuillonPathSize] = "";
  const bool haveFolder = GetUserQueueDirectory(folder, connection.systemId.c_str());
  const bool window = connection.windowSize != 0;
  while (!SmppServerConnectionStopping() && !SocketFlagged(connection.socket)) {
    if (haveFolder && !DeliverMailboxPass(connection, folder)) break;
    connection.engine.yield(connection.socket, connection.tls, 1, connection.systemId.c_str(),
                            &connection.endFlag);
    if (window) CheckSmppServerAsyncQ(connection.queue, 11);
    if (connection.endFlag != 0 || !IsSocketConnected(connection.socket)) break;
    if (!checks.StillWanted()) break;
  }
  DrainWindow(connection);
  CloseEventForInterface(event);
}

void ServeBound(SmppServerConnection& connection, const ConnectionLimits& limits, int bindKind,
                const char* password) {
  BoundChecks checks(connection, limits, password);
  if (bindKind == kSmppBindTransmitter) {
    ServeTransmitter(connection, checks);
  } else {
    ServeReceiver(connection, checks);
  }
  UnregisterSocketActivity(connection.socket);
}

}  // namespace

ThrottleSpeed ParseThrottleSpeed(std::string_view text) {
  ThrottleSpeed speed;
  if (text.empty() || text[0] < '0' || text[0] > '9') return speed;
  size_t at = 0;
  const auto number = [&text, &at]() {
    unsigned value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
    }
    return value;
  };
  const unsigned messages = number();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  unsigned seconds = 0;
  if (at < text.size() && text[at] == '/') {
    ++at;
    seconds = number();
    if (at < text.size() && text[at] == '/') {
      ++at;
      speed.connectionLimit = number();
    }
  }
  if (messages != 0) {
    speed.setsInterval = true;
    speed.intervalMs = (seconds == 0 ? 1u : seconds) * 1000u / messages;
  }
  return speed;
}

std::string SmppActiveUserFlagName(std::string_view peerAddress, unsigned peerPort, int bindKind,
                                   std::string_view account) {
  if (!IsSafeNameComponent(account)) return "";
  std::string address(peerAddress);
  std::replace(address.begin(), address.end(), ':', ';');
  const char kind = bindKind == kSmppBindTransmitter ? 'S' : bindKind == kSmppBindReceiver ? 'R' : 'T';
  return address + "-" + std::to_string(peerPort) + "-" + kind + "-" + std::string(account) + ".FLG";
}

void RunSmppConnection(int socket, void* tls, PeerConnectionSlot* pending, std::string_view firstBytes) {
  SmppServerConnection connection;
  connection.engine = LookUpSmppServerEngine();
  connection.socket = socket;
  connection.tls = tls;
  connection.peerAddress = PeerAddressText(socket, &connection.peerPort);
  WriteDebugLogF(kTag, "Processing SMPP connection from %s...", connection.peerAddress.c_str());
  const ConnectionLimits limits = ReadConnectionLimits();

  SharedFile flag;
  char systemId[kLoginTextSize] = "";
  char password[kLoginTextSize] = "";
  unsigned sequence = 0;
  int bindKind = 0;
  unsigned char version = 0;
  int bound = 0;
  if (connection.engine.Usable()) {
    if (!firstBytes.empty() && connection.engine.takeLogin != nullptr) {
      bound = connection.engine.takeLogin(socket, tls, firstBytes.data(), static_cast<unsigned>(firstBytes.size()),
                                          kLoginWaitSeconds, systemId, password, &sequence, &bindKind, &version);
    } else if (firstBytes.empty()) {
      bound = connection.engine.waitForLogin(socket, tls, kLoginWaitSeconds, systemId, password, &sequence,
                                             &bindKind, &version);
    } else {
      WriteDebugLog(kTag, "The SMPP engine cannot take a bind already read");
    }
  }
  if (bound != 0) {
    systemId[kLoginTextSize - 1] = '\0';
    password[kLoginTextSize - 1] = '\0';
    connection.systemId = systemId;
    LoginAttempt attempt(connection.peerAddress, socket);
    if (!CheckLogin(connection, password, limits.maxConnections)) {
      RefuseLogin(connection, attempt, sequence, bindKind);
    } else if (attempt.Passed(connection.systemId)) {  // else shut unanswered: the connection ends
      connection.windowSize = ChooseWindowSize(connection);
      connection.engine.acceptLogin(socket, tls, sequence, bindKind, version);
      if (pending != nullptr) pending->Release();
      RegisterSocketActivity(socket);
      SetSMPPSocketOptions(socket);
      HoldActiveUserFlag(connection, bindKind, &flag);
      ServeBound(connection, limits, bindKind, password);
    }
    std::memset(password, 0, sizeof(password));
  }

  ReleaseUserState(connection.account);
  WriteDebugLogF(kTag, "Releasing SMPP connection from %s", connection.peerAddress.c_str());
  if (flag.IsOpen()) flag.Close();
}

void ThreadProcessSMPPConnection(int socket, void* tls, PeerConnectionSlot* pending) {
  RunSmppConnection(socket, tls, pending, {});
  if (tls != nullptr) TlsFreeSession(tls);
  CloseSocketGracefully(socket);
}
