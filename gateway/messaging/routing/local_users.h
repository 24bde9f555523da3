// Local users: the gateway's own accounts that receive messages, the choice of the user a
// received message goes to, the copy written into a user's mailbox (or the inbound folder
// for the pseudo-user), and the status reports the gateway makes itself for messages that
// local users submitted.
//
// Subtle: the requested user comes from a peer ("RouteToLocalUser=" of an SMS centre or an
// HTTP post); it is only accepted through the users-folder getter, which refuses names that
// could lead outside the users folder, so such a name is simply not a local user. The
// [Inbound SMS Routing] rules are held as an immutable shared snapshot: a refresh replaces
// the pointer, and a reader keeps the copy it walks alive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/records/sms_message_record.h"

// The pseudo-user that stands for the inbound folder itself (compared on its first six
// characters, ASCII case ignored, so "~SMSIN::BAD" is one too).
constexpr std::string_view kInboundPseudoUser = "~SMSIN";
bool IsInboundPseudoUser(std::string_view user);

// True when the account may receive: its "RECV.FLG" exists in its users folder.
bool LocalUserReceives(std::string_view user);
// Makes the account's "RECV.FLG" mirror its receive permission: created (with the folder) or
// removed. Every change of the permission calls it, at start and whenever an account is
// stored, so a change takes effect at once. False when the marker could not be made so.
bool SetLocalUserReceives(std::string_view user, bool receives);

// How often the [Inbound SMS Routing] section is looked at again (clock seam).
constexpr uint32_t kInboundRoutingCheckIntervalMs = 15000;
// Longest rule line taken apart; a longer one is cut.
constexpr size_t kInboundRoutingLineMax = 8191;

// Chooses the local user for a received message: the requested user when it is the inbound
// pseudo-user or may receive; otherwise the [Inbound SMS Routing] rules (recipient and
// service type). *user is emptied first and holds the choice; true when one was chosen.
// Safe to call from any thread.
bool FindInboundSMSRoute(std::string_view recipient, std::string_view serviceType,
                         std::string_view requestedUser, std::string* user);

// Forgets the cached [Inbound SMS Routing] section (tests).
void ResetInboundRoutingCacheForTest();

// Writes the message as a ".req" file into the user's mailbox, or for the pseudo-user as an
// "[SMS-IN]" file into the inbound folder ("~SMSIN" gives ".in", "~SMSIN::ext" gives
// ".ext"; the ".in" copy keeps "RouteToLocalUser" when the record names a real account). The
// file is named after the base name of sourceFileName when that name is free,
// else a unique name. For a real user the user log, the outbound log and (with
// "AccountingExtended") the "SMSOut" accounting call follow; exactly "~SMSIN" writes the
// inbound log line. False when no file could be written.
bool WriteLocalUserInboundCopy(const SmsMessageRecord& record, std::string_view user,
                               std::string_view sourceFileName);

// Status reports for an outbound message that a local user submitted: "REJECTD" with the
// SMS centre's error code (its low 12 bits), or the connection's "DeliveryReportEnrouteStat"
// (default "ENROUTE"). queueFd is the open outbound queue file (its creation time is the
// submit date; -1 when not open: then the file at queueFileName is asked); the report id is
// the queue file's base name. Empty texts are "not given". The report is a unique ".REC"
// file in the inbound folder for the "*.REC" workers (no thread is woken). True when the
// report was written; false when the accounting call refused it or no file could be written.
bool WriteRejectedReceipt(int queueFd, std::string_view queueFileName,
                          std::string_view connection, std::string_view submitUser,
                          std::string_view originalSender, std::string_view originalRecipient,
                          uint32_t errorCode, std::string_view originalText);
bool WriteEnrouteReceipt(int queueFd, std::string_view queueFileName,
                         std::string_view connection, std::string_view submitUser,
                         std::string_view originalSender, std::string_view originalRecipient,
                         std::string_view originalText);

// [TOLLAN] "DuplicateUserMessagesFor2Way": a message given to a local user also goes to the
// 2-way rules.
bool IsDuplicateUserMessagesFor2Way();
