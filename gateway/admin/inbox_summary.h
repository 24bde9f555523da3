// The summary of a received MMS of a user's mailbox: beside each NAME.RFC the page keeps
// NAME.HDR (selected headers and one line per stored part) and the folder NAME.DEC with the
// decoded parts, built the first time the message is shown.
//
// Subtle: the relay writes new messages into the mailbox at any time and several requests of
// one user may run at once: a summary is written under a temporary name and published whole,
// so one request builds it and the others see either no summary yet or the complete one.
#pragma once

#include <string>

// What a summary build gave.
enum class SummaryState { kReady, kBeingBuilt, kFailed };

// Makes sure NAME.HDR exists beside rfcPath (a resolved path in mailbox, the MMSQ folder
// ending with "/"), building it and NAME.DEC when missing. relayDomain: the relay's own mail
// domain, removed from "From:" addresses.
SummaryState EnsureMessageSummary(const std::string& mailbox, const std::string& rfcPath,
                                  const std::string& relayDomain);

// Deletes, in the mailbox and each of its sub-folders, every NAME.HDR file and NAME.DEC
// folder whose NAME.RFC is gone.
void CleanUserMMSQDirectory(const std::string& mailbox);
