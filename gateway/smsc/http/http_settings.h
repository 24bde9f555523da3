// The settings of an HTTP SMS centre connection ("HTTP - ") and of a companion device
// connection ("SarvoSMSModem - "): one record, loaded when the link starts and re-checked
// while it runs, with keys the connection does not set taken from the [Send] section of its
// type's TEMPLATE.INI; and the two checks of an SMS centre's answer text.
//
// Subtle: the re-check never changes a value the open link was made with (log-in, proxy,
// keep-alive, the receive switches): it asks for a reconnection, and the fresh load takes the
// new value. Keys marked "updated when set" change only when the connection's own section
// sets them, so a value that came from the template stays.
#pragma once

#include <span>
#include <string>

#include "platform/settings/setting_rows.h"

struct HttpSettings {
  std::string templateText;
  std::string templateBinary;
  std::string serverType;
  std::string userName;
  std::string password;
  std::string cdmaTemplateWap;
  std::string bindIP;
  std::string httpProxy;
  bool httpUseAuth = false;
  bool removePlus = false;
  bool sendLongMessage = false;
  std::string senderAddress;       // the whole list
  std::string senderAddressFirst;  // its first entry (up to 149 characters)
  bool senderAddressOverride = true;
  bool useSSL = false;
  bool sslVerifyServer = true;     // the connection's, else [Send]'s, else [TOLLAN]'s
  bool rawXmlValues = false;       // place-holders go into XML bodies unescaped
  std::string routeName;
  unsigned cdmaSizeLimit = 112;
  bool blockDeliveryReceiptRequest = false;
  bool blockDeliveryReceipt = false;
  bool deliveryReportEnroute = false;
  bool trackHTTPReceipts = false;
  bool useKeepAlive = false;
  bool longTextAsText = false;
  bool unicodeAsText = false;
  std::string messageIDResponsePrefix;
  std::string messageIDResponseXML;
  std::string outRecipPrefixConvert;
  std::string outSenderPrefixConvert;
  unsigned pollInterval = 0;  // seconds, 0: no receive poll
  std::string rootURL;        // with its leading "/" when set
  std::string charset;        // "Charset": code page of texts (empty or "utf-8": as they are)
  bool receiveSMS = false;
  bool receiveMMS = false;    // effective: ReceiveSMS and ReceiveMMS both on
  std::string pduModePrefix;
  unsigned creditLimitMonth = 0;
  unsigned creditLimitDay = 0;
  unsigned creditLimitResetDay = 1;
  unsigned quietHourStart = 0;
  unsigned quietHourEnd = 0;

  bool companion = false;     // a "SarvoSMSModem - " connection
  std::string templateFile;   // TEMPLATE.INI of the type, "" without one
};

// The rows of the HTTP links' own keys (the shared link rows are declared in link_settings.h).
std::span<const SettingDecl* const> HttpSmscSettingDecls();

// [TOLLAN] "ModemAppCheckInterval": seconds without a good connection test or submission
// after which the link connects afresh (a gateway option, default 600).
unsigned ModemAppCheckIntervalSeconds();

// Fills settings afresh from the connection's section and its template (connectionNumber is
// not used).
void LoadHttpSet(int connectionNumber, const char* connectionName, HttpSettings* settings);
// True when a new connection is needed; other changes are taken over at once.
// connectionNumber <= 0 skips the check of the "Modem%u" entry.
bool CheckReloadHttpSet(int connectionNumber, const char* connectionName, HttpSettings* settings);

// True when the answer's body (after its header block) holds one of the connection's
// "ParseFailure", "ParseFailure1".."ParseFailure199" texts (letter case ignored).
bool CheckParseFailure(const char* connectionName, const char* answer);
// True when the connection has no "ParseSuccess" text or the body holds one of them.
bool CheckParseSuccess(const char* connectionName, const char* answer);
