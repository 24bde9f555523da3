// Mail fetched from the relay's SMS and MMS mailboxes: duplicates dropped, the sender
// authorised (an SMS account by its address, or the sender lists), the phone recipient found
// in the Subject (a number, a name of the sender's address book, a distribution list, or the
// "[SMS:...]"/"[MMS:...]" tag of mail sent on behalf of phones), an SMS-account sender
// charged, and an inbound submission file written into ORLIXIN.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

enum class DownloadedMailOutcome {
  kSubmitted,  // a submission file was written
  kDropped,    // deliberately not submitted (duplicate, unauthorised, no recipient, quota)
  kKeep,       // the submission file could not be written: leave the message on the server
};

// kind 1: the SMS mailbox (recipients marked "SMS:"), 2: the MMS mailbox.
DownloadedMailOutcome ProcessDownloadedEMail(std::string_view message, int kind);

// Ends the subject at cut, removes a leading word of one to three letters directly followed
// by ':' (and the blanks around it) and returns where the remaining text ends.
size_t TrimSubjectPrefix(std::string* subject, size_t cut);
