// What the ringtone and picture branches of the URL interface share: the media given inline,
// as an upload in the TEMP folder or by URL; hex text turned into octets; the request's
// rewrite into an MMS request that carries the media as its one file; and the segment plan
// of binary content that the submission files.
//
// Subtle: the file an MMS request names is created exclusively in TEMP under a name from the
// request, and numbered (name1.ext ...) when that name is taken, so two requests that
// upload the same name never send each other's media.
#pragma once

#include <string>
#include <string_view>

#include "foundation/text/text_helpers.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/web/url_submission.h"

// The three parameters of one kind of media, tried in this order.
struct MediaParameters {
  const char* text;
  const char* file;
  const char* url;
};

struct MediaInput {
  std::string data;
  // The upload's name, or the URL's last path segment without its query; "" otherwise.
  std::string name;
};

// Reads the first source that yields data: the inline value (up to the request's length);
// else the upload of that plain name in <private>/TEMP/ (a name with a separator or ".."
// names no file), read whole and then deleted; else the URL, fetched with RetrieveURL (120
// seconds; "http://" put in front when it names no scheme). Empty data when none yields any.
void ReadMediaInput(UrlSubmission& submission, const MediaParameters& parameters, MediaInput* input);

// Hex text to octets: characters that are not hex digits are skipped, a last lone digit is
// dropped.
std::string DecodeHexText(std::string_view text);

// True when the text begins with the hex digits of magic (any case), blanks and line breaks
// between the digits skipped.
bool StartsWithHexDigits(std::string_view text, std::string_view magic);

// A name from a request made fit for a part file: control bytes and ? * : / \ | become "-",
// and it is cut to at most maxBytes without splitting a UTF-8 character.
std::string SafePartName(std::string_view name, size_t maxBytes);

// <private data>/TEMP/ (not created).
std::string RequestTempFolder();

// Writes the data as <TEMP>/<name>, created exclusively; when the name is taken the first
// free numbered form (MakeUniqueFileName). finalName receives the name used (no folder). The
// file joins the request's uploads, so it is removed when the request ends.
bool WriteMmsPartFile(UrlSubmission& submission, const std::string& name, const std::string& data,
                      std::string* finalName);

// The MMS request that replaces a ringtone or picture request.
struct MmsRewrite {
  std::string_view text;       // "MMSTEXT", not written when empty
  const char* subject;         // already URL-encoded ("Ringtone%20Delivery")
  std::string_view fileName;   // the part in TEMP
  bool extrasOnlyWhenGiven;    // "ExtraHttpArgList" parameters: only non-empty ones
};
// Replaces the request by "GET /?PhoneNumber=...&MMSSUBJECT=...&MMSWAPPUSH=Yes&MMSFILE=..."
// with the sender, validity, reply and receipt flags and the "ExtraHttpArgList" parameters,
// turns keep-alive off, and runs the send-message interface again on it (the MMS branch).
// False, with nothing answered, when the new request cannot be had.
bool ResubmitAsMms(const WebConnection& connection, UrlSubmission& submission, const MmsRewrite& rewrite);

// A plan of binary segments (UDH and data per segment) for SubmitSegmentPlan: the whole file
// text per recipient, "pid="/"dcs=" always, one file per recipient and segment; kind is the
// web-log word, userKind the account log's (null: the same).
SmsSegmentPlan BinarySegmentPlan(const char* kind, const char* userKind, uint8_t pid, uint8_t dcs);
