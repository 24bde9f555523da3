// Turning an inbound mail into the relay's text form of an MMS (a header file plus one file
// per part under ORLIXIN/DECODE), encoding it with the kestro program and handing the binary
// message to the delivery stage. SMS recipients of the same mail are served by the e-mail to
// SMS step (mail_to_sms.h) in the middle of this road, after the parts are known.
//
// Subtle: the work files are named after the queue file, which only the thread holding it
// processes; they are rebuilt on every attempt and removed once the message is delivered or
// the encoder made nothing of it (the queue file is finished then too).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/email/inbound_mail.h"

// The conversion road of inbound processing: work files, parts, SMIL, the SMS step, kestro
// (or the attached MMS), the hand-off and, when the MMS file existed, the MM4
// acknowledgement. Sets mail->failed and mail->keep. Debug tag "ThreadRouteSMTPIn".
void ConvertMailToMMS(InboundMail* mail);

// Splits a multipart body read from the descriptor `in` (positioned after the header block) at
// `boundaryLine` ("--" + boundary), writes each accepted part into partFolder (the <base>
// folder under DECODE; partPrefix is "<base>/" as written on part lines) and appends its
// "X-SarvoMMS-Content-Location:" line (and "X-SarvoMMS-Content-ID:") to headerText. Returns
// the number of parts written. A nested multipart is read by a call of its own, one level
// deeper (depth), down to kMaxMultipartNesting levels; deeper ones are passed over. The parts
// of all levels together (earlier: those the enclosing levels wrote before) stop at
// kMaxMimeEntries; the rest of the body is not read.
int ParseAttachmentsFromInboundEMail(int in, const std::string& boundaryLine, const std::string& partFolder,
                                     const std::string& partPrefix, std::string* headerText, bool alternative,
                                     unsigned depth = 0, unsigned earlier = 0);

// Makes a binary MMS file an m-retrieve-conf with a Date header; false when it cannot be read.
bool RelayFixMMSHeader(const std::string& path);

// Writes the generated presentation for the part lines of headerText into
// <partFolder>/sarvosms.smil and appends its part line.
bool GenerateMailSmil(const std::string& partFolder, const std::string& partPrefix, std::string* headerText);

// The kestro program beside the running program; tests may point it elsewhere.
void SetMmsEncoderPath(std::string path);
