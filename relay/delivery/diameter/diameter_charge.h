// relay/delivery/diameter: online charging over Diameter (codec, request templates, peers, charge).
// Online charging of MMS submissions over Diameter: the calls the MM1 worker, the MM7
// server and the accounting pre-authorisation make. A charge the server does not grant, or
// cannot answer in time, refuses (fail closed), and so does a connection that is not up.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Charges the message on the named connection ("" the default): with the connection's
// MultipleRecipCharge one charge for all recipients (the list unchanged), else one charge
// per recipient, the refused ones removed in order. True while the message may go on. On
// refusal *refusal holds [MM9Diameter] InsufficientCreditText and every refused recipient
// has an "MMSIN" activity-log line with activityId. headers (may be empty): the HTTP
// request's header block, from which the SGSN headers are taken. A connection whose thread
// has not started, that is not up within 10 s, whose templates are missing or whose answer
// does not come within 10 s refuses every recipient the same way.
bool MMSAccountingDiameterChargeArray(std::string_view connectionName, std::string_view sender,
                                      std::string_view activityId, std::vector<std::string>* recipients,
                                      unsigned messageSize, std::string_view headers, std::string* refusal);
// The same for one recipient (the caller removes a refused one).
bool MMSAccountingDiameterCharge(std::string_view connectionName, std::string_view sender, std::string_view activityId,
                                 std::string_view recipient, unsigned messageSize, std::string_view headers,
                                 std::string* refusal);

// Whether a submission path charges directly (without the accounting callback asking): never
// while DiameterCallbackTriggerOnly holds or for the relay's own LocalSystem account; a VASP
// account's MM1 submission, and every MM7 submission, only with [MM9Diameter]
// DiameterChargeVASP.
bool DiameterChargesMM1Submission(bool fromVaspAccount, bool fromLocalSystem);
bool DiameterChargesMM7Submission();
