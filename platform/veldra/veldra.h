// VELDRA, the SQL bridge: the entry points of libveldra.so that both programs bind by name
// (foundation/settings/modules/library_binding.cpp), with the sizes of the buffers they fill.
//
// Every store is an SQLite database under the data folder; every call is safe from any
// thread of either program at once. A call with a null or over-long argument, or whose
// database is locked past the busy timeout or damaged, returns failure (0, or -1 where a
// number is the answer) and never waits longer than that time-out. Over-long means that the
// text, with its zero, does not fit the size named for it here.
//
// Subtle: output buffers carry no size, so each output has a size fixed here that every
// caller's buffer holds; a value is refused when it is stored if it could not come back whole.
#pragma once

#include <cstdint>

// The relay's user record (kOrlixUserRecordSize and its fields).
#include "platform/quillon/relay_user_store.h"

// Texts of the message-identifier and MMS identifier stores, in and out (with the zero);
// the same as QUILLON's kMessageIdFieldSize, since both run over the same files.
constexpr unsigned kVeldraFieldSize = 256;
// Keys that are never given back (accounts, fingerprints, mail keys), with the zero.
constexpr unsigned kVeldraKeySize = 1024;
// E-mail tracking: address, subject and mail message id; references (up to 4,095 characters).
constexpr unsigned kVeldraEMailFieldSize = 1024;
constexpr unsigned kVeldraReferencesSize = 4096;
// Short links: the id (the relay makes eight characters) and the path it stands for.
constexpr unsigned kVeldraShortIdSize = 64;
constexpr unsigned kVeldraLongPathSize = 1024;

extern "C" {

// ---- Message-identifier store: QUILLON's SMSCMessageIdAdd/SMSCMessageIdGet2 over the same
// dated files (<tracking>/<connection>/YYYYMMDD.DB); keys compared exactly, a second add of a
// key replaces the first. Values are texts of kVeldraFieldSize; added (may be null) receives
// the time of the add in 100 ns units since 1601. An add the store cannot take now (its
// server lost, its file locked) is kept, found by Get at once, and written later (the
// bridge's "KEPTSQLIDS.DAT" in the private folder beyond 50,000 kept): it answers 1 too.
int sqlSMSCMessageIdAdd(const char* connection, const char* key, const char* localId,
                        const char* account, const char* sender, const char* recipient);
int sqlSMSCMessageIdGet2(const char* connection, const char* key, char* localId, char* account,
                         char* sender, char* recipient, uint64_t* added);
// As Get2, but only today's database is searched (never opens older files).
int sqlSMSCMessageIdGetQuick(const char* connection, const char* key, char* localId,
                             char* account, char* sender, char* recipient, uint64_t* added);
// Between Begin and End the connection's adds, from any thread of this process, are kept and
// written at End in one transaction (and every 1,000 adds); Get and GetQuick find them at
// once. What the store cannot take is kept as for a single add.
int sqlSMSCMessageIdAddBegin(const char* connection);
int sqlSMSCMessageIdAddEnd(const char* connection);
// Writes what a batch of the named store holds and every kept add, and closes the store's
// idle connections.
void sqlSMSCMessageIdYield(const char* connection);
// At shutdown: writes every open batch and the kept adds (what is still kept goes to the
// private folder's file, written after the next start) and closes every connection.
void sqlSMSCMessageIdCloseAll(void);

// ---- Non-zero when SQLite's integrity check of the database at path passes. A damaged,
// truncated or non-database file, or a missing one, is 0; a database that stays locked past
// the busy timeout counts as sound (it is not known to be damaged). Never creates the file.
int sqlTestDatabaseOK(const char* path);

// ---- Segment references of the SMPP server (<tracking>/SARID.DB): a group (account
// ignoring case, recipient, the client's reference and count) -> the gateway's own reference,
// for a day. Get answers non-zero with *newReference when the group is known and has not yet
// had a segment of this number; a number seen already means the client reused its reference
// for a new message, so Get answers 0 and the caller's Add starts the new group.
int sqlSARIDGet(const char* account, const char* recipient, unsigned reference, unsigned count,
                unsigned number, unsigned* newReference);
int sqlSARIDAdd(const char* account, const char* recipient, unsigned reference, unsigned count,
                unsigned number, unsigned newReference);

// ---- Identifiers of messages polled from HTTP SMS centres (<tracking>/HTTPSMSIN.DB), per
// connection (ignoring case), identifiers exact, kept 7 days from their last add. received
// (may be null) gets the time of the last add.
int sqlHttpSmsInGet(const char* connection, const char* id, uint64_t* received);
int sqlHttpSmsInAdd(const char* connection, const char* id);

// ---- E-mail reply tracking (<tracking>/EMAILTRACK.DB): (sender number, phone number) -> the
// mail it was last given to, kept as long as the tracking folder keeps its data
// ("SMPPDataRetainDays"). Add refuses address, subject or message id of kVeldraEMailFieldSize
// characters or more and references of kVeldraReferencesSize or more; subject, message id and
// references may be null (empty). Get fills each non-null output (references of
// kVeldraReferencesSize, the others of kVeldraEMailFieldSize) and, when recorded is not null,
// the local time of the add there as a 16-byte LocalTime (platform/clock/clock.h).
int sqlSMSEMailTrackAdd(const char* senderNumber, const char* phoneNumber, const char* email,
                        const char* subject, const char* messageId, const char* references);
int sqlSMSEMailTrackGet(const char* senderNumber, const char* phoneNumber, char* email,
                        char* subject, char* messageId, char* references, void* recorded);

// ---- MMS identifiers, kept as the message-identifier stores "MMSRoute-Local" and
// "MMSRoute-Remote" (so sqlSMSCMessageIdYield with those names yields them). Local: a message
// submitted here -> its sender and, for a VASP submission, the VASP (route may be null).
// Remote: a peer's identifier -> ours; Get replaces the identifier in place, so its buffer
// holds kVeldraFieldSize bytes.
int sqlMMSLocalIDAdd(const char* messageId, const char* sender, const char* route);
int sqlMMSLocalIDGet(const char* messageId, char* sender, char* route);
int sqlMMSRemoteIDAdd(const char* remoteId, const char* localId);
int sqlMMSRemoteIDGet(char* messageId);
// MM1 submissions already taken (<tracking>/MMSSENDTRANS.DB): (account ignoring case,
// fingerprint) -> the Message-ID answered, kept one day.
int sqlMMSSendTransIDAdd(const char* account, const char* fingerprint, const char* messageId);
int sqlMMSSendTransIDGet(const char* account, const char* fingerprint, char* messageId);

// ---- Short links (<relay data>/URL.DB): id (exact) -> the path it stands for. Add refuses an
// id that exists. Get fills longPath (kVeldraLongPathSize; may be the id's own buffer, or
// null to ask only whether the id exists). CleanUp removes links older than the relay's
// [ORLIX] "DataRetainDays" (15 when empty or 0).
int sqlShortURLAdd(const char* id, const char* longPath);
int sqlShortURLGet(const char* id, char* longPath);
void sqlShortURLCleanUp(void);

// ---- Mail downloaded from mailboxes (<tracking>/EMAILDUP.DB): non-zero when the key was
// seen in the last 7 days; the key is recorded (again) in every case.
int sqlCheckEMailDuplicate(const char* key);

// ---- The relay's users (ORLIXUsers.DB in [ORLIX] "ORLIXUsersDir", else the data folder):
// records of kOrlixUserRecordSize bytes in ascending phone number order (letter case
// ignored). A handle of OpenUserDB lists the records by 0-based index and belongs to one
// thread at a time. AddUser and AddOrModifyUser both add the record or replace the one of its
// phone number. FindUserRecordNumber gives the index of a phone number, -1 when absent;
// FindAlias writes the owner's phone number (kOrlixPhoneNumberSize bytes). With the cache
// enabled the records are kept in memory and read again whenever the database changed.
void* sqlORLIXOpenUserDB(void);
int sqlORLIXGetUserRecord(void* handle, unsigned index, unsigned char* record);
void sqlORLIXCloseUserDB(void* handle);
int sqlORLIXGetUserCount(void);
int sqlORLIXFindUserRecord(const char* phoneNumber, unsigned char* record);
int sqlORLIXFindUserRecordNumber(const char* phoneNumber);
int sqlORLIXFindAlias(const char* alias, char* phoneNumber);
int sqlORLIXAddUser(const unsigned char* record);
int sqlORLIXAddOrModifyUser(const unsigned char* record);
int sqlORLIXDeleteUser(const char* phoneNumber);
// Nothing older exists to convert: answers success.
int sqlORLIXMigrateUserDB(void);
void sqlORLIXEnableCachedUserDB(int enable);
// Closes the user store's idle connections; with the cache on, reads the records again now
// when the database changed.
void sqlORLIXYieldUserDB(void);

}  // extern "C"
