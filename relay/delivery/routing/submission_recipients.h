// The recipient list of one submission (MM1, EAIF, MM7): each address named once, and at most
// MMSMaxRecipients of them, so one request cannot make the relay notify a number many times
// or fan out without bound.
//
// Subtle: the list is merged and counted before any per-recipient work (routing callbacks,
// quota and accounting checks) runs, and merged again after NormalizeRecipientList, which
// may bring two spellings of one number to the same form.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Drops each delivered entry ("TO: ", "CC: ", "BCC: " or bare) whose address, route suffix
// included and case ignored, an earlier delivered entry already names; the first one stays,
// in place. "D-TO: " and "D-CC: " entries, which are only shown, stay as they are. Returns
// the number of delivered entries left.
size_t MergeRepeatedRecipients(std::vector<std::string>* lines);

// [ORLIX] MMSMaxRecipients: the most distinct recipients one submission may name.
size_t SubmissionRecipientLimit();

// Merges the list; true when it then holds at most SubmissionRecipientLimit() delivered
// entries.
bool MergeWithinRecipientLimit(std::vector<std::string>* lines);

// The refusal text of a submission over the limit.
std::string TooManyRecipientsText();
