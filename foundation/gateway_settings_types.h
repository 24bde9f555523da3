// The gateway's global options and run-time state.
//
// Options are an immutable snapshot: each reload builds a new GatewayOptions and publishes
// it atomically, so a reader on another thread sees every value before or after a reload,
// never a torn text. Take one snapshot per piece of work with GatewayOptionsSnapshot().
// Run-time state (stop flag, sockets, ports, lists) lives in GatewayState, g_Gateway.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/events/events.h"

struct GatewayOptions {
  // Logging and debugging.
  bool debug = false;
  bool debug2 = false;
  bool debug3 = false;
  bool noDebugProtocol = false;
  bool debugAsyncSMPP = false;
  bool debugXmlSettings = false;
  unsigned debugMaxSize = 512;  // megabytes; 0 = no size rotation
  bool excludeSmsDetailsFromLog = false;
  bool disableUserLog = false;
  bool disableInLog = false;
  bool disableWebLog = false;
  bool disableOutLog = false;
  bool flushOutLog = false;

  // Messages and encodings.
  bool sendLongMessagesAsIs = false;
  bool altLongText = false;
  unsigned defaultCodePage = 0;
  unsigned maxRingToneFragmentCount = 6;
  bool allowAlphaRecip = false;
  bool disableHttpUnicodeSMS = false;
  bool testUnicodeSMSForISO88591 = false;
  bool testUnicodeSMSForASCII = false;
  bool repeatUDHAllSegments = true;
  bool removeTrailingSpaces = true;
  bool concatRef16Bit = false;
  unsigned maxSMSSegmentLengthText = 160;
  unsigned maxSMSSegmentLengthBinary = 140;
  unsigned char pushDCS = 0xF5;
  unsigned char pushPID = 0x00;
  unsigned char longTextDCS = 0x00;
  bool omaProvisioningContentDisableLiterals = false;
  std::string messageIDPrefix;  // at most 99 characters

  // Queues, routing and threads.
  bool separateUserQueues = true;
  unsigned userQueueThreshold = 0;
  unsigned maxQDirEntries = 10000;
  bool enableBulkQ = true;
  bool oldRoutingLogic = false;
  bool useRouteQueues = true;
  bool useRouteCache = true;
  bool useRouteCacheOnSubmit = true;
  bool useQCache = false;
  bool useExperimentalLogic = false;
  bool disableSenderRouting = false;
  bool rmsgQFulByNumber = true;
  unsigned messageThrottleDelay = 0;
  bool useSleepAPI = false;
  bool smppSubmitAsyncHelperThread = true;
  bool useTempFileAttribute = false;
  bool enableKeepAlive = true;
  bool enableThreadPool = false;
  bool sslRedirect = false;

  // Web ports: connections per listener and the time limits of reading a request.
  unsigned maxWebConnections = 1000;  // also capped below the open-file limit where used
  unsigned webHeaderTimeout = 30;     // seconds for the request line and headers
  unsigned webIdleTimeout = 60;       // longest silence in seconds while a body is read

  // Accounting and quotas.
  std::string smsAccountingURL;  // at most 499 characters
  bool accountingPreAuthEnabled = true;
  bool accountingSmsSendEnabled = true;
  bool accountingSmsInEnabled = true;
  bool accountingSmsOutEnabled = true;
  bool accountingKeepAlive = true;
  bool accountingExtended = true;
  bool twoWayKeepAlive = true;
  int defaultMsgLimitPerDay = -1;  // -1 = no limit
  int defaultMsgLimitPerMonth = -1;
  bool disableUserQuota = false;

  // Modems and connections.
  bool oldModemHandler = false;
  unsigned modemSendDelay = 0;
  bool useGlobalTAPI = false;
  unsigned ipModemMaxBytes = 1;
  unsigned modemMaxBytesPerSend = 1;
  unsigned modemAppCheckInterval = 600;
  bool disableInvalidStatusReportCheck = false;
  bool oldModemReceiptFormat = false;

  // From [ORLIX] of ORLIX.INI.
  bool debugConsole = false;
  bool nokia3510Compatible = true;
  bool shortMMSNotification = false;
  bool mmsNotificationNoSubject = false;
  bool mmsNotificationNoSender = false;
  unsigned mmsNotificationHeaderMaxSize = 0;
  bool emailAutoSmil = true;
  bool emailAutoSmilOldFormat = false;
  std::string emailAutoSmilParDurText = "<par dur=\"3s\">";
  std::string emailAutoSmilParDurImage = "<par dur=\"5s\">";
  std::string emailAutoSmilParDurVideo = "<par dur=\"11s\">";
  std::string emailAutoSmilHeader;  // CR and LF already unescaped

  // Kept from start-up (read once by main, not reloaded).
  bool sdkLinkEnabled = false;
};

// The loop-back account's password ([TOLLAN], else [ORLIX] "LocalSystemPassword"), shared
// with the relay, when neither file sets it.
constexpr char kDefaultLocalSystemPassword[] = "vokt";

using GatewayOptionsPtr = std::shared_ptr<const GatewayOptions>;
using AddressList = std::shared_ptr<const std::vector<std::string>>;

// An address list that readers take a reference of while a reload may replace it. A mutex
// rather than std::atomic<shared_ptr>, whose internal lock ThreadSanitizer does not see.
class AddressListSlot {
 public:
  AddressList load() const {
    std::lock_guard<std::mutex> hold(lock_);
    return list_;
  }
  void store(AddressList list) {
    AddressList previous;  // released after the lock is left
    std::lock_guard<std::mutex> hold(lock_);
    previous = std::exchange(list_, std::move(list));
  }

 private:
  mutable std::mutex lock_;
  AddressList list_;
};

// Listening sockets and the ports they listen on; -1 / 0 while closed.
struct ListeningSocket {
  std::atomic<int> socket{-1};
  std::atomic<unsigned> port{0};
};

struct GatewayState {
  std::atomic<int> stopFlag{0};

  // The 512-byte shared block (null until claimed).
  std::atomic<unsigned char*> sharedBlock{nullptr};

  ListeningSocket web;
  ListeningSocket webSSL;
  ListeningSocket smpp;
  ListeningSocket smppSSL;
  ListeningSocket inbound;  // the companion-device port
  std::atomic<int> udpNotificationSocket{-1};

  // Client address restrictions of the web interface ([IPRestrictions]).
  AddressListSlot allowedList;
  AddressListSlot blockedList;

  std::atomic<bool> routeResetRequested{false};
  std::atomic<bool> relayNotifiesOverIP{false};
  std::atomic<bool> sslAvailable{false};
  std::atomic<bool> serverCertificate{false};
  std::atomic<bool> ipModemInUse{false};

  // Last counted "*.REQ" files of the outbound queue and "*.MMS" files of the VASP queue
  // (the queue watcher; read by the queue limit check and the status page).
  std::atomic<unsigned> outboundSmsQueueCount{0};
  std::atomic<unsigned> outboundMmsQueueCount{0};

  // Set by start-up before any thread runs; read-only afterwards.
  std::vector<std::string> extraHttpArgList;
  std::string restartTriggerStart;
  std::string tollanIniPath;
  std::string orlixIniPath;
  EventHandle inboundSmsEvent = nullptr;
  EventHandle inboundReceiptEvent = nullptr;
};

extern GatewayState g_Gateway;

// Bytes of the shared block: 0 stop request, 1 web listening, 2 web port failed,
// 3 SMPP listening, 4 SMPP port failed.
enum SharedBlockByte { kShmStopRequest = 0, kShmWebListening = 1, kShmWebFailed = 2,
                       kShmSmppListening = 3, kShmSmppFailed = 4 };
unsigned char GetSharedBlockByte(int index);
void SetSharedBlockByte(int index, unsigned char value);
