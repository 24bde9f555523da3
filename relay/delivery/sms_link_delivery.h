// Recipients who get a multimedia message as web pages: by a text SMS with a six-digit
// viewing code ("/TYPE=SMS::<route>", pages in the MMS-by-SMS store), or as pages beside the
// stored message announced by a WAP push Service Indication ("/TYPE=WAPP") or by a text SMS
// with a (short) link ("/TYPE=SMSP"). Both build their WML and HTML pages from the same
// marker templates.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "relay/delivery/delivery_call.h"

// Every "/TYPE=SMS::" recipient of a message (not of a report): pages filed under a fresh
// code, the code SMS sent, the status record written. Failures of one recipient are logged
// and skip that recipient only. Returns false only when the path could not run at all.
bool DeliverBySmsLink(const MmsDeliveryCall& call);

// Every "/TYPE=WAPP" and "/TYPE=SMSP" recipient of a message: the pages are built next to
// the stored message; unless call.urlOnly each recipient gets its push or link SMS.
// pendingRecipients receives the normalised number of each recipient the delivery entry
// must list as "Pending" (MMS version "1.0") in the message's status file. Returns false only
// when the path could not run at all.
bool DeliverPushedPages(const MmsDeliveryCall& call, std::vector<std::string>* pendingRecipients);

// A short "/MZ/<8 characters>" path kept by the SQL bridge for longPath; false and an empty
// link when the bridge is missing or no free id was found.
bool CreateShortLink(std::string_view longPath, std::string* link);

// A text longer than limit is cut after the last character at or below blank at or before
// position limit; a text without such a character stays whole.
std::string TruncateAtWordBoundary(std::string_view text, size_t limit);

// Appends the WSP push header length and headers (content type, initiator URI, push flag)
// as upper-case hex to hex.
void AppendPushHeaders(std::string* hex, std::string_view contentTypeHex);
