// The inbound MMS thread: for each announced message of its folder, the retry gate, the fetch
// over HTTP (directly or through the companion device) or over the WSP module's session to a
// WAP gateway (its HTTP-proxy mode, with dial-up and modem sharing), the delivery to a route
// or MMS-IN, the acknowledgement to the MMS centre and the file's outcome.
//
// Subtle: a message is given up only after its last attempt has failed (a last attempt that
// fetches and delivers counts as done), and only a fetched message is acknowledged, so the
// MMS centre is never told "Retrieved" for a message the gateway does not hold. An answer
// that is not a whole MMS (empty, cut short, a part missing) is neither routed nor stored:
// it is fetched again, told in the event log and kept as the queue file's last error.
#include "gateway/wap/inbound_mms.h"

#include <dirent.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/hex_dump.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/memory.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/message_writer.h"
#include "foundation/files/spool_directories.h"
#include "foundation/http/scramble/body_scramble.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/log/event_log.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/stop_wait.h"
#include "foundation/state/thread_frame.h"
#include "foundation/text/text_helpers.h"
#include "gateway/wap/mms_services.h"
#include "gateway/wap/wap_push_intake.h"
#include "gateway/wap/wap_settings.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "platform/teodra/teodra.h"

namespace {

// Works through a folder of ".Q" files, each naming one message to fetch. The thread takes the
// folder's lock file and scans in passes; a pass claims each file, parses it, fetches over one of
// two roads, delivers the body and then deletes, rewrites or renames the file. The file itself
// carries the retry state, so nothing about a message is kept in memory between passes. What does
// last from pass to pass is the hold on a modem and dialled profile, which must be ended before
// the lock is given up.
constexpr const char* kTag = "ThreadProcessInboundMMS";
constexpr const char* kLockName = "MMSINQ.LCK";
constexpr const char* kCompanionPrefix = "SarvoSMSModem - ";
constexpr const char* kMmsType = "application/vnd.wap.mms-message";
constexpr const char* kCompanionInboundType = "application/x-sarvosms-inboundmessage-mms";
constexpr unsigned kFetchSeconds = 600;
constexpr unsigned kAckAnswerSeconds = 600;
// A day, counted from the first attempt. An attempt begun after more than this many minutes is the
// last one.
constexpr unsigned kGiveUpMinutes = 1440;
// The wait between attempts grows by a minute per retry up to this: one minute after the first
// failure, 3 after the third, 15 from the fifteenth on.
constexpr unsigned kMaxRetrySpacingMinutes = 15;
constexpr uint32_t kBusyPassPauseMs = 1000;
constexpr uint32_t kIdlePassPauseMs = 2000;
// Longer lines of a queue file are cut here. A "Notification=" line therefore keeps at most 1010
// hex digits, which is 505 octets.
constexpr size_t kLineMax = 1023;
constexpr size_t kToMax = 149;
constexpr size_t kNameMax = 249;
constexpr size_t kBlockMax = 2048;

// Decides the queue file's fate in ProcessQueueFile: kDone deletes it, kRetry rewrites it with new
// retry state for a later pass, kGiveUp renames it so that later passes skip it.
enum class Outcome { kDone, kRetry, kGiveUp };

// Null until SetInboundMMSThreadStarter is called, and until then StartInboundMMSThread returns
// without doing anything.
std::atomic<InboundMMSThreadStarter> g_threadStarter{nullptr};

// Each thread's try at its folder's lock, counted per folder, so StartInboundMMSThread can
// wait until the thread it started has taken (or found taken) the lock.
std::mutex g_lockTriesMutex;
// Signalled after each count change; the waiter checks its folder's count again, since one
// condition serves all folders.
std::condition_variable g_lockTried;
// Guarded by g_lockTriesMutex. Counts go up and are not reset, so a waiter compares with the count
// it saw before and does not look for a fixed value.
std::map<std::string, unsigned> g_lockTries;
constexpr uint32_t kStartWaitMs = 5000;

// The caller holds g_lockTriesMutex. A folder not tried yet counts as 0, without an entry being
// made for it.
unsigned LockTries(const std::string& folder) {
  const auto found = g_lockTries.find(folder);
  return found != g_lockTries.end() ? found->second : 0;
}

// Called whether or not the lock was won, because the starter waits for the try and not for its
// success. The mutex is released before the wake-up so that the woken thread can take it at once.
void AnnounceLockTry(const std::string& folder) {
  {
    std::lock_guard<std::mutex> lock(g_lockTriesMutex);
    ++g_lockTries[folder];
  }
  g_lockTried.notify_all();
}

// ---- The queue file ----------------------------------------------------------------------

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// The value when the line is "key=value" (key matched ignoring case).
bool KeyValue(std::string_view line, std::string_view key, std::string_view* value) {
  // The length test comes first because the next test reads the character after the key. "To=" is
  // accepted with an empty value, while "Token=x" does not match "To", its third character being
  // no "=".
  if (line.size() <= key.size() || line[key.size()] != '=' || !StartsWithNoCase(line, key)) return false;
  *value = line.substr(key.size() + 1);
  return true;
}

// Reads the 14 digits YYYYMMDDhhmmss and ignores what follows them. Anything shorter or with
// another character among them gives the first day of 2000, which callers take as "not recorded".
LocalTime ParseStamp(std::string_view text) {
  LocalTime time;
  time.year = 2000;
  time.month = 1;
  time.day = 1;
  if (text.size() < 14 || !std::all_of(text.begin(), text.begin() + 14, [](char c) { return c >= '0' && c <= '9'; })) {
    return time;
  }
  const auto number = [&](size_t at, size_t count) {
    unsigned value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + static_cast<unsigned>(text[i] - '0');
    return value;
  };
  time.year = static_cast<uint16_t>(number(0, 4));
  time.month = static_cast<uint16_t>(number(4, 2));
  time.day = static_cast<uint16_t>(number(6, 2));
  time.hour = static_cast<uint16_t>(number(8, 2));
  time.minute = static_cast<uint16_t>(number(10, 2));
  time.second = static_cast<uint16_t>(number(12, 2));
  return time;
}

// Writes the form ParseStamp reads back, zero-padded so that each field keeps its fixed place.
std::string Stamp(const LocalTime& time) {
  char text[32];
  snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", time.year, time.month, time.day, time.hour,
           time.minute, time.second);
  return text;
}

// Two digits make an octet. With an odd count the last digit becomes a high half: "8C8" gives 0x8C
// and 0x80.
std::vector<uint8_t> HexOctets(std::string_view hex) {
  std::vector<uint8_t> octets;
  for (size_t i = 0; i < hex.size(); i += 2) {
    unsigned value = HexDigitValue(hex[i]) << 4;
    if (i + 1 < hex.size()) value |= HexDigitValue(hex[i + 1]);
    octets.push_back(static_cast<uint8_t>(value));
  }
  return octets;
}

// The views point into the given text, which must outlive them. A run of CR and LF counts as one
// line end, so blank lines between others yield no entry.
std::vector<std::string_view> FileLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    // Only the view is shortened: the scan goes on from the real line end, so the rest of a long
    // line is not taken for a line of its own.
    lines.push_back(text.substr(start, std::min(end - start, kLineMax)));
    start = end;
    while (start < text.size() && (text[start] == '\r' || text[start] == '\n')) ++start;
  }
  return lines;
}

// Whole minutes, the rest dropped: 90 seconds give 1. The result is negative when the clock was
// set back, hence the signed type.
int64_t MinutesFrom(const LocalTime& earlier, const LocalTime& later) {
  const int64_t units = static_cast<int64_t>(LocalTimeToFileTime(later)) -
                        static_cast<int64_t>(LocalTimeToFileTime(earlier));
  return units / static_cast<int64_t>(kFileTimeUnitsPerSecond * 60);
}

// ---- Fetching --------------------------------------------------------------------------------

struct Fetch {
  // Starts as a retry, so a road that returns before deciding leaves the message in the queue.
  Outcome outcome = Outcome::kRetry;
  bool fetched = false;       // an MMS came back and went through delivery
  bool acknowledged = false;  // the road sent the acknowledgement itself (WSP)
  // Why the message was not taken this time, kept in the queue file ("" when not known);
  // refused: an answer that was not a whole MMS, which the event log tells as well.
  std::string error;
  bool refused = false;
};

bool IsCompanion(const std::string& connection) { return StartsWithNoCase(connection, kCompanionPrefix); }

// Call it only for a name that passed IsCompanion: the substr needs a name at least as long as the
// prefix. What follows the prefix becomes the end of the host name.
std::string CompanionHost(const std::string& connection) {
  return "sarvosmsmodem_" + connection.substr(std::strlen(kCompanionPrefix));
}

// The User-Agent and profile lines of fetches and acknowledgements.
std::string HandsetHeaderLines() {
  std::string lines = "User-Agent: " + ReadGatewaySetting(kMmsUserAgentSetting).text + "\r\n";
  const std::string profile = ReadGatewaySetting(kMmsProfileSetting).text;
  // One setting feeds both header names; an empty one leaves both lines out, while the User-Agent
  // line is written in either case.
  if (!profile.empty()) lines += "x-wap-profile: " + profile + "\r\nProfile: " + profile + "\r\n";
  return lines;
}

// Drops parameters and the blanks around the type, so "text/plain ; charset=x" gives "text/plain"
// and can be compared as a whole.
std::string BareContentType(std::string_view type) {
  type = type.substr(0, type.find(';'));
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return std::string(TrimLeft(type));
}

// What became of a fetched message.
struct Delivery {
  // Deliver fills these fields by position, so their order matters. An empty initialiser means
  // done, without error or refusal.
  enum Kind { kDone, kRetry, kRetrieveError } kind = kDone;
  std::string error;     // why it is retried, when known
  bool refused = false;  // the answer was not a whole MMS
};

// The message handed to its route or stored in MMS-IN. An answer that is not a whole MMS
// goes nowhere: a message with parts missing must stay fetchable at the centre.
Delivery Deliver(const InboundMmsEntry& entry, std::string& body) {
  auto* message = reinterpret_cast<uint8_t*>(body.data());
  // Checked before routing, storing or looking at the sender, because each of those steps takes
  // the body as complete.
  const std::string damage = RetrievedMMSDamage(message, body.size());
  if (!damage.empty()) {
    WriteDebugLogF(kTag, "MMS refused: %s", damage.c_str());
    return {Delivery::kRetry, "the answer is not a whole MMS: " + damage, true};
  }
  std::string route;
  // An entry without a connection name has no routing setting to read; it is stored unless the
  // lookup below finds an e-mail address.
  if (!entry.modemName.empty()) {
    route = ReadSetting(kMmsRoutingSetting, ConnectionSettingsSource(entry.modemName)).text;
    route = CheckInboundMMSRoute(route, kTag);
  }
  CheckEmbedSenderAddress(message, 0, body.size(), &route);
  SmsMessageRecord record{};
  snprintf(record.PhoneNumber, sizeof(record.PhoneNumber), "%s", entry.to.c_str());
  snprintf(record.ModemName, sizeof(record.ModemName), "%s", entry.modemName.c_str());
  std::string email, subject, messageId, references;
  // A hit here replaces the route read from the connection's settings, so the e-mail address wins
  // when both exist.
  if (CheckSMSEMailLookup(record, message, body.size(), &email, &subject, &messageId, &references)) route = email;
  const uint8_t* notification = entry.notification.data();
  if (!route.empty()) {
    const int routed = RouteInboundMMSToVASP(route.c_str(), entry.to.c_str(), notification, entry.notification.size(),
                                             message, 0, body.size(), subject.c_str(), messageId.c_str(),
                                             references.c_str());
    // A route that fails does not fall through to the store. The message stays queued and is
    // offered to its route again after the next fetch.
    if (routed != 0) return {};
    return {Delivery::kRetry, "it could not be handed to its route " + route};
  }
  // Reached when neither the settings nor the e-mail lookup gave a route.
  InboundMmsStoreResult stored = StoreInboundMMS(entry.to.c_str(), notification, entry.notification.size(), message,
                                                 0, body.size(), entry.modemName.c_str());
  switch (stored.outcome) {
    case InboundMmsStore::kStored:
      return {};
    case InboundMmsStore::kRetrieveError:
      WriteDebugLog(kTag, "ParseInboundMMS failed");
      return {Delivery::kRetrieveError, std::move(stored.reason)};
    case InboundMmsStore::kNotWhole:
      return {Delivery::kRetry, "the answer is not a whole MMS: " + stored.reason, true};
    case InboundMmsStore::kNotWritten:
      // A store that failed (a full disk) is no fault of the message: it is fetched again.
      WriteDebugLog(kTag, "ParseInboundMMS failed");
      return {Delivery::kRetry, std::move(stored.reason)};
  }
  return {};
}

// The fetch's outcome after delivery: done, retried (the error kept), or given up for a
// retrieve error where the road gives those up.
void TakeDelivery(Fetch& fetch, Delivery delivery, bool retrieveErrorGivesUp) {
  // Set for failed deliveries too, so it does not mean the message was kept. Whoever acknowledges
  // must also check that the outcome is not a retry.
  fetch.fetched = true;
  fetch.error = std::move(delivery.error);
  fetch.refused = delivery.refused;
  switch (delivery.kind) {
    case Delivery::kDone:
      fetch.outcome = Outcome::kDone;
      // Counted here alone, when delivery succeeded; a message fetched three times before it could
      // be stored counts once.
      IncrementStatCounter(MMSIN_MODEM);
      return;
    case Delivery::kRetry:
      fetch.outcome = Outcome::kRetry;
      return;
    case Delivery::kRetrieveError:
      // The WSP road passes true and ends at the first retrieve error; the HTTP road passes false
      // and keeps trying until its last attempt.
      fetch.outcome = retrieveErrorGivesUp ? Outcome::kGiveUp : Outcome::kRetry;
      return;
  }
}

void DumpFetchedBody(const std::string& body) {
  if (GatewayOptionsSnapshot()->debug3) DebugLogHexDump(kTag, body.data(), body.size());
}

// Asks the content location directly or, for a companion connection, asks the device to fetch it.
// It knows nothing of the last attempt: ProcessQueueFile turns a final retry into a give-up and
// sends the acknowledgement.
Fetch FetchOverHttp(const InboundMmsEntry& entry) {
  Fetch fetch;
  const bool companion = IsCompanion(entry.modemName);
  std::string proxy;
  if (companion) proxy = ReadSetting(kCompanionMmsProxySetting, ConnectionSettingsSource(entry.modemName)).text;
  // Both values go into header or request lines, where a line break would end the line and begin
  // another. Trying again would not change the stored location, so this gives up at once.
  if (ContainsControlByte(entry.contentLocation) || ContainsControlByte(proxy)) {
    WriteDebugLog(kTag, "MMS content location holds a control character");
    fetch.outcome = Outcome::kGiveUp;
    return fetch;
  }
  std::string headers = "Accept: */*, application/vnd.wap.mms-message\r\n";
  if (companion) {
    // The request itself goes to the device's own "/mmsretrieve"; the real location travels in
    // this header, and the operator's proxy in the next when one is set.
    headers += "X-SarvoSMS-MMSURL: " + entry.contentLocation + "\r\n";
    if (!proxy.empty()) headers += "X-SarvoSMS-MMSProxy: " + proxy + "\r\n";
  }
  headers += HandsetHeaderLines();
  WriteDebugLog(kTag, EscapeLineValue(headers).c_str());

  const std::string url = companion ? "http://" + CompanionHost(entry.modemName) + "/mmsretrieve" : entry.contentLocation;
  HttpClientRequest request;
  request.url = url;
  request.extraHeaders = headers;
  request.timeoutSeconds = kFetchSeconds;
  HttpClientResult result;
  if (!RetrieveURL(request, &result)) {
    const unsigned status = GetHttpStatusCode(result.answer.data(), result.answer.data() + result.answer.size());
    // Needs a real HTTP status line: 404 gives up, 503 is tried again, and so is a fetch that
    // brought no answer.
    const bool permanent = result.answer.rfind("HTTP/1", 0) == 0 && status >= 400 && status <= 499;
    fetch.outcome = permanent ? Outcome::kGiveUp : Outcome::kRetry;
    return fetch;
  }
  std::string type = BareContentType(result.contentType);
  // A copy of its own, since unscrambling works in place and Deliver takes a body it may write to.
  std::string body(result.Body());
  if (companion && strcasecmp(type.c_str(), kCompanionInboundType) == 0) {
    char deviceName[kNameMax + 1] = "";
    char deviceId[kNameMax + 1] = "";
    GetHttpHeaderValue(result.answer.c_str(), "X-SarvoSMS-DeviceName", deviceName, sizeof(deviceName));
    GetHttpHeaderValue(result.answer.c_str(), "X-SarvoSMS-DeviceID", deviceId, sizeof(deviceId));
    // The two device headers of the same answer are the key. Once the body is plain the type is
    // set to the MMS type, so it passes the check below like a direct answer.
    UnscrambleRequestBody(body.data(), 0, body.size(), deviceId, deviceName);
    type = kMmsType;
  }
  if (strcasecmp(type.c_str(), kMmsType) != 0) {
    WriteDebugLogF(kTag, "MMS Content Server returned invalid content type %s", EscapeLineValue(type).c_str());
    // An answer of another type, such as a web page, ends the message on the first attempt. It was
    // not delivered, so fetched stays false and no acknowledgement goes out.
    fetch.outcome = Outcome::kGiveUp;
    return fetch;
  }
  DumpFetchedBody(body);
  TakeDelivery(fetch, Deliver(entry, body), false);
  return fetch;
}

// ---- The WSP road (the TEODRA module) ------------------------------------------------------

// The module's calls this thread uses; all null when the module is not bound.
struct WapCalls {
  decltype(&::WSPRasDial) rasDial = nullptr;
  decltype(&::WSPRasHangUp) rasHangUp = nullptr;
  decltype(&::WSPRasGetErrorString) rasErrorString = nullptr;  // optional
  decltype(&::WSPConnect) connect = nullptr;
  decltype(&::WSPRequest) request = nullptr;
  decltype(&::WSPDisconnect) disconnect = nullptr;
  decltype(&::WSPRequestRefusal) requestRefusal = nullptr;  // optional
  decltype(&::ModemAllocate) allocate = nullptr;
  decltype(&::ModemRequested) requested = nullptr;
  decltype(&::ModemRelease) release = nullptr;
  decltype(&::ModemReset) reset = nullptr;  // optional
  bool Bound() const { return connect != nullptr; }
};

// Without the module every entry stays null, Bound() is false, and ProcessQueueFile sends all
// messages over HTTP.
WapCalls LookUpWapCalls() {
  WapCalls calls;
  if (BindWapLibrary() == nullptr) return calls;
  // The function type is taken from the slot, not checked against the name, so each name below
  // must stand beside its own member.
  const auto entry = [](auto* slot, const char* name) {
    *slot = ModuleEntryAs<std::remove_reference_t<decltype(*slot)>>(BoundModule::kTeodra, name);
  };
  entry(&calls.rasDial, "WSPRasDial");
  entry(&calls.rasHangUp, "WSPRasHangUp");
  entry(&calls.rasErrorString, "WSPRasGetErrorString");
  entry(&calls.connect, "WSPConnect");
  entry(&calls.request, "WSPRequest");
  entry(&calls.disconnect, "WSPDisconnect");
  entry(&calls.requestRefusal, "WSPRequestRefusal");
  entry(&calls.allocate, "ModemAllocate");
  entry(&calls.requested, "ModemRequested");
  entry(&calls.release, "ModemRelease");
  entry(&calls.reset, "ModemReset");
  return calls;
}

constexpr unsigned kModemWaitSeconds = 30;
constexpr uint32_t kModemResetPauseMs = 5000;
constexpr unsigned kResetEveryRetries = 5;

// Hangs up the dialled profile and gives the modem back; mark names the log lines ("#1").
void ReleaseHeldModem(const WapCalls& wap, InboundMmsHold& hold, const char* mark) {
  // With no modem held nothing happens, even if a profile is dialled; EndInboundMmsHold hangs up
  // that one itself.
  if (hold.modem == 0) return;
  // The line is hung up before the modem is released, or another user could be given a modem still
  // in a call.
  if (!hold.dialledProfile.empty()) {
    WriteDebugLogF(kTag, "Before WSPRasHangUp (%s) - %s", mark, hold.dialledProfile.c_str());
    wap.rasHangUp(hold.dialledProfile.c_str());
    WriteDebugLogF(kTag, "After WSPRasHangUp (%s) - %s", mark, hold.dialledProfile.c_str());
    hold.dialledProfile.clear();
  }
  WriteDebugLogF(kTag, "Before ModemRelease - %s", hold.modemName.c_str());
  wap.release(hold.modem);
  WriteDebugLogF(kTag, "After ModemRelease - %s", hold.modemName.c_str());
  // Clearing the handle makes a second call harmless and lets DialUp see that it must allocate
  // again.
  hold.modem = 0;
  hold.modemName.clear();
}

// The dial-up before a WSP fetch; false when the message is to be retried.
bool DialUp(const WapCalls& wap, InboundMmsHold& hold, const InboundMmsEntry& entry, const SettingsSource& source,
            const std::string& profile, const std::string& gateway) {
  const std::string useModem = ReadSetting(kMmsUseModemSetting, source).text;
  // Without a modem name the profile is dialled straight away and nothing is allocated or shared.
  if (!useModem.empty()) {
    // A held modem is kept only while both modem and profile fit. After a failed first dial the
    // stored profile is empty and so differs, which means the next message releases the modem and
    // allocates it afresh.
    if (hold.modem != 0 && (hold.dialledProfile != profile || strcasecmp(hold.modemName.c_str(), useModem.c_str()) != 0)) {
      ReleaseHeldModem(wap, hold, "#1");
    }
    if (hold.modem == 0) {
      WriteDebugLogF(kTag, "Before ModemAllocate - %s", useModem.c_str());
      // The module reads the stop flag as a plain int, as the modem link hands it over.
      static_assert(sizeof(g_Gateway.stopFlag) == sizeof(int) && std::atomic<int>::is_always_lock_free);
      // Given the stop flag along with the 30 second limit.
      const uintptr_t modem = wap.allocate(useModem.c_str(), kModemWaitSeconds,
                                           reinterpret_cast<const volatile int*>(&g_Gateway.stopFlag));
      WriteDebugLogF(kTag, "After ModemAllocate - %s - %s", useModem.c_str(), modem != 0 ? "OK" : "Failed");
      if (modem == 0) {
        WriteDebugLogF(kTag, "Modem Busy - %s", useModem.c_str());
        // A busy modem is no fault of the message, so the caller keeps it for another attempt,
        // unless this was the last.
        return false;
      }
      hold.modem = modem;
      // Kept for later messages and passes; ReleaseHeldModem gives it back when the profile or
      // modem changes, another user wants it, or the thread ends.
      hold.modemName = useModem;
    }
  }
  // Covers what the block above does not: another profile dialled while no modem was held, or a
  // connection that names no modem.
  if (!hold.dialledProfile.empty() && hold.dialledProfile != profile) {
    WriteDebugLogF(kTag, "Before WSPRasHangUp (#2) - %s", hold.dialledProfile.c_str());
    wap.rasHangUp(hold.dialledProfile.c_str());
    WriteDebugLogF(kTag, "After WSPRasHangUp (#2) - %s", hold.dialledProfile.c_str());
    hold.dialledProfile.clear();
  }
  WriteDebugLogF(kTag, "Before WSPRasDial - %s", profile.c_str());
  // Called for each message, even when the same profile is still recorded as dialled from the one
  // before.
  const int dialled = wap.rasDial(profile.c_str(), ReadSetting(kMmsApnSetting, source).text.c_str(),
                                  ReadSetting(kMmsApnLoginSetting, source).text.c_str(),
                                  ReadSetting(kMmsApnPasswordSetting, source).text.c_str(), gateway.c_str());
  if (dialled == 0) {
    WriteDebugLog(kTag, "After WSPRasDial - OK");
    hold.dialledProfile = profile;
    return true;
  }
  if (dialled == 1) {
    WriteDebugLog(kTag, "After WSPRasDial - failed to connect to WAP gateway");
  } else {
    std::string line = "After WSPRasDial - failed";
    const unsigned code = static_cast<unsigned>(dialled);
    // Remote access error codes lie in this range; 691, for example, is logged with its number and
    // text. If the optional text call is absent, the number stands alone.
    if (code >= 600 && code <= 799) {
      char text[256] = "";
      if (wap.rasErrorString != nullptr) wap.rasErrorString(code, text, sizeof(text));
      line += " -- RAS Error " + std::to_string(code) + " -- " + text;
    }
    WriteDebugLog(kTag, EscapeLineValue(line).c_str());
  }
  // After a failed dial the modem is reset at retry counts 0, 5, 10 and so on, so the very first
  // failure already resets it. The five second pause comes before the reset.
  if (entry.retryCount % kResetEveryRetries == 0 && wap.reset != nullptr && !useModem.empty()) {
    Sleep(kModemResetPauseMs);
    wap.reset(useModem.c_str());
  }
  return false;
}

// A socket for the gateway: TCP to an HTTP proxy ("host:port"), else UDP; bound to any.
int OpenWapSocket(bool proxy) {
  if (proxy) {
    const int socket = IPV6OpenSocket(0, 0);
    if (socket >= 0) SetTCPNoDelay(socket);
    return socket;
  }
  const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return -1;
  // The port stays 0, so the system picks a free one and sessions in several threads do not
  // collide.
  sockaddr_in any{};
  any.sin_family = AF_INET;
  if (bind(socket, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0) {
    close(socket);
    return -1;
  }
  return socket;
}

// The User-Agent and x-wap-profile lines of the WSP road: the settings, with the defaults of
// the gateway kind (the proxy road presents the same handset as the HTTP road).
std::string WspHandsetLines(bool proxy) {
  std::string userAgent = ReadGatewaySetting(kMmsUserAgentSetting).text;
  std::string profile = ReadGatewaySetting(kMmsProfileSetting).text;
  if (!proxy) {
    // Replaced only while the setting still equals the HTTP default; a value the operator chose
    // goes out unchanged on either kind of gateway.
    if (userAgent == kDefaultMmsUserAgent) userAgent = kDefaultWspUserAgent;
    if (profile == kDefaultMmsProfile) profile = kDefaultWspProfile;
  }
  std::string lines;
  if (!userAgent.empty()) lines += "User-Agent: " + userAgent + "\r\n";
  if (!profile.empty()) lines += "x-wap-profile: " + profile + "\r\n";
  return lines;
}

// A response of the module, released with GWfree.
struct WspResponse {
  char* data = nullptr;
  unsigned length = 0;
  WspResponse() = default;
  // The destructor frees data, so a copy would free the same block twice.
  WspResponse(const WspResponse&) = delete;
  WspResponse& operator=(const WspResponse&) = delete;
  ~WspResponse() {
    if (data != nullptr) GWfree(data);
  }
  std::string_view Text() const { return data != nullptr ? std::string_view(data, length) : std::string_view(); }
};

// One session on the WSP road: connect, fetch, deliver and, when the message is not retried,
// acknowledge; the last attempt's failure is a give-up here, since the acknowledgement
// follows it on the same session.
Fetch FetchOverWsp(const WapCalls& wap, InboundMmsHold& hold, const InboundMmsEntry& entry, bool lastAttempt) {
  Fetch fetch;
  // Keeps ProcessQueueFile from sending a second acknowledgement over HTTP, on the early returns
  // as well.
  fetch.acknowledged = true;  // here, or not at all
  const SettingsSource& source = ConnectionSettingsSource(entry.modemName);
  const std::string gateway = ReadSetting(kWapGatewaySetting, source).text;
  // The colon alone decides the kind: "host:8080" is an HTTP proxy reached over TCP, a plain
  // "host" a WAP gateway over UDP.
  const bool proxy = gateway.find(':') != std::string::npos;
  // A blank is refused here as well as control characters, because the location stands in the
  // middle of the request line and a blank would end it early.
  if (ContainsControlByte(entry.contentLocation) || entry.contentLocation.find(' ') != std::string::npos) {
    WriteDebugLog(kTag, "MMS content location holds a blank or control character");
    fetch.outcome = Outcome::kGiveUp;
    return fetch;
  }
  std::string profile;
  // An empty profile means no dial-up, either because the option is off or because no profile is
  // named.
  if (ReadSetting(kMmsUseDialSetting, source).Yes()) profile = ReadSetting(kMmsDialUpProfileSetting, source).text;
  if (!profile.empty() && !DialUp(wap, hold, entry, source, profile, gateway)) {
    fetch.outcome = lastAttempt ? Outcome::kGiveUp : Outcome::kRetry;
    return fetch;
  }

  // The module may put a fresh connection in place of the socket, so it is closed by value.
  int fd = OpenWapSocket(proxy);
  if (fd < 0) {
    WriteDebugLog(kTag, "mm1 - general socket error");
    fetch.outcome = lastAttempt ? Outcome::kGiveUp : Outcome::kRetry;
    return fetch;
  }
  const std::string handset = WspHandsetLines(proxy);
  // One zeroed block per fetch. Connect, requests and disconnect must all get this same block, as
  // it carries the session between them.
  std::vector<unsigned char> session(kTeodraSessionSize, 0);
  // Holds the address of fd and not its value, so each return below closes whichever socket is in
  // place by then.
  struct SocketCloser {
    int* fd;
    ~SocketCloser() {
      if (*fd >= 0) close(*fd);
    }
  } closer{&fd};
  // Zero means no session. This return skips the disconnect, and the closer still shuts the
  // socket.
  if (wap.connect(&fd, gateway.c_str(), handset.c_str(), session.data(), profile.c_str()) == 0) {
    WriteDebugLogF(kTag, "mm1 - unable to connect to WAP Gateway %s", EscapeLineValue(gateway).c_str());
    fetch.outcome = lastAttempt ? Outcome::kGiveUp : Outcome::kRetry;
    return fetch;
  }

  // The host is taken from the content location, not from the gateway, since the gateway passes
  // the request on.
  const std::string request = "GET " + entry.contentLocation +
                              " HTTP/1.1\r\nAccept: application/vnd.wap.mms-message\r\nHost: " +
                              GetHostFromURL(entry.contentLocation) + "\r\n" + handset + "\r\n";
  WriteDebugLog(kTag, EscapeLineValue(request).c_str());
  WspResponse response;
  wap.request(&fd, gateway.c_str(), session.data(), request.data(), static_cast<unsigned>(request.size()),
              &response.data, &response.length, profile.c_str());
  std::string body;
  if (response.data == nullptr) {
    char refusal[256] = "";
    if (wap.requestRefusal != nullptr && wap.requestRefusal(session.data(), refusal, sizeof(refusal)) != 0) {
      // An answer came but was not whole: the message stays at the centre, fetched again.
      WriteDebugLogF(kTag, "mm1 - response refused: %s", EscapeLineValue(refusal).c_str());
      // Kept for the queue file. The refused mark also makes ProcessQueueFile write an event-log
      // line, which a plain timeout does not get.
      fetch.error = std::string("the WAP gateway's answer was refused: ") + refusal;
      fetch.refused = true;
    } else {
      WriteDebugLog(kTag, "mm1 - timeout waiting for response");
    }
    fetch.outcome = Outcome::kRetry;
  } else {
    if (GatewayOptionsSnapshot()->debug3) DebugLogHexDump(kTag, response.data, response.length);
    const std::string text(response.Text());
    const size_t blank = text.find(' ');
    // The first character after the first blank: "HTTP/1.1 200 OK" gives '2'. An answer without a
    // blank, or ending at it, gives zero and counts as unknown.
    const char status = blank != std::string::npos && blank + 1 < text.size() ? text[blank + 1] : '\0';
    if (status == '2') {
      WriteDebugLog(kTag, "mm1 - got http ok response");
      std::string header = text;
      const unsigned headerLength = GetHeaderBlockLength(header.data());
      // Cut to the header block, so that a "Content-Type:" inside the binary body cannot be found
      // by the search below.
      header.resize(std::min<size_t>(headerLength, header.size()));
      const char* type = FindNoCase(header.c_str(), "Content-Type:");
      if (type == nullptr) {
        WriteDebugLog(kTag, "mm1 - missing content type in response");
        // A missing type may be a damaged answer and is tried again; a type that is present but
        // wrong gives up.
        fetch.outcome = Outcome::kRetry;
      } else {
        type += std::strlen("Content-Type:");
        const std::string bare = BareContentType(std::string_view(type, std::strcspn(type, "\r\n")));
        if (strcasecmp(bare.c_str(), kMmsType) != 0) {
          WriteDebugLogF(kTag, "MMS Content Server returned invalid content type %s", EscapeLineValue(bare).c_str());
          fetch.outcome = Outcome::kGiveUp;
        } else {
          // Starts after the header block; the min keeps substr in range should the block length
          // exceed the text.
          body = text.substr(std::min<size_t>(headerLength, text.size()));
          // Counted once it is taken, so a cut answer fetched again is not counted twice.
          TakeDelivery(fetch, Deliver(entry, body), true);
        }
      }
    } else if (status == '4') {
      WriteDebugLog(kTag, "mm1 - got error response");
      WriteDebugLog(kTag, EscapeLineValue(text).c_str());
      // Any 4xx ends the message at once. It was not fetched, so no acknowledgement follows; other
      // codes, 503 for example, are retried.
      fetch.outcome = Outcome::kGiveUp;
    } else {
      WriteDebugLog(kTag, "mm1 - got unknown response");
      WriteDebugLog(kTag, EscapeLineValue(text).c_str());
      fetch.outcome = Outcome::kRetry;
    }
  }
  // Must come before the acknowledgement, which reads the outcome: a fetched message whose last
  // delivery failed is reported as rejected instead of not being answered.
  if (fetch.outcome == Outcome::kRetry && lastAttempt) fetch.outcome = Outcome::kGiveUp;

  std::string ackUrl = ReadSetting(kMmsAckUrlSetting, source).text;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithNoCase(ackUrl, scheme)) ackUrl.erase(0, scheme.size());
  }
  // All three are needed: a body that came back, a decision that is final, and an address to send
  // to.
  if (fetch.fetched && fetch.outcome != Outcome::kRetry && !ackUrl.empty()) {
    if (ContainsControlByte(ackUrl) || ackUrl.find(' ') != std::string::npos) {
      WriteDebugLog(kTag, "MMS acknowledgement address holds a blank or control character");
    } else {
      // A give-up sends the rejected status, a delivered message the other.
      const std::vector<uint8_t> pdu = BuildNotifyResponse(entry.notification, fetch.outcome == Outcome::kGiveUp);
      std::string ack = "POST http://" + ackUrl + " HTTP/1.1\r\nContent-length: " + std::to_string(pdu.size()) +
                        "\r\nContent-Type: application/vnd.wap.mms-message\r\nAccept: "
                        "application/vnd.wap.mms-message\r\nHost: " +
                        GetHostFromURL(ackUrl) + "\r\n" + handset + "\r\n";
      // Logged before the binary PDU is appended, so the line holds text only.
      WriteDebugLog(kTag, EscapeLineValue(ack).c_str());
      ack.append(pdu.begin(), pdu.end());
      WspResponse answer;
      wap.request(&fd, gateway.c_str(), session.data(), ack.data(), static_cast<unsigned>(ack.size()), &answer.data,
                  &answer.length, profile.c_str());
      // The answer is dumped and otherwise ignored. A failed acknowledgement does not change the
      // outcome, so the message is not fetched again for it.
      if (answer.data != nullptr) DebugLogHexDump(kTag, answer.data, answer.length);
    }
  }
  // Sent while the socket is still open; the closer runs after it, on return.
  wap.disconnect(&fd, gateway.c_str(), session.data(), profile.c_str());
  return fetch;
}

// ---- Acknowledgement ---------------------------------------------------------------------------

void SendAcknowledgement(const InboundMmsEntry& entry, bool rejected) {
  const bool companion = IsCompanion(entry.modemName);
  const SettingsSource& source = ConnectionSettingsSource(entry.modemName);
  std::string url = ReadSetting(companion ? kCompanionMmsUrlSetting : kMmsAckUrlSetting, source).text;
  // No address configured means that the centre gets no acknowledgement.
  if (url.empty()) return;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithNoCase(url, scheme)) url.erase(0, scheme.size());
  }
  // Splits at the first slash of either kind: "mmsc:8080/ack" gives "mmsc:8080" and "ack". Without
  // a slash the path is empty and the request goes to "/".
  const size_t split = url.find_first_of("/\\");
  const std::string hostPort = url.substr(0, split);
  const std::string path = split == std::string::npos ? "" : url.substr(split + 1);
  const std::string proxy = companion ? ReadSetting(kCompanionMmsProxySetting, source).text : "";
  if (ContainsControlByte(url) || ContainsControlByte(proxy) || path.find(' ') != std::string::npos) {
    WriteDebugLog(kTag, "MMS acknowledgement address holds a blank or control character");
    return;
  }
  std::string host;
  uint16_t port = 80;
  ParseHostAndPort(hostPort, &host, &port, false);
  // A missing or zero port ends as 80.
  if (port == 0) port = 80;
  std::string hostHeader = hostPort;
  // The connection goes to the device, while the centre's address travels in a header further
  // down.
  if (companion) host = hostHeader = CompanionHost(entry.modemName);

  std::vector<uint8_t> pdu = BuildNotifyResponse(entry.notification, rejected);
  const std::string userAgent = ReadGatewaySetting(kMmsUserAgentSetting).text;
  std::string header = "POST /" + path + " HTTP/1.0\r\nHost: " + hostHeader + "\r\nContent-length: " +
                       std::to_string(pdu.size()) + "\r\nContent-Type: " +
                       (companion ? "application/x-sarvosms-outboundmessage-mms" : kMmsType) + "\r\nAccept: */*\r\n";
  if (companion) {
    header += "X-SarvoSMS-MMSAck: Yes\r\nX-SarvoSMS-MMSURL: " + url + "\r\n";
    if (!proxy.empty()) header += "X-SarvoSMS-MMSProxy: " + proxy + "\r\n";
    // Done in place and without changing the size, so the Content-length written above still
    // holds. The key uses the host after it was replaced by the device's name, together with the
    // User-Agent.
    ScrambleResponseBody(reinterpret_cast<char*>(pdu.data()), 0, pdu.size(), host, userAgent);
  }
  // The extra line end closes the header; without it the PDU would be read as more header lines.
  header += HandsetHeaderLines() + "\r\n";

  // Closes the socket on each of the returns below.
  UniqueFd socket(IPV6OpenSocket(0, 0));
  if (!socket.Valid() || IPV6ConnectToINetServer(socket.Get(), host.c_str(), port) != 0) {
    WriteDebugLogF(kTag, "Unable to connect to %s:%u", EscapeLineValue(host).c_str(), port);
    return;
  }
  SetTCPNoDelay(socket.Get());
  WriteDebugLog(kTag, EscapeLineValue(header).c_str());
  if (!SendDataWithHeader(socket.Get(), nullptr, header.data(), static_cast<unsigned>(header.size()), pdu.data(),
                          static_cast<unsigned>(pdu.size()))) {
    return;
  }
  char* answer = nullptr;
  // Waits up to ten minutes, during which this folder's other messages wait too. The answer is
  // logged and then freed.
  const unsigned received = HttpResponseWait(socket.Get(), nullptr, &answer, false, kAckAnswerSeconds);
  if (answer != nullptr) {
    WriteDebugLog(kTag, EscapeLineValue(std::string_view(answer, received)).c_str());
    GWfree(answer);
  }
}

// ---- The file's outcome ----------------------------------------------------------------------

// The retry state written over the claimed file: cut at "RetryCount=", the new keys after,
// with the error of this attempt when it is known.
void RecordRetry(int fd, const std::string& text, const InboundMmsEntry& entry, const std::string& error) {
  // With no "RetryCount=" line, as before the first failure, the whole text is kept and the new
  // keys go to its end.
  size_t cut = text.size();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    // Everything from this line on is dropped, so the old LastRetryTime and error disappear and
    // keys do not pile up.
    if (StartsWithNoCase(TrimLeft(std::string_view(text).substr(start, end - start)), "RetryCount=")) {
      cut = start;
      break;
    }
    start = text.find_first_not_of("\r\n", end);
    if (start == std::string::npos) break;
  }
  std::string rewritten = text.substr(0, cut);
  // A file without a final line end would otherwise run its last value into the first new key.
  if (!rewritten.empty() && rewritten.back() != '\n') rewritten += "\r\n";
  LocalTime now;
  GetLocalTime(&now);
  MessageFileText state;
  // Written once, and before RetryCount: later rewrites cut at RetryCount, so a time placed after
  // it would be lost and the day's limit would have no start.
  if (entry.retryCount == 0) state.AddKey(kKeyFirstAttemptTime, Stamp(now));
  state.AddKeyNumber(kKeyRetryCount, entry.retryCount + 1);
  state.AddKey(kKeyLastRetryTime, Stamp(now));
  if (!error.empty()) state.AddKey(kKeyLastErrorInfo, error);
  rewritten += state.Text();
  // The new text may be shorter than the old, for instance when this attempt left no error, so the
  // file is cut to size after the write or old lines would remain at its end.
  if (pwrite(fd, rewritten.data(), rewritten.size(), 0) != static_cast<ssize_t>(rewritten.size()) ||
      ftruncate(fd, static_cast<off_t>(rewritten.size())) != 0) {
    WriteDebugLog(kTag, "Unable to record the retry state");
  }
}

// The event-log line of an answer that was not a whole MMS: the operator learns which
// message the centre sends cut, and why, before it is given up.
void ReportRefusedAnswer(const std::string& name, const InboundMmsEntry& entry, const std::string& error,
                         bool givenUp) {
  const std::string text = "MMS Message " + name + " not retrieved: " + EscapeLineValue(error) +
                           (givenUp ? "" : "; it will be fetched again") + ".  URL = " +
                           EscapeLineValue(entry.contentLocation) + "; Modem = " + EscapeLineValue(entry.modemName);
  ReportEvent(kEventWarning, text.c_str());
}

void GiveUp(const std::string& path, const InboundMmsEntry& entry) {
  const std::string text = "MMS Message could not be retrieved.  URL = " + EscapeLineValue(entry.contentLocation) +
                           "; Modem = " + EscapeLineValue(entry.modemName);
  ReportEvent(kEventWarning, text.c_str());
  // The path must end in ".Q", which IsQueueFileName has ensured: "a1.Q" becomes "a1.BAD", a name
  // later scans pass over. If the rename fails the file stays and is tried again.
  const std::string bad = path.substr(0, path.size() - 2) + ".BAD";
  if (rename(path.c_str(), bad.c_str()) != 0) WriteDebugLogF(kTag, "Unable to move %s aside", path.c_str());
}

// One queue file; true when its message was handed on.
bool ProcessQueueFile(const std::string& path, const std::string& name, const WapCalls& wap, InboundMmsHold& hold) {
  SharedFile file;
  // A file that cannot be claimed is left for a later pass. The claim lasts until this function
  // returns, through fetch, acknowledgement and rewrite.
  if (ClaimFile(path, &file) != FileStatus::kOk) return false;
  std::string text;
  if (!ReadWholeFileContents(file.Fd(), &text)) return false;
  const InboundMmsEntry entry = ReadInboundMmsEntry(text);

  LocalTime now;
  GetLocalTime(&now);
  bool lastAttempt = false;
  if (entry.retryCount > 0) {
    // Year 2000 means that no first attempt is recorded, and such a file has no age limit. The
    // last attempt also skips the spacing test below.
    if (entry.firstAttemptTime.year > 2000 && MinutesFrom(entry.firstAttemptTime, now) > kGiveUpMinutes) {
      lastAttempt = true;
    } else if (MinutesFrom(entry.lastRetryTime, now) < std::min(entry.retryCount, kMaxRetrySpacingMinutes)) {
      return false;  // not yet
    }
  }
  WriteDebugLogF(kTag, "Processing %s...", name.c_str());
  Fetch fetch;
  // Stands when the entry has no content location: nothing can be fetched, so the file is deleted,
  // and the return value does not count it.
  fetch.outcome = Outcome::kDone;
  if (!entry.contentLocation.empty()) {
    // The WSP road needs a bound module and a named connection, not a companion, that has a WAP
    // gateway set. Everything else goes over HTTP.
    const bool wsp = !IsCompanion(entry.modemName) && wap.Bound() && !entry.modemName.empty() &&
                     !ReadSetting(kWapGatewaySetting, ConnectionSettingsSource(entry.modemName)).text.empty();
    fetch = wsp ? FetchOverWsp(wap, hold, entry, lastAttempt) : FetchOverHttp(entry);
  }
  // Matters for the HTTP road, which is not told about the last attempt. It comes before the
  // acknowledgement so that a fetched but undelivered message is reported as rejected.
  if (fetch.outcome == Outcome::kRetry && lastAttempt) fetch.outcome = Outcome::kGiveUp;
  if (fetch.fetched && fetch.outcome != Outcome::kRetry && !fetch.acknowledged) {
    SendAcknowledgement(entry, fetch.outcome == Outcome::kGiveUp);
  }
  // Plain network failures stay out of the event log here; a give-up for whatever reason is
  // reported by GiveUp as well.
  if (fetch.refused && fetch.outcome != Outcome::kDone) {
    ReportRefusedAnswer(name, entry, fetch.error, fetch.outcome == Outcome::kGiveUp);
  }
  switch (fetch.outcome) {
    case Outcome::kRetry:
      RecordRetry(file.Fd(), text, entry, fetch.error);
      return false;
    case Outcome::kGiveUp:
      // The file moved aside keeps the last attempt and why it failed.
      if (!fetch.error.empty()) RecordRetry(file.Fd(), text, entry, fetch.error);
      GiveUp(path, entry);
      return false;
    case Outcome::kDone:
      // Emptied before the unlink. Should the unlink fail, the next pass finds no content location
      // and just tries to delete the file again, so the message is not delivered twice.
      TruncateFileHandle(file.Fd());
      unlink(path.c_str());
      return fetch.fetched;
  }
  return false;
}

// Takes ".Q" in either case with at least one character before it; the lock file in the same
// folder does not match.
bool IsQueueFileName(const char* name) {
  const size_t length = std::strlen(name);
  return length > 2 && strcasecmp(name + length - 2, ".Q") == 0;
}

}  // namespace

// Skips lines up to "[MMSINQ]" and stops at the next section. Unknown keys are ignored and a
// repeated key takes its last value. Leading blanks are dropped, but trailing ones stay in the
// value.
InboundMmsEntry ReadInboundMmsEntry(std::string_view text) {
  InboundMmsEntry entry;
  // The "not recorded" time, which a file that has not been tried yet keeps.
  entry.firstAttemptTime = ParseStamp("");
  entry.lastRetryTime = ParseStamp("");
  bool inSection = false;
  for (std::string_view line : FileLines(text)) {
    line = TrimLeft(line);
    if (!inSection) {
      inSection = StartsWithNoCase(line, "[MMSINQ]");
      continue;
    }
    if (!line.empty() && line.front() == '[') break;
    std::string_view value;
    if (KeyValue(line, "To", &value)) {
      entry.to = value.substr(0, kToMax);
    } else if (KeyValue(line, "ModemName", &value)) {
      entry.modemName = value.substr(0, kNameMax);
    } else if (KeyValue(line, "Notification", &value)) {
      entry.notification = HexOctets(value);
    } else if (KeyValue(line, "ContentLocation", &value)) {
      entry.contentLocation = value.substr(0, kNameMax);
    } else if (KeyValue(line, "RetryCount", &value)) {
      // Text that is no number gives 0, and the entry is then treated as a first attempt.
      entry.retryCount = static_cast<unsigned>(std::strtoul(std::string(value).c_str(), nullptr, 10));
    } else if (KeyValue(line, "LastRetryTime", &value)) {
      entry.lastRetryTime = ParseStamp(value);
    } else if (KeyValue(line, "FirstAttemptTime", &value)) {
      entry.firstAttemptTime = ParseStamp(value);
    }
  }
  return entry;
}

// Builds the acknowledgement from the notification: a fixed start, the 0x98 and 0x8D fields copied
// from it or replaced by defaults, then the status. The fields are copied with their leading
// octet, which is why the defaults carry it too.
std::vector<uint8_t> BuildNotifyResponse(const std::vector<uint8_t>& notification, bool rejected) {
  std::vector<uint8_t> pdu{0x8C, 0x83};
  uint8_t field[kBlockMax];
  size_t length = 0;
  if (FindWSPHeaderField(notification.data(), notification.size(), 0x98, field, length, sizeof(field)) &&
      length >= 2) {
    pdu.insert(pdu.end(), field, field + length);
  } else {
    const char unknown[] = "\x98unknown";
    pdu.insert(pdu.end(), unknown, unknown + sizeof(unknown));  // with its zero octet
  }
  // Copied only when it is exactly one name and one value octet and the four closing octets still
  // fit in 2048; otherwise 0x8D 0x90 is used.
  if (FindWSPHeaderField(notification.data(), notification.size(), 0x8D, field, length, sizeof(field)) &&
      length == 2 && pdu.size() + length <= kBlockMax - 4) {
    pdu.insert(pdu.end(), field, field + length);
  } else {
    pdu.insert(pdu.end(), {0x8D, 0x90});
  }
  // The status octet is 0x82 for a rejected message and 0x81 for one that was taken.
  pdu.insert(pdu.end(), {0x95, static_cast<uint8_t>(rejected ? 0x82 : 0x81), 0x91, 0x80});
  return pdu;
}

// One pass over a folder, whose path must end in a separator because names are appended directly.
// Returns how many messages were handed on, which the thread uses to choose its pause.
unsigned ProcessInboundMMSFolder(const std::string& folder, InboundMmsHold* hold) {
  const WapCalls wap = LookUpWapCalls();
  // Used when the caller passes no hold; whatever was dialled or allocated is then given up before
  // returning.
  InboundMmsHold passHold;
  InboundMmsHold& held = hold != nullptr ? *hold : passHold;
  // Names are gathered first, since processing deletes and renames files and would disturb a
  // directory scan still under way.
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* item = readdir(dir)) {
      if (IsQueueFileName(item->d_name)) names.push_back(item->d_name);
    }
    closedir(dir);
  }
  // readdir gives no fixed order; sorting makes each pass go by name.
  std::sort(names.begin(), names.end());
  unsigned processed = 0;
  for (const std::string& name : names) {
    // Checked between files, so a message already begun is carried through to its outcome.
    if (GetShutdownFlag() != 0) break;
    if (ProcessQueueFile(folder + name, name, wap, held)) ++processed;
  }
  if (hold == nullptr) EndInboundMmsHold(passHold);
  return processed;
}

void EndInboundMmsHold(InboundMmsHold& hold) {
  const WapCalls wap = LookUpWapCalls();
  // A hold is filled through the module's calls, so without the module there is nothing to end.
  if (!wap.Bound()) return;
  ReleaseHeldModem(wap, hold, "#4");
  // Still set when the profile was dialled without a modem, as ReleaseHeldModem returns early
  // then.
  if (!hold.dialledProfile.empty()) {
    WriteDebugLogF(kTag, "Before WSPRasHangUp - %s", hold.dialledProfile.c_str());
    wap.rasHangUp(hold.dialledProfile.c_str());
    WriteDebugLogF(kTag, "After WSPRasHangUp - %s", hold.dialledProfile.c_str());
    hold.dialledProfile.clear();
  }
}

// Returns once the new thread has tried its lock, or after five seconds, so that a second call
// made next finds the lock held and starts no other thread.
void StartInboundMMSThread(const char* connectionName) {
  const std::string name = connectionName != nullptr ? connectionName : "";
  char folder[kQuillonPathSize] = "";
  const InboundMMSThreadStarter starter = g_threadStarter.load();
  if (starter == nullptr || name.empty() || !GetMMSInQDir(folder, name.c_str())) return;
  // A lock nobody holds is stale (a crashed gateway) and goes; one held means a thread runs.
  if (RemoveUnheldFile(std::string(folder) + kLockName) == FileStatus::kInUse) return;
  std::unique_lock<std::mutex> lock(g_lockTriesMutex);
  // Read before the start. A thread that announces its try before the wait begins has already
  // changed the count, and the wait ends at once.
  const unsigned before = LockTries(folder);
  // Released while starting, because the new thread needs this mutex to announce its try.
  lock.unlock();
  // The thread takes over the string and frees it.
  starter(ThreadProcessInboundMMS, new std::string(name.substr(0, kNameMax)));
  lock.lock();
  ClockWaitFor(lock, g_lockTried, kStartWaitMs, [&] { return LockTries(folder) != before; });
}

void SetInboundMMSThreadStarter(InboundMMSThreadStarter starter) { g_threadStarter.store(starter); }

// Owns its argument and serves one folder until the stop flag is set. A second thread for the same
// folder fails to get the lock and ends.
void ThreadProcessInboundMMS(void* argument) {
  const std::unique_ptr<std::string> owned(static_cast<std::string*>(argument));
  ThreadFrame frame("ThreadProcessInboundMMS");
  const std::string connection = owned ? owned->substr(0, kNameMax) : "";
  char folder[kQuillonPathSize] = "";
  if (!GetMMSInQDir(folder, connection.c_str())) return;
  SharedFile lock;
  const FileStatus held = HoldLockFile(std::string(folder) + kLockName, &lock);
  AnnounceLockTry(folder);
  if (held != FileStatus::kOk) return;  // served already
  const WapCalls wap = LookUpWapCalls();
  // Lives across passes, so a modem and line opened for one message can serve the next ones
  // without a new dial-up.
  InboundMmsHold hold;
  while (GetShutdownFlag() == 0) {
    if (DebugLog2On()) WriteDebugLog(kTag, "Begin scan loop");
    const unsigned processed = ProcessInboundMMSFolder(folder, &hold);
    if (DebugLog2On()) WriteDebugLog(kTag, "End scan loop");
    if (processed > 0) {
      // Work was found, so more may be waiting: the pause is shorter, and the modem is kept
      // without asking whether another user wants it.
      Sleep(kBusyPassPauseMs);
      continue;
    }
    // A modem wanted by its SMS link is given back at once instead of after the pause.
    const bool wanted = wap.Bound() && hold.modem != 0 && wap.requested(hold.modem) != 0;
    if (!wanted) Sleep(kIdlePassPauseMs);
    if (wanted) ReleaseHeldModem(wap, hold, "#3");
  }
  // Ended before the lock is closed, so that no successor starts on the folder while this thread
  // still holds the modem.
  EndInboundMmsHold(hold);
  lock.Close();
}
