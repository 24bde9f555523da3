// The relay's one delivery entry: every multimedia message it accepts (from phones, EAIF and
// MM7 peers, e-mail, MM4 and the re-send pass) ends here with its routed recipient list. The
// entry checks the message type, routes delivery and read reports back to where the reported
// message came from, applies a route the submitting VASP forces, classifies each recipient
// by its "/TYPE=" suffix and runs the paths in a fixed order: SMS link, pushed page, phones
// (stored and notified), VASP queue, e-mail copy, then the status-file sections.
//
// Subtle: a single refused recipient refuses the whole message, and nothing is written before
// the classification has passed except the message-ID record of the report routing. Paths
// fail per recipient silently; only a store, queue or mail file that cannot be created makes
// the result 0, and the other paths still run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "relay/delivery/shared/delivery_call.h"
#include "relay/delivery/store/store_steps.h"

// Why a message was refused that a later try may store (disk full, unwritable folder).
inline constexpr const char* kMessageNotStoredText = "Message cannot be stored";

// The delivery of one message. recipients: the entries (the call may rewrite or empty them);
// count: how many of them to use. options: null, or "key=value" texts each ended by a zero
// byte and the list by an empty text ("MMWAPURLOnly=", "SubmitUser=", "inreplyto=",
// "references=", "MMWAPTemplate-<name>=<value>"; any other key is copied into the gateway
// files written). errorText (may be null) is cleared, then receives "Invalid Recipient: %s" or
// "Unsupported Recipient: %s" for a refused recipient. recipientInfo (may be null): with
// "SubmitUser=" one "X-SarvoSMS-RecipInfo:" line per gateway file written is appended.
// Returns 1 when accepted and every file that had to be created was, else 0; a message that
// could not be stored whole gives errorText kMessageNotStoredText (a temporary failure).
int DeliverMMSMessage(std::vector<std::string>* recipients, size_t count, std::string_view submitter,
                      std::string_view sender, std::string_view displayName, std::string_view origin,
                      std::string_view submittedBy, uint32_t messageNumber, std::string_view storeName,
                      std::string_view messageId, int reserved, bool fromEmail, const unsigned char* pdu,
                      size_t length, const char* options, std::string* errorText, const char* smsSender,
                      const char* requestText, std::string* recipientInfo);
