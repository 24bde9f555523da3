// actions/: the 2-way actions besides URLs and programs: mail, lists, SMS and MMS replies.
// The 2-way actions other than URLs and programs, and the reply they may send: e-mail
// (".RFC" files for the relay's mail output), distribution-list membership, MMS replies
// built from files, and the SMS reply itself. The keyword step and the receipt threads
// call these with an action text already filled from the message.
//
// Subtle: every function here reports only whether the message must be tried again
// (false); an action that could do nothing useful (a bad list name, a missing reply file)
// is logged and counts as done, so a sender's typo never makes a message retry.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "foundation/records/sms_message_record.h"

// Queues one SMS reply (split into segment files when long) in the outbound queue and
// returns false when not a single file could be written. route may be empty.
bool BuildSMSReply(const std::string& recipient, const std::string& sender,
                   const std::string& text, const std::string& route,
                   const std::string& smppOptions);
// Starts the count of replies built (which picks their queue folder) again from zero.
void ResetSmsReplyCounterForTest();

// "mailto:" action: mailto is the whole action text after "mailto:". shortForm writes the
// receipt threads' form (no Date, no heading, no attachments). replySmppOptions and route
// serve the invalid-recipient answer. False when the mail file could not be written.
bool RunMailToAction(std::string_view mailto, const SmsMessageRecord& record,
                     bool shortForm, const std::string& replyRoute,
                     const std::string& replySmppOptions);

// "dlistadd:" and "dlistremove:" actions for the message's sender; argument is the text
// after the prefix. False only when the list file could not be written.
bool RunDistributionListAdd(std::string_view argument, const std::string& sender);
bool RunDistributionListRemove(std::string_view argument, const std::string& sender);

// "replyfile:" action (parts joined by "&&", "replytext:" at most once): builds an MMS
// from the files and posts it to the relay. literalFiles are the file names written in the
// keyword's "ReplyFile" setting without place-holders (taken wherever they are).
bool RunReplyFileAction(std::string_view action, const SmsMessageRecord& record,
                        const std::vector<std::string>& literalFiles);
