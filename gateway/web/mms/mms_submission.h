// mms/: MMS from the URL interface: composition, the message store, the relay road, notifications, settings.
// MMS from the send-message URL interface: the options of one MMS request, its composition
// into the MMS text form and the encoder's binary MMS in the relay's message store, the two
// roads the stored message takes (handed to the relay, or announced by the gateway itself),
// and the MMS notification by WAP push.
//
// Subtle: every file name a request gives ("MMSFile", "MMSFile[]", "MMSImageFile") names a
// file of the TEMP folder only; a value with a folder, a drive or ".." is neither read nor
// deleted, so no request can send or remove a file elsewhere on the machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/wap/drm_message.h"
#include "gateway/web/url_submission.h"

struct GatewayOptions;

// The MMS options of one request and its work files.
struct MmsSubmission {
  bool Bcc = false;
  bool WapPush = false;
  bool SmsPush = false;
  std::string LinkTemplate;  // at most 249 characters
  bool UrlOnly = false;
  bool ViaRelay = false;
  unsigned ChargeUnits = 1;
  std::string ExtraHeaders;  // "MMSHeaders", at most 16383 characters
  DrmOptions Drm;
  std::string WorkFolder;    // <private>/TEMP/<8 hex>/
  std::string HeaderFile;    // <private>/TEMP/<8 hex>.hdr
  std::string TextFile;
  std::string SmilFile;
  std::string StoredMessage;  // the encoded message in the relay's message store
};

// ---- Options (mms_options.cpp) --------------------------------------------------------------

// Reads the MMS, DRM and push parameters of the request (the record is cleared first).
void ReadMmsOptions(UrlSubmission& submission, MmsSubmission* mms);
// "2015/2/12 9:5" becomes "2015-02-12T09:05:00"; a value without year, month or day "".
std::string NormaliseDrmDateTime(std::string_view value);
// "30" becomes "P30D", "2y" "P2Y".
std::string NormaliseDrmInterval(std::string_view value);
// Sets ViaRelay (and ChargeUnits from "MMSCreditCharge") by the settings and the request.
void DecideMmsRoad(const UrlSubmission& submission, MmsSubmission* mms);
// The route of "ORLIXRoute" as the relay knows it ("WAPP", "SMSP", "VASP:x"; "" for direct).
std::string ResolvedMmsRoute(const UrlSubmission& submission);
// True when the value names a file of the TEMP folder: a plain name, no drive, no "..".
bool IsPlainRequestFileName(std::string_view value);
// The text after ':' of the first recipient that had one (the application id), else "".
std::string RecipientApplicationId(const UrlSubmission& submission);

// ---- Composition (mms_compose.cpp) -----------------------------------------------------------

// One part of the SMIL presentation: its file name (no folder) and content type.
struct SmilPart {
  std::string name;
  std::string contentType;
};
// The SMIL document for the parts in order (lines ending CR LF), by the slide rules.
std::string BuildMmsSmil(const std::vector<SmilPart>& parts, const GatewayOptions& options);
// Subject and sender as header values: UTF-8 with a byte from 0x80 as "=?utf-8?Q?...?=".
std::string EncodeMmsHeaderValue(const std::string& utf8);

// The MMS branch: composition, encoding, then the relay or the direct road; ends with one
// answer (the submission page, the link answer or an error page).
void ProcessMmsRequest(const WebConnection& connection, UrlSubmission& submission);

// ---- The two roads (mms_relay.cpp) -----------------------------------------------------------

// Hands the stored message to the relay and answers.
void HandMmsToRelay(const WebConnection& connection, UrlSubmission& submission, MmsSubmission& mms);
// The retrieval URL of a stored message on the relay's web port (no scheme).
std::string DirectRetrievalUrl(const std::string& storedMessage, const std::string& mmsFrom);
// Rewrites the request into an MMS notification request for the stored message and runs it.
void NotifyStoredMms(const WebConnection& connection, UrlSubmission& submission, const MmsSubmission& mms);

// ---- The notification (mms_notification.cpp) -------------------------------------------------

// The MMS notification branch: "MMSURL" or "MMSNotificationHeaders" given.
void ProcessMmsNotificationRequest(const WebConnection& connection, UrlSubmission& submission);
