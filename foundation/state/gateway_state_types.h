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

// Every member is a row of the settings table (gateway_settings_table.cpp), which holds its
// key, its default and its bounds; the members derived from rows are said so. A new
// GatewayOptions holds every default.
struct GatewayOptions {
  GatewayOptions();

  // Logging and debugging.
  bool debug;
  bool debug2;
  bool debug3;
  bool noDebugProtocol;
  bool debugAsyncSMPP;
  bool debugXmlSettings;
  unsigned debugMaxSize;  // megabytes; 0 = no size rotation
  bool excludeSmsDetailsFromLog;
  bool disableUserLog;
  bool disableInLog;
  bool disableWebLog;
  bool disableOutLog;
  bool flushOutLog;

  // Messages and encodings.
  bool sendLongMessagesAsIs;
  bool altLongText;
  unsigned defaultCodePage;
  unsigned maxRingToneFragmentCount;
  bool allowAlphaRecip;
  bool disableHttpUnicodeSMS;
  bool testUnicodeSMSForISO88591;
  bool testUnicodeSMSForASCII;
  bool repeatUDHAllSegments;
  bool removeTrailingSpaces;
  bool concatRef16Bit;
  unsigned maxSMSSegmentLengthText;
  unsigned maxSMSSegmentLengthBinary;
  unsigned char pushDCS;
  unsigned char pushPID;
  unsigned char longTextDCS;
  bool omaProvisioningContentDisableLiterals;
  std::string messageIDPrefix;  // at most 99 characters

  // Queues, routing and threads.
  bool separateUserQueues;
  unsigned userQueueThreshold;
  unsigned maxQDirEntries;
  bool enableBulkQ;
  bool oldRoutingLogic;
  bool useRouteQueues;
  bool useRouteCache;
  bool useRouteCacheOnSubmit;
  bool useQCache;
  bool useExperimentalLogic;
  bool disableSenderRouting;
  bool rmsgQFulByNumber;
  unsigned messageThrottleDelay;
  bool useSleepAPI;
  bool smppSubmitAsyncHelperThread;
  bool useTempFileAttribute;
  bool enableKeepAlive;
  bool enableThreadPool;  // read and kept; the door's workers always wait for the next unit
  bool sslRedirect;

  // Web ports: connections per listener and the time limits of reading a request.
  unsigned maxWebConnections;  // also capped below the open-file limit where used
  unsigned maxWebConnectionsPerPeer;  // of one client address (an IPv6 one by its /64)
  unsigned webHeaderTimeout;   // seconds for the request line and headers
  unsigned webIdleTimeout;     // longest silence in seconds while a body is read
  unsigned webRequestTimeout;  // seconds for the whole request from its first byte...
  unsigned webMinimumBodyRate;  // ...plus one for every this many bytes of its body
  unsigned webHeaderTimeoutBusy;     // seconds for the line and headers while the port is busy
  unsigned webMinimumBodyRateGrace;  // seconds of a body before its rate is looked at
  unsigned portBusyPercent;  // a port (web, SMPP) is busy at this share of its connection limit

  // Accounting and quotas.
  std::string smsAccountingURL;  // at most 499 characters
  std::string smsAccountingLimitCallbacks;
  // Derived: with a URL and a limit list, only the callbacks the list names are on.
  bool accountingPreAuthEnabled;
  bool accountingSmsSendEnabled;
  bool accountingSmsInEnabled;
  bool accountingSmsOutEnabled;
  bool accountingKeepAlive;
  bool accountingExtended;
  bool twoWayKeepAlive;
  int defaultMsgLimitPerDay;  // -1 = no limit
  int defaultMsgLimitPerMonth;
  bool disableUserQuota;

  // Modems and connections.
  bool oldModemHandler;
  unsigned modemSendDelay;
  bool useGlobalTAPI;
  unsigned ipModemMaxBytes;
  unsigned modemMaxBytesPerSend;
  unsigned modemAppCheckInterval;
  bool disableInvalidStatusReportCheck;
  bool oldModemReceiptFormat;

  // From [ORLIX] of ORLIX.INI.
  bool debugConsole;
  bool nokia3510Compatible;
  bool shortMMSNotification;
  bool mmsNotificationNoSubject;
  bool mmsNotificationNoSender;
  unsigned mmsNotificationHeaderMaxSize;
  bool emailAutoSmil;
  bool emailAutoSmilOldFormat;
  std::string emailAutoSmilParDurText;  // the whole element, <par dur="3s">
  std::string emailAutoSmilParDurImage;
  std::string emailAutoSmilParDurVideo;
  std::string emailAutoSmilHeader;  // CR and LF already unescaped

  // Read once at start-up (LoadStartupOnlyOptions); reloads keep it.
  bool sdkLinkEnabled;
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
  // The program's exit status after an orderly stop (75: stopped for a machine restart).
  std::atomic<int> shutdownExitStatus{0};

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
