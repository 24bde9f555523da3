// Where the spool folders are: the outbound queue (with its schedule, route, account and
// overflow sub-folders), the bulk queue, the inbound and MMS folders, the relay's data
// folder and the per-account folders. Both programs use the same getters.
//
// Subtle: account names and sub-folder names come from outside (web, SMPP, settings), so a
// name that could lead out of its folder ("", ".", "..", a separator or a control byte) gives
// no folder at all: the getter returns false with an empty out buffer, and the caller's file
// creation then fails and is logged. Account folders use the name folded to ASCII lower case.
#pragma once

#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"

// Every getter fills `out` (at least kQuillonPathSize bytes) with an absolute folder ending
// with "/" and returns true; it returns false with `out` empty when no folder can be given
// (an unusable name, or a path that would not fit in kQuillonPathSize bytes). Settings are
// read with a 260-character limit; an empty value counts as unset; "\" in a value becomes
// "/"; a relative value is taken under the program data folder.

// The folder for a new outbound message file: [TOLLAN] "QDir" (default <program data>/Q/),
// then DELAYQ/YYYYMMDD/HHMM/ for a schedule in the future (created; on failure the message
// is treated as not scheduled), then one sub-folder made of "RT_-_<route>_-_" (with
// "UseRouteQueues", not for "localuser:..." or "~~invalid~~"), the sub-folder name and
// "###%04X" (sequence / "MaxQDirEntries") once the sequence reaches the limit, with ":" "/"
// "\" turned into "-". route and subFolder may be null or empty; schedule may be null.
// Returns false when the sub-folder name is then ".", ".." or holds a control byte.
// The folder is not created here; the file writer creates it.
bool GetOutboundQueueDirectory(char* out, const char* route, const char* subFolder,
                               unsigned sequence, const LocalTime* schedule);

// [TOLLAN] "BulkQDir", default <program data>/BULKQ/ (the default folder is created).
bool GetBulkQueueDirectory(char* out);
// [TOLLAN] "SmsInDir", default <program data>/SMS-IN/.
bool GetSMSInDirectory(char* out);
// The sibling of the inbound folder with "A" appended to its name (SMS-INA/ by default).
bool GetSMSInArchiveDirectory(char* out);
// The inbound folder, or while the inbound backlog is above "MaxQDirEntries" and
// "EnableBulkSmsIn" is on, a rolling "%08X/" sub-folder of it.
bool GetBulkSMSInDirectory(char* out);
// The inbound folder + today's "YYYYMMDD" (+ "%02u" once a day has handed out more than
// "MaxQDirEntries" folders) + "/"; created. Meant for the inbound queue thread.
bool GetDatedSMSInDirectory(char* out);
// [TOLLAN] "MMSDir", default <program data>/MMS-IN/ (the default folder is created).
bool GetMMSInDirectory(char* out);
// The inbound MMS queue folder: <private data>/MMSINQ/ (created), with a connection name
// (not null, not empty) its sub-folder named after the connection with ":" "/" "\" "*" "?"
// turned into "-" (created; the plain MMSINQ/ folder when it cannot be made). A connection
// name that is ".", ".." or holds a control byte gives no folder (false, `out` empty).
bool GetMMSInQDir(char* out, const char* connectionName);
// The MMS-IN folder, and while the relay's [ORLIX] "EnableBulkMmsIn" is on a rolling "%08X/"
// sub-folder of it (created) that takes "MaxQDirEntries" messages before the next.
bool GetMMSInBulkDirectory(char* out);
// [ORLIX] "MmsSmsDataDir" (not created), else <program data>/MMSSMS/ (created): the store of
// messages delivered to phones as SMS web links.
bool GetMmsSmsDataDirectory(char* out);
// [ORLIX] "DataDir" of ORLIX.INI, default <program data>/ORLIXDATA/ (default created).
bool GetORLIXDataDirectory(char* out);
// The relay's VASP queue: [ORLIX] "VASPQDir" of ORLIX.INI, else <program data>/VASPQ/;
// created when missing; never fails.
void LocateVASPQDirectory(char* out);
// [TOLLAN] "UsersDir", default <program data>/USERS/; with a user (not null) the user's
// folder below it. Pass null for the users folder itself; an empty name is refused.
bool GetUsersDirectory(char* out, const char* user = nullptr);
// [TOLLAN] "UsersQDir" + user + "/" when set, else the user's folder; then "Q/".
bool GetUserQueueDirectory(char* out, const char* user);
// The user's MMS mailbox, where the relay stores received MMS and e-mail as ".RFC" files: the
// user's folder (GetUsersDirectory) + "MMSQ/". Not created.
bool GetUserMMSQDirectory(char* out, const char* user);
// GetUserQueueDirectory plus a rolling "%08X/" sub-folder while "EnableBulkSmsIn" is on.
bool GetBulkUserQueueDirectory(char* out, const char* user);
// [TOLLAN] "UsersLogDir" + user + "/" when set, else the user's folder.
bool GetUserLogDirectory(char* out, const char* user);
// [TOLLAN] "PHPDir", default <program data>/PHP/.
bool GetPHPDirectory(char* out);

// Source of the inbound backlog that decides when GetBulkSMSInDirectory rolls: waiting
// inbound messages plus waiting receipts (SMSINQSIZE + SMSRCPTQSIZE). The statistics
// register theirs at start; until then (null) the backlog counts as 0 and the plain inbound
// folder is used.
using InboundQueueSizeFunction = unsigned (*)();
void SetInboundQueueSizeFunction(InboundQueueSizeFunction function);

// Forgets the rolling and dated folder states (tests).
void ResetSpoolDirectoryStateForTest();
