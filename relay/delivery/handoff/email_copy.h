// E-mail recipients of a multimedia message (entries with "@" and no route): one RFC 822
// MIME mail ORLIXOUT/<number>.RFC for the outbound mail worker, its envelope as
// "X-ORLIXSMTP-RCPT-TO:" lines and the message's parts as attachments.
#pragma once

#include "relay/delivery/shared/delivery_call.h"

// Writes the mail for a message (not a report) with e-mail recipients. False when the mail
// file cannot be written: the delivery call's result is then 0.
bool WriteEmailCopy(const MmsDeliveryCall& call);
