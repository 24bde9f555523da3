// An outbound route's settings: the folder VASPOUT/<route>/ of the VASP configuration
// directory holds the route's VASP.INI; every [VASP] key the workers read is declared once in
// the table of vasp_route_settings.cpp with its default, and loaded into VaspRouteSettings,
// which a worker replaces as a whole whenever the file's last-write time changes.
//
// Subtle: the file holds the provider's password in clear (outbound credentials must be sent
// as written), so the relay never makes the file (its configuration does, mode 0600), its own
// rewrites keep the file's mode, and no value of it reaches a log: the path alone is logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock/clock.h"

// The MM7 namespace URIs the route's MM7Schema is compared with (the 3GPP's host, fixed).
inline constexpr char kVaspMm7SchemaPrefix[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/";
inline constexpr char kVaspMm7SchemaDefault[] =
    "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/REL-5-MM7-1-2";

// Sections and the keys that code outside the loader reads or writes by name; every other
// key appears only in the loader's table.
inline constexpr char kVaspRouteSection[] = "VASP";
inline constexpr char kVaspMmsSmsSection[] = "MMSSMS";
inline constexpr char kVaspProtocolKey[] = "Protocol";
inline constexpr char kVaspThreadCountKey[] = "ThreadCount";
inline constexpr char kVaspSendLimitKey[] = "SendLimit";
inline constexpr char kVaspMaxRecipsKey[] = "MaxRecips";
inline constexpr char kVaspSenderOverrideKey[] = "SenderOverride";
inline constexpr char kVaspServerPortKey[] = "ServerPort";  // [MMSSMS] of an SMS route

// The route's kind by its Protocol (any case).
enum class VaspProtocol { kNone, kMM7, kMM4, kMM1, kEAIF, kEricssonMM7, kSMS, kSMSPush, kOther };
VaspProtocol ParseVaspProtocol(std::string_view text);

struct VaspRouteSettings {
  unsigned threadCount = 1;  // 0 or empty: 1
  std::string protocolText;
  VaspProtocol protocol = VaspProtocol::kNone;
  // MM7 variants, each only as the protocol and the switches before it allow.
  bool annyWay = false;           // Protocol MM7
  bool logicaCmg = false;         // Protocol MM7, AnnyWay off
  bool firstHop = false;          // Protocol MM7, AnnyWay and LogicaCMG off
  bool phpMultipartPost = false;  // Protocol MM7, AnnyWay and LogicaCMG off

  std::string server;  // host[:port][/path], its scheme removed
  bool useTls = false;              // Server began with "https://"
  std::string companionDevice;      // Server "sarvosmsmodem_<name>": the name; else empty
  std::string domain;
  std::string userName;
  std::string password;  // never logged
  std::string wapGatewayIp;
  std::string dialUpProfile;
  std::string useModem;
  std::string apnLogin;
  std::string apnPass;  // never logged
  std::string apn;
  unsigned maxRecips = 100;  // 0 or empty: 50 for MM1 and EAIF, 1 for MM4 and LogicaCMG, else 100
  bool disableDeliveryReport = false;
  bool stripWhiteSpace = false;
  bool forceSenderAddress = false;
  bool embedSenderAddress = false;
  bool singleLevelMultipart = false;
  bool forceBcc = false;
  bool supportCc = true;
  bool useCustomRecipHeaders = false;  // empty: [ORLIX] UseCustomRecipHeaders
  bool useKeepAlive = true;
  unsigned keepAliveTimeout = 90;  // seconds; 0 or empty: 90
  unsigned httpTimeout = 600;      // seconds; 0 or empty: 600
  uint64_t maxSizeBytes = 0;       // 0: no limit (MM1: 250 or 1024 KB by default)
  std::string retryStatusCodes = "2001,4000,4006,4007";
  std::string successStatusCodes = "1000";
  std::string nsSoapEnvelope = "env";  // "soap-env" for FirstHop
  std::string nsXmlSchema;
  std::string nsXmlSchemaInstance;
  std::string nsMm7TransactionId;  // empty: NSMM7
  std::string nsMm7;
  std::string mm7Version = "5.5.0";
  std::string mm7Schema = kVaspMm7SchemaDefault;
  bool schema10or11 = false;        // REL-5-MM7-1-0 or REL-5-MM7-1-1
  bool schema14orRel6v11 = false;   // REL-5-MM7-1-4 or REL-6-MM7-1-1
  bool schemaRel6From14 = false;    // REL-6-MM7-1-<n>, n >= 4
  std::string extraHeader;  // "\r" and "\n" typed in the file already turned into CR and LF
  bool mm7DeliverReq = false;
  bool mm7SubmitReq = false;
  std::string senderAddress;
  std::string senderOverride;
  std::string vaspId;
  std::string vasId;
  std::string serviceCode;
  std::string messageClass;
  std::string chargedParty;
  std::string reverseCharging;
  bool genericMessageFormat = false;  // MessageFormat "Generic"
  bool requestAck = false;
  std::string mmsOriginatorSystem;  // empty: [ORLIX] SystemUser1, else "system-user"
  bool forceSubjectHeader = false;
  bool recipHeaderTest = false;
  std::string mmsVersion;
  unsigned shortCodeMaxLength = 6;  // the route's own when set, else [ORLIX] ShortCodeMaxLength
  std::string sarvosmsModemMmsProxy;
  std::string sarvosmsModemMmsUrl;
  std::string sendLimit;
  bool sslVerifyServer = true;  // the route's SSLVerifyServer, else [ORLIX], else [TOLLAN]

  // [AdditionalSettings]: its lines as written (at most 512 bytes of them), extra MM7 elements.
  std::vector<std::string> additionalSettings;
  // [DomainMapping]: its key=value lines in file order; empty when the section is.
  std::vector<std::pair<std::string, std::string>> domainMapping;
};

// <VASPConfigDir>/VASPOUT/ with "/" at the end.
std::string GetVaspOutDirectory();
// The route's folder and its settings file; empty when the name cannot be a folder name.
std::string GetVaspRouteFolder(std::string_view route);
std::string GetVaspRouteIniPath(std::string_view route);

// Every key of the route's file now, with the defaults and derived values (no cache).
VaspRouteSettings ReadVaspRouteSettings(std::string_view route);

enum class VaspSettingsLoad {
  kUnchanged,  // same last-write time as *stamp: settings kept
  kLoaded,     // read again (the path logged, the reader's cache dropped, *stamp updated)
  kMissing,    // no VASP.INI: the settings loaded so far are kept
};
// Loads the route's settings when its VASP.INI's last-write time differs from *stamp (a new
// worker passes 0, so its first call always loads). A companion-device Server is asked to
// answer; "Unable to locate modem" is logged when it does not.
VaspSettingsLoad LoadVaspRouteSettings(std::string_view route, FileTime* stamp, VaspRouteSettings* settings);

// One [VASP] key of the route's file, read at this moment (Protocol for the starter, the
// SMS route's ports); defaultValue when absent.
std::string ReadVaspRouteKey(std::string_view route, std::string_view section, std::string_view key,
                             std::string_view defaultValue = {});

// Sets one [VASP] key of the route's file by an atomic rewrite that keeps every other line
// (MaxRecips=1 after a 3003 answer, SenderOverride); the file keeps mode 0600.
bool WriteVaspRouteKey(std::string_view route, std::string_view key, std::string_view value);

// The retry limit of every route: [ORLIX] RetryMaxAttempts, else [ORLIX]
// VASPQRetryMaxAttempts, else [TOLLAN] RetryMaxAttempts, else 20 (0 counts as empty).
unsigned GetVASPRetryMaxAttempts();

// The companion device named after "sarvosmsmodem_" answers "GET /init" with its name and
// identity ("X-SarvoSMS-DeviceName:" and "X-SarvoSMS-DeviceID:", both not empty).
bool InitModemDevice(std::string_view device);
