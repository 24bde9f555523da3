// MMS notifications sent straight to a phone's IP address: the delivery stage leaves one file
// per notification in IPNOTIFY; the relay's thread sends its push as a UDP datagram from
// port 9200 to port 2948 of the address [IPNotify] gives the phone, repeats it with growing
// pauses while the recipient has not fetched the message, and drops it once fetched or a day
// after the first send.
//
// Subtle: the three retry lines always stand last, and each send rewrites the file from the
// first of them in place while the file is claimed, so the delivery stage's lines above them
// are never touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock/clock.h"

inline constexpr uint32_t kIpNotifyPassMs = 2000;
// Octets of one datagram at most.
inline constexpr size_t kIpNotifyDatagramMax = 2000;
// Pauses grow one minute per send up to this many minutes.
inline constexpr unsigned kIpNotifyMaxPauseMinutes = 10;
// A notification is dropped this long after its first send.
inline constexpr unsigned kIpNotifyLifetimeMinutes = 1440;

// What a notification file holds.
struct IpNotifyEntry {
  std::string phoneNumber;        // the key of its [IPNotify] entry
  std::string originalRecipient;  // the key of its [Recipient Status] entry
  std::string pushData;           // the WAP push in hexadecimal
  std::string messageId;          // the message's store path
  unsigned retryCount = 0;
  bool hasLastRetryTime = false;
  LocalTime lastRetryTime;
  bool hasFirstAttemptTime = false;
  LocalTime firstAttemptTime;
};

// Reads a notification file's text: keys at line starts (case ignored), blanks and tabs
// after "=", other lines ignored, up to the first empty line; "PushData=" keeps 4095
// characters, the other texts 499. A time that is not 14 digits reads as none.
IpNotifyEntry ReadIpNotifyFile(std::string_view text);

// Publishes a notification file "[IPNotify]", "PhoneNumber=", "OriginalRecipient=",
// "PushData=", "MessageID=" as a new unique ".ipn" file in <program data>/IPNOTIFY/ (created
// when missing); it appears only complete. True when published; *path (may be null) gets
// its name.
bool WriteIpNotifyQueueFile(std::string_view phoneNumber, std::string_view originalRecipient,
                            std::string_view pushDataHex, std::string_view messageId, std::string* path = nullptr);

// True when no send was made yet (count 0 or no last time), or when the local time has
// reached the last send plus min(count, 10) minutes.
bool IPNotifyRetryDue(unsigned count, const LocalTime* lastRetryTime);
// The time as "%04d%02d%02d%02d%02d%02d" (out holds at least 15 bytes).
void FormatSystemTime14(const LocalTime& time, char* out);
// True unless the recipient's [Recipient Status] entry in the status file of the message
// at the store path (MessageStatusIniPath) is "Pending" (any case); a missing entry or file,
// or a path that names no status file, counts as no longer pending.
bool RecipientNoLongerPending(std::string_view recipient, std::string_view messagePath);

// One pass over <program data>/IPNOTIFY/*.IPN (any case).
void ProcessIpNotifyQueueOnce();
// The queue thread: a pass every kIpNotifyPassMs until the relay stops.
void ThreadProcessIPNotifyQ(void*);
