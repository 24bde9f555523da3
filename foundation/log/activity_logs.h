// The daily activity logs: SMSOUT, SMSIN and SMSWEB in the log folder and the per-account
// "SMS-<date>.LOG" in each account's log folder. One event per CRLF line:
// "<date> <time>,<fixed fields>[,<detail>;<detail>...]".
//
// Subtle: every field and detail comes from peers or requests, so CR and LF inside them are
// written as the two characters "\r" and "\n" and every other control byte (below 0x20, and
// 0x7F) as a blank; a value can never start a line of its own.
// Text pointers may be null, which counts as empty ("not present" for details).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// GSM 03.38 data coding tests.
bool IsDCSDefaultAlphabet(unsigned dcs);
bool IsDCSUnicode(unsigned dcs);

// Outbound log: four caller fields (message id, submitted by, recipient, status text),
// then SubmitUser, SMSCRouteName, Sender, SMSCMsgId and the message details.
// Nothing when "DisableOutLog" is on. Always returns 0.
int WriteSMSOutLog(const char* messageId, const char* submittedBy, const char* recipient,
                   const char* status, bool binary, unsigned pid, unsigned dcs,
                   const char* udh, const char* content, const char* submitUser,
                   const char* smscMsgId, const char* sender, const char* routeName);

// Inbound log: sender and connection name, then the message details, SMSCRouteName (the
// connection section's "RouteName"), Recip, SMSCReceiptMsgId and SMSCReceiptMsgIdOrig.
// Nothing when "DisableInLog" is on. Always returns 0.
int WriteSMSInLog(const char* sender, const char* connectionName, const char* recipient,
                  bool binary, unsigned pid, unsigned dcs, const char* udh,
                  const char* content, const char* receiptMsgId,
                  const char* receiptMsgIdOrig);

// Web log: four caller fields (submitter address, account, file base name, "Binary" or
// "Text"), then Recip, Sender and the message details. Nothing when "DisableWebLog" is on.
// Always returns 0.
int WriteSMSWebLog(const char* field1, const char* field2, const char* field3,
                   const char* field4, const char* recipient, bool binary, unsigned pid,
                   unsigned dcs, const char* udh, const char* content, const char* sender);

// Per-account log: account, event, recipient and three caller fields, then Sender, PID,
// DCS, UDH, Data/Text and Binary=1. Nothing when "DisableUserLog" is on, the account is
// empty or "localsystem" in any case. Always returns 0.
int WriteUserSMSLog(const char* account, const char* event, const char* recipient,
                    const char* field1, const char* field2, const char* field3, bool binary,
                    unsigned pid, unsigned dcs, const char* udh, const char* content,
                    const char* sender);

// The relay's daily log ORLIX-<date>.LOG in the relay's log folder: "<date> <time>,event,
// message id,sender,recipient,field5,field6" (the fields the caller's), cut at 1,024
// characters, then ",size" when size is not 0. Each line is also echoed on standard output
// while the echo flag (set until OpenActivityLog says otherwise) is on.
void WriteActivityLogEntry(const char* event, const char* messageId, const char* sender, const char* recipient,
                           const char* field5, const char* field6, unsigned size);
// Opens today's relay log now and sets the echo flag (main, after its threads started).
void OpenActivityLog(bool echo);
// True when standard output is a terminal (looked at once). The lines meant for a console (the
// relay's activity echo, the gateway's copy of its activity lines under "Debug", a push's
// parameters) go there only then: under a service manager standard output is a journal, and
// carries only the program's start, stop and errors.
bool ConsoleIsTerminal();
void CloseActivityLog();
// The recipient as the relay's log shows it: blanks, a leading "TO:", "CC:" or "BCC:" (any
// case) and everything from "/TYPE=" on removed, at most 249 characters.
std::string CleanActivityRecipient(std::string_view recipient);

// Opens today's outbound log (main, at start).
void OpenSMSOutLog();

// While one lives on a thread, the activity-log lines that thread writes are gathered and
// appended when it ends (or once 64 KiB are waiting for one file), one write per file: a
// request that queues many messages writes their lines together instead of taking the log
// locks once per line. Lines keep their order within each file; an inner batch on the same
// thread joins the outer one.
class ActivityLogBatch {
 public:
  ActivityLogBatch();
  ~ActivityLogBatch();
  ActivityLogBatch(const ActivityLogBatch&) = delete;
  ActivityLogBatch& operator=(const ActivityLogBatch&) = delete;

 private:
  bool owner_ = false;
};

// Close the files (main, at shutdown).
void CloseSMSOutLog();
void CloseSMSInLog();
void CloseSMSWebLog();
void CloseUserSMSLog();
