// Direct MM4 submission: messages from VASP accounts (MM4 or plain mail) become a binary MMS
// built straight from their headers and MIME body, without the encoder program. Also the
// hand-off to the delivery stage and the MM4 acknowledgement file, both shared with the
// conversion road.
//
// Subtle: the acknowledgement file names the route's user name and password on its first
// line, so it is created 0600 and that line never leaves the relay (the sender strips it).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/email/inbound_mail.h"

// "YYYYMMDD/HH/XXXXXXXX" for a new message; the date and hour folders are created under the
// data directory. transaction: the random number the path ends with.
std::string NewInboundStorePath(uint32_t* transaction);

// The m-send-req (or m-delivery-ind / m-read-rec-ind for reports) of a message.
std::string BuildDirectMM4Pdu(const InboundMail& mail, uint32_t transaction);

// True when the check is on and a recipient's "/TYPE=" suffix names the submitting VASP
// account's own MM4AckRoute.
bool CheckCircularRouting(std::string_view account, const std::vector<std::string>& recipients, size_t count);

// The hand-off of a built MMS: normalisation, circular check, DeliverMMSMessage. account:
// "VASP:<name>", "SMS:<name>" or empty; senderOverride may be a tracked sender. Sets
// mail->failed (and mail->circular) on refusal.
void HandOffInboundMms(InboundMail* mail, std::string_view pdu, std::string_view storePath, uint32_t transaction,
                       std::string_view account, std::string_view senderOverride);

// The direct road: build, hand off, acknowledge.
void SubmitDirectMM4(InboundMail* mail);

enum class Mm4AckStatus { kOk, kError };

// Writes the acknowledgement file into ORLIXACK when one is wanted and a recipient and a
// server are known. An error status carries the circular-routing text when mail->circular.
// Returns the file's path, empty when none was written.
std::string WriteMM4Acknowledgement(const InboundMail& mail, Mm4AckStatus status);
