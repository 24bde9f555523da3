// ota/: over-the-air settings: the OTA folder's files and the four settings forms, compiled to WBXML and pushed.
// Over-the-air settings from the URL interface: a settings file of the OTA folder or a posted
// push document, and the four settings forms (browser and connection "OTA_", SyncML
// "OTASYNCML_", Wireless Village "OTAIMPS_", OMA client provisioning "OTAOMA_"). Each builds
// an XML document, compiles it to WBXML, wraps it in a WSP push PDU and hands it to the push
// delivery with the application ports of its kind.
//
// Subtle: form values go into the documents escaped for XML ("&<>\"'") and with "$" doubled,
// so the compiled WBXML carries exactly the value received: a raw quote would end the value,
// "<" would break the document and "$" would become a WBXML variable reference. A PDU that
// does not fit its limit is refused, never cut: a cut settings document is a corrupted one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/wap/wbxml_compilers.h"
#include "gateway/web/push/push_delivery.h"
#include "gateway/web/send_message_branch.h"
#include "gateway/web/url_submission.h"

// ---- The branches ------------------------------------------------------------------------

// Runs the branch when it is one of the OTA ones; false (nothing answered) for any other.
bool ProcessOtaSettingsBranch(SendMessageBranch branch, const WebConnection& connection, UrlSubmission& submission);

void ProcessOtaFileRequest(const WebConnection& connection, UrlSubmission& submission);
void ProcessOtaBrowserSettingsForm(const WebConnection& connection, UrlSubmission& submission);
void ProcessOtaSyncMLSettingsForm(const WebConnection& connection, UrlSubmission& submission);
void ProcessOtaImpsSettingsForm(const WebConnection& connection, UrlSubmission& submission);
void ProcessOmaProvisioningSettingsForm(const WebConnection& connection, UrlSubmission& submission);

// ---- Ports, content types and the PDU ------------------------------------------------------

// The application port pairs of the settings kinds besides kWapPushPorts and
// kOtaBrowserPorts (push_delivery.h).
inline constexpr PushPortPair kOtaSyncSettingsPorts{"060504C34CC002", "0B0504C34CC0020003%02X%02X%02X",
                                                    "0C0504C34CC0020804%04X%02X%02X"};  // 49996 <- 49154
inline constexpr PushPortPair kOtaWvSettingsPorts{"060504C34D23F0", "0B0504C34D23F00003%02X%02X%02X",
                                                  "0C0504C34D23F00804%04X%02X%02X"};  // 49997 <- 9200
inline constexpr PushPortPair kOtaPocSettingsPorts{"060504C34DC34D", "0B0504C34DC34D0003%02X%02X%02X",
                                                   "0C0504C34DC34D0804%04X%02X%02X"};  // 49997 <- 49997

// The content type of the push, which decides the PDU's headers.
enum class OtaContentType {
  kBrowserSettings,   // fixed headers, application/x-wap-prov.browser-settings
  kBrowserBookmarks,  // fixed headers, application/x-wap-prov.browser-bookmarks
  kSyncSettings,      // application/vnd.nokia.syncset+wbxml (0x020B); may be signed
  kWvSettings,        // application/x-vnd.wv.csp-prov.ota+wbxml; may be signed
  kOmaProvisioning,   // application/vnd.wap.connectivity-wbxml (0x36); may be signed
  kServiceIndication,
  kServiceLoading,
  kCacheOperation,
  kDrmRights,
  kRoapTrigger,
  kEmailNotification,
  kSyncML,
  kNone,  // push-to-talk settings: the PDU is the WBXML alone
};

// What the push headers need besides the content type.
struct OtaPushHeaderValues {
  std::string pin;        // "OTAPIN": signs the three provisioning kinds when not empty
  std::string pinType;    // "OTAPINTYPE"
  std::string initiator;  // "WAPPushInitiatorURI" (empty: the setting)
  std::string pushFlag;   // "WAPPushFlag" (empty: the setting)
};
// Reads the four values of the request.
OtaPushHeaderValues ReadOtaPushHeaderValues(UrlSubmission& submission);

enum class OtaPduResult { kOk, kTooLong, kNoMac };
// The push PDU as upper-case hex: the reference and PDU type, the headers of the content
// type (signed with SEC and MAC when a PIN is given for a provisioning kind), then the WBXML;
// for kNone the WBXML alone. kTooLong (pdu empty) when the text would pass maxCharacters.
OtaPduResult BuildOtaPushPdu(OtaContentType type, uint8_t reference, const OtaPushHeaderValues& values,
                             const std::vector<unsigned char>& wbxml, size_t maxCharacters, std::string* pdu);

// The content type as the hex text the push headers carry, signed when values.pin is set and
// the type is one of the provisioning kinds. Empty for the fixed-header and bare kinds.
// False when the MAC could not be computed.
bool OtaContentTypeHex(OtaContentType type, const OtaPushHeaderValues& values, const std::vector<unsigned char>& wbxml,
                       std::string* hex);

// Compiles the document with the output the compilers' rule asks for (four times the text
// plus 1,024 octets); false when the compiler gave nothing.
bool CompileOtaDocument(WbxmlCompiler compiler, const std::string& xml, bool inputIsUTF8,
                        std::vector<unsigned char>* wbxml);

// Hands the PDU to the push delivery: the port pair, the log type, UDP datagrams of at most
// 8,000 octets, no push proxy route. The reference is that of every segment. Answers the
// request (the submission page, or an error page).
void DeliverOtaPushPdu(const WebConnection& connection, UrlSubmission& submission, const std::string& pdu,
                       uint8_t reference, const PushPortPair& ports, const char* logType);

// ---- Documents ---------------------------------------------------------------------------

// A value for an XML document: "&<>\"'" as entities, "$" as "$$" (the WBXML escape of a
// literal dollar), control bytes as character references.
std::string OtaXmlValue(std::string_view value);

// A request value cut to maxLength characters (URL-decoded, trailing blanks removed);
// empty when absent.
std::string OtaParameter(UrlSubmission& submission, const char* name, size_t maxLength);
// The leading decimal number of a form value (a port, an application id); 0 when there is
// none. Reading stops once the number passes 0xFFFFFFFF.
unsigned long OtaLeadingNumber(const std::string& text);

// The private TEMP folder's new "%08X.TMP" file holding the text; the text as read back
// from it goes to readBack. The file is removed after reading unless "DebugXmlSettings" is on.
// False when the file could not be created or written (tempPath then names the folder).
bool PassThroughTempDocument(const std::string& text, std::string* readBack, std::string* tempPath);

// The answers of one form.
struct OtaFormAnswers {
  const char* tempFileStatus = "500 Internal Error";
  const char* tempFileDetail = "Error creating temporary server file";
  const char* invalidStatus = "400 Bad Request";
  const char* invalidTitle = "Invalid Format for OTA File";
  const char* invalidHeading = "Invalid Format for OTA File";
};

// One settings form, once its parameters are checked and its document written.
struct OtaForm {
  std::string document;
  WbxmlCompiler compiler = nullptr;
  OtaContentType contentType = OtaContentType::kBrowserSettings;
  const PushPortPair* ports = nullptr;
  const char* logType = "";
  OtaFormAnswers answers;
};

// The machinery the four forms share: the temporary document file, the preview ("ViewXml"),
// compilation, the PDU of at most 4,096 hex characters and the delivery.
void RunOtaForm(const WebConnection& connection, UrlSubmission& submission, const OtaForm& form);

// The "Invalid Parameter" page of the forms with its detail.
void OtaInvalidParameter(const WebConnection& connection, UrlSubmission& submission, const std::string& detail);
