// The texts of the message files a URL submission writes: the shared segment text built
// once per request, the recipient lines each file adds to it, the whole per-recipient text
// of split binary data, and the bulk job's recipient line.
//
// Subtle: the key order differs by how a text is produced (shared texts leave the
// recipient, route and user data to the end; UCS-2 shared texts move the options up behind
// the sender), and every value goes through the message-file writer, so a CR or LF from the
// request is written as "\r" / "\n" and can never start a key of its own. Also the report
// of files that could not be written.
#pragma once

#include <string>
#include <string_view>

#include "foundation/files/message_writer.h"
#include "gateway/messaging/file/sms_encoding.h"
#include "gateway/web/url_submission.h"

// Everything of one recipient's file that is not in the shared text.
struct RecipientFileValues {
  std::string_view recipient;
  std::string_view route;     // RouteOverride, else the recipient's route; "" = none
  std::string_view userData;  // "" = none
};

// The shared text of one segment: every key except "PhoneNumber=", "SMSCRoute="/"ModemName="
// and "UserData="; "pid="/"dcs=" only when not zero (always with alwaysPidDcs), "UDH=" and
// "Binary=1" only when set. The UCS-2 path puts the options right after "Sender=".
std::string BuildSharedSegmentText(const UrlSubmission& submission, const SmsSegmentPlan& plan,
                                   const SmsSegment& segment, bool alwaysPidDcs = false);

// Appends "PhoneNumber=", then "SMSCRoute=" ("ModemName=" for local delivery) when there is a
// route, then "UserData=" when there is user data.
void AppendRecipientLines(std::string* text, const UrlSubmission& submission,
                          const RecipientFileValues& values);

// The whole text of one segment for one recipient, in the table's order with "pid=" and
// "dcs=" always (split binary data).
std::string BuildRecipientSegmentText(const UrlSubmission& submission, const SmsSegmentPlan& plan,
                                      const SmsSegment& segment,
                                      const RecipientFileValues& values);

// One line of a bulk job's recipient list: "file=recipient[;route][;UserData=...]" + CRLF,
// the values escaped like file values.
std::string BuildBulkRecipientLine(std::string_view fileName, const RecipientFileValues& values);

// Why submissions are failing, for the operator: the path that could not be created or
// written and the system's error go to the event log, at most once a minute (a read-only
// or full data folder fails every request, and the client sees only the 503 page).
void ReportQueueFileFailure(std::string_view path, int error);

// "ExtraHttpArgList" as the zero-separated name list WriteRequestParametersToFile reads
// ("a\0b\0\0"); "" when no name is listed.
std::string ExtraRequestParameterNames();

// For each name of names (as ExtraRequestParameterNames gives them) whose request parameter
// is not empty, adds "name=value" with the decoded value (up to 8191 characters, up to a
// decoded %00) escaped like every value. A name that is a key the gateway decides itself
// ("SubmitUser", "SMSCRoute", ...) or not a plain name is never written (a debug line says so).
void WriteRequestParametersToFile(MessageFileText* text, const RequestParameterTable& request,
                                  const char* names);
