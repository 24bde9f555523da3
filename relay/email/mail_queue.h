// The relay's mail queue files: the three folders (mail to send, mail to process, MM4
// acknowledgements to send), the envelope lines at the top of each file, the companion INI
// file with the per-message retry state, and the gateway message files the relay queues for
// the gateway (SMS to phones, an SMS account's received messages and mailbox).
//
// Subtle: the envelope lines ("X-ORLIX...") steer what the relay does with a file, so they
// count only in the leading block that our own writers put before every other header line;
// the same names further down are ordinary header text of the sender. Received mail must
// never carry one into our files unrenamed (RenameEnvelopeHeaders), and no envelope line
// leaves the machine (the senders strip them: a "X-ORLIXSMTP-RCPT-TO:" line would disclose
// Bcc recipients and the route line carries a password).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "relay/vasp/mem_ini.h"

// ---- Folders ---------------------------------------------------------------------------------
inline constexpr char kMailOutFolder[] = "ORLIXOUT";   // mail to send over SMTP
inline constexpr char kMailInFolder[] = "ORLIXIN";     // mail for the relay to process
inline constexpr char kMailAckFolder[] = "ORLIXACK";   // MM4 acknowledgements to send

// <program data>/<folder>/ (not created).
std::string MailQueueFolder(std::string_view folder);

// ---- Envelope lines --------------------------------------------------------------------------
// Every name with its colon; the value follows after one blank.
inline constexpr char kEnvSmtpRcptTo[] = "X-ORLIXSMTP-RCPT-TO:";        // ORLIXOUT: RCPT TO address
inline constexpr char kEnvRcptTo[] = "X-ORLIX-RCPT-TO:";                // ORLIXIN: recipient (may carry "SMS:")
inline constexpr char kEnvAuthUser[] = "X-ORLIX-Auth-User:";            // ORLIXIN: submitting account
inline constexpr char kEnvSenderOverride[] = "X-ORLIX-Sender-Override:";// ORLIXIN: sender to use instead
inline constexpr char kEnvReceivedFrom[] = "X-ORLIX-Received-From:";    // ORLIXIN: SMTP client address
inline constexpr char kEnvMailFrom[] = "X-ORLIX-ENV-MAIL-FROM:";        // ORLIXIN: envelope sender
inline constexpr char kEnvMm4RouteInfo[] = "X-ORLIX-MM4-Route-Info:";   // host,server[,user,password]
inline constexpr char kEnvPrefix[] = "X-ORLIX";                         // any envelope line
inline constexpr const char* kEnvelopeLineNames[] = {kEnvSmtpRcptTo,      kEnvRcptTo,      kEnvAuthUser,
                                                     kEnvSenderOverride, kEnvReceivedFrom, kEnvMailFrom,
                                                     kEnvMm4RouteInfo};
// The account of messages the relay generates itself ("X-ORLIX-Auth-User:").
inline constexpr char kLocalSystemUser[] = "localsystem";

// "name: value" CR LF with the value's control bytes removed (a line break in a value would
// add a line of the sender's choosing).
std::string EnvelopeLine(std::string_view name, std::string_view value);

// True when line begins with name (case ignored).
bool HeaderNameIs(std::string_view line, std::string_view name);
// The value after name and any blanks/tabs, trailing blanks kept; empty when the line is not
// that header.
std::string_view HeaderValueOf(std::string_view line, std::string_view name);
// True for a line that begins with "X-ORLIX" (case ignored).
bool IsEnvelopeLine(std::string_view line);

// Received header text (a mail from outside, a downloaded mail): every header line that
// begins with "X-ORLIX" gets "X-Received-" put before its name, so no outsider can steer the
// relay; header lines only, the body stays byte for byte. Returns the changed text.
std::string RenameEnvelopeHeaders(std::string_view message);

// ---- Reading a queue file ----------------------------------------------------------------------
// The header block: CRLF (or LF) lines up to the first line that is empty or holds only
// blanks and tabs, without line ends. bodyOffset (may be null) gets the offset just after that
// empty line (the text's size when there is none).
std::vector<std::string> ReadHeaderBlock(std::string_view text, size_t* bodyOffset = nullptr);
// The leading envelope block: the lines from the top while each is an envelope line.
std::vector<std::string> ReadEnvelopeBlock(std::string_view text);
// The values of every envelope line called name in the leading block, trailing blanks cut.
std::vector<std::string> EnvelopeValues(std::string_view text, std::string_view name);

// The text with every line of the header block that begins with one of the envelope names
// (kEnvPrefix: all of them) left out; the body byte for byte. What goes on the wire.
std::string StripEnvelopeLines(std::string_view text);

// "X-ORLIX-MM4-Route-Info:" value: the comma-separated fields after the first comma (blanks
// after each comma skipped, each at most 99 characters).
struct Mm4Route {
  std::string server;  // host or host:port; empty: no route
  std::string user;
  std::string password;
};
Mm4Route ParseMm4RouteInfo(std::string_view value);

// ---- Writing a queue file ----------------------------------------------------------------------
// Writes text as a new uniquely named ".RFC" file in <program data>/<folder>/ (created when
// missing): written under a temporary name and published complete. mode is the file's
// permission (0600 for ORLIXACK: it carries route credentials). True with *path (may be
// null) the final name.
bool WriteMailQueueFile(std::string_view folder, std::string_view text, std::string* path = nullptr,
                        unsigned mode = 0644);

// ---- Claims and scans --------------------------------------------------------------------------
// The .RFC names in <program data>/<folder>/ (case ignored), sorted; empty when none.
std::vector<std::string> ListMailQueueFiles(std::string_view folder);
// Claims the file (exclusive flock through ClaimFile): kInUse while its writer or another
// worker holds it.
FileStatus ClaimMailQueueFile(const std::string& path, SharedFile* out);
// Deletes every .INI of the folder whose .RFC is gone (names compared without case).
void DeleteOrphanCompanionFiles(std::string_view folder);

// ---- Companion INI -----------------------------------------------------------------------------
// The path with the text after the last '.' of the file name replaced by "INI" (".INI"
// appended when the name has none).
std::string CompanionIniPath(std::string_view rfcPath);

inline constexpr char kIniRecipients[] = "Recipients";
inline constexpr char kIniRouting[] = "Routing";
inline constexpr char kIniRetryCount[] = "RetryCount";
inline constexpr char kIniLastRetryTime[] = "LastRetryTime";
inline constexpr char kIniFirstAttemptTime[] = "FirstAttemptTime";
// "Recip%u", numbered from 1.
std::string RecipientKey(unsigned number);

// The retry gate of a queued message from its [Routing] values (as read; empty = missing).
struct MailRetryGate {
  unsigned retryCount = 0;
  bool due = true;     // false: wait for LastRetryTime + min(count, 15) minutes
  bool giveUp = false; // count > 10 and FirstAttemptTime (after 2000) + 120 minutes passed
};
MailRetryGate CheckMailRetry(std::string_view retryCount, std::string_view lastRetryTime,
                             std::string_view firstAttemptTime);
// The same, read from an INI text.
MailRetryGate CheckMailRetry(const std::string& iniText);
// Records a failed pass in the INI text: RetryCount + 1, LastRetryTime now, FirstAttemptTime
// now when empty (times as "%04d%02d%02d%02d%02d%02d", local, clock seam).
void RecordFailedMailPass(MemIniText* ini);
// The INI text of path, or empty when there is none.
std::string ReadCompanionIni(const std::string& iniPath);

// ---- Gateway message files ---------------------------------------------------------------------
// One SMS (or one segment) the relay hands to the gateway. Empty texts are left out.
struct GatewaySms {
  std::string sender;        // "Sender" (optional)
  std::string submittedBy;   // "SubmittedBy"
  std::string submitUser;    // "SubmitUser": an SMS account, or "localsystem-orlix"
  std::string phoneNumber;   // "PhoneNumber"
  std::string udhHex;        // "UDH" (segments only)
  std::string data;          // "Data": UTF-8 text (binary false) or hexadecimal (binary true)
  bool binary = false;       // "Binary"
  uint8_t dcs = 0;           // "dcs": 0 GSM, 08 UCS-2
  bool receiptRequested = false;  // "ReceiptRequested=Yes"
};
// The "[SMS]" text with the keys in the order above ("pid=0" included).
std::string GatewaySmsText(const GatewaySms& sms);
// A single message: a new "%08X.req" file in folder (absolute, ending in "/"; created when
// missing), published complete. True with *path (may be null) its name.
bool WriteGatewaySmsFile(const std::string& folder, const GatewaySms& sms, std::string* path = nullptr);
// A segment: folder + "SAR-<phone>-<reference hex>-<count>-<number>.req" with ? * : / \ |
// in the phone number turned into '!'. Replaces a file of the same name.
bool WriteGatewaySegmentFile(const std::string& folder, const GatewaySms& sms, unsigned reference,
                             unsigned count, unsigned number, std::string* path = nullptr);
// The folder of the gateway's outbound queue for the relay's SMS (empty when unusable).
std::string GatewayQueueFolder();
// An SMS account's received-messages folder (Q) and mailbox (MMSQ); empty for an unusable
// account name.
std::string SmsUserQueueFolder(std::string_view account);
std::string SmsUserMailboxFolder(std::string_view account);
// Stores a mail in an SMS account's mailbox as a new "%08X.RFC" file (created complete).
bool WriteSmsUserMailboxFile(std::string_view account, std::string_view text, std::string* path = nullptr);
