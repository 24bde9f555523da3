// Turning an inbound mail into the relay's text form of an MMS (a header file plus one file
// per part under ORLIXIN/DECODE), encoding it with the kestro program and handing the binary
// message to the delivery stage. SMS recipients of the same mail are served by the e-mail to
// SMS step (mail_to_sms.h) in the middle of this road, after the parts are known.
//
// Subtle: the work files are named after the queue file, which only the thread holding it
// processes; they are rebuilt on every attempt and removed once the message is delivered.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What the inbound header pass found in one mail, as far as the conversions need it. The
// inbound processing fills it; the conversions may add recipients and flags.
struct MailConversionInput {
  std::string queueFilePath;        // the claimed ORLIXIN file (the conversion re-reads its body)
  std::string_view buffer;          // the whole queue file: envelope, headers, blank line, body
  enum class Kind { Ordinary, DeliveryReport, ReadReport } kind = Kind::Ordinary;
  std::string sender;               // bare address (a relay phone number without its domain)
  std::string subject;              // decoded, at most 49 characters
  std::string submittingAccount;    // "VASP:<name>", an SMS account name, or empty
  std::string clientAddress;        // "X-ORLIX-Received-From:"
  std::string mailMessageId;        // "Message-ID:" value
  std::string mmsMessageId;         // "X-Mms-Message-ID:" without enclosing quotes or brackets
  std::string references;           // collected "References:" (at most 4,095)
  std::string senderOverride;       // "X-ORLIX-Sender-Override:" or the account's forced sender
  std::string status;               // "X-Mms-Status:" / "X-Mms-MM-Status-Code:"
  std::string readStatus;           // "X-Mms-Read-Status:"
  std::string applicationId;        // the second header pass fills these when still empty
  std::string replyApplicationId;
  std::string auxApplicInfo;
  bool deliveryReportWanted = false;
  bool readReportWanted = false;
  // "BCC: ", "TO: ", "CC: ", "D-TO: ", "D-CC: " labelled entries or bare addresses.
  std::vector<std::string> deliveryRecipients;
  size_t deliverableCount = 0;
  std::vector<std::string> smsRecipients;  // phone numbers of e-mail to SMS recipients
};

struct MailConversionResult {
  bool failed = false;
  bool keep = false;
  bool mmsFileExisted = false;   // the acknowledgement after this road needs it
};

// The conversion road: work files, parts, SMIL, the SMS step, kestro (or the attached MMS)
// and the hand-off to DeliverMMSMessage. Debug tag "ThreadRouteSMTPIn".
MailConversionResult ConvertMailToMMS(MailConversionInput& mail);

// Splits a multipart body read from the descriptor `in` (positioned after the header block) at
// `boundaryLine` ("--" + boundary), writes each accepted part into partFolder (the <base>
// folder under DECODE; partPrefix is "<base>/" as written on part lines) and appends its
// "X-SarvoMMS-Content-Location:" line (and "X-SarvoMMS-Content-ID:") to headerText. Returns
// the number of parts written.
int ParseAttachmentsFromInboundEMail(int in, const std::string& boundaryLine, const std::string& partFolder,
                                     const std::string& partPrefix, std::string* headerText, bool alternative);

// Makes a binary MMS file an m-retrieve-conf with a Date header; false when it cannot be read.
bool RelayFixMMSHeader(const std::string& path);

// Writes the generated presentation for the part lines of headerText into
// <partFolder>/sarvosms.smil and appends its part line.
bool GenerateMailSmil(const std::string& partFolder, const std::string& partPrefix, std::string* headerText);

// The kestro program beside the running program; tests may point it elsewhere.
void SetMmsEncoderPath(std::string path);
