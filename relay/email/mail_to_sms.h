// E-mail to SMS: the text of a mail (template, quoted reply text removed) sent as GSM or
// UCS-2 messages, segmented up to [ORLIX] SMSPerEMail, written as gateway message files into
// tollans' queue; SMS recipients may get the mail as MMS instead; reply tracking allocates the
// SMS sender from a pool and records it in the SQL bridge's tracking store.
#pragma once
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>
#include "relay/email/mail_to_mms.h"

// Folding modes of FilterQuotedEMailText.
enum class QuoteFilterMode { Mms = 0, Sms = 1 };

// Removes quoted reply text (attribution lines, "Original Message" separators, '>' lines) and
// folds white space per mode. Changes text in place; true when anything changed.
bool FilterQuotedEMailText(std::string* text, QuoteFilterMode mode);

// Facts the SMS step reads from the conversion's header file and part files.
struct MailSmsFacts {
  std::string fromName;      // at most 99
  std::string fromAddress;   // at most 99
  std::string subject;       // at most 99
  std::string text;          // all text/plain parts joined, UTF-8, at most 4,095 bytes
};

// Reads the facts from the header file text; part paths on part lines are relative to
// decodeFolder.
MailSmsFacts ReadMailSmsFacts(std::string_view headerText, const std::string& decodeFolder);

// The SMS step for mail.recipients.sms. mmsWanted: the first part pass found a non-text part
// (with SMSEMailUseMMS the recipients get an MMS). Recipients moved to MMS go into
// mail.recipients.delivery as "BCC: <number>/TYPE=PLMN"; then true is returned and the caller
// rewrites the subject (RewriteMmsSubjectForSms).
bool SendMailAsSMS(InboundMail& mail, const MailSmsFacts& facts, bool mmsWanted);

// Rewrites the subject lines of headerText from SMSEMailTemplate (disabled lines start
// "XXXXXXX").
void RewriteMmsSubjectForSms(std::string* headerText);

// Sender allocation and recording in the tracking store. sender in: preset or empty; out.
void SMSEMailTrackSender(std::string* sender, std::string_view phone, std::string_view email,
                         std::string_view subject, std::string_view messageId, std::string_view references);

// The tracking store the allocation asks; null functions mean "not bound". The default binds
// VELDRA's sqlSMSEMailTrackGet / sqlSMSEMailTrackAdd when the bridge is loaded.
struct SmsTrackStore {
  // true when the pair is recorded; gives the e-mail address and when it was recorded.
  bool (*get)(std::string_view sender, std::string_view phone, std::string* email, std::time_t* when) = nullptr;
  void (*add)(std::string_view sender, std::string_view phone, std::string_view email, std::string_view subject,
              std::string_view messageId, std::string_view references) = nullptr;
};
void SetSmsTrackStore(const SmsTrackStore& store);

// ---- The pieces of one recipient's SMS, before they are written ----------------------------
struct SmsSizing {
  unsigned textLength = 160;    // [TOLLAN] MaxSMSSegmentLengthText (below 40: 160)
  unsigned binaryLength = 140;  // [TOLLAN] MaxSMSSegmentLengthBinary (below 40: 140)
  bool ref16 = false;           // ConcatRef16Bit
  bool longAsIs = false;        // SendLongMessagesAsIs
};
struct SmsPiece {
  std::string udh;     // hex, segments only
  std::string data;    // the "Data=" value
  bool ucs2 = false;   // dcs=08
  bool binary = false;
  std::string utf8;    // the piece's text for the user log
};
struct SmsPlan {
  bool ucs2 = false;
  unsigned length = 0;    // septets or 16-bit units (after the cut)
  unsigned needed = 0;    // messages the whole text needs
  bool capped = false;    // needed exceeded SMSPerEMail
  std::vector<SmsPiece> pieces;
};
// perEmail: SMSPerEMail (0 counts as 1); reference: the concatenation reference.
SmsPlan PlanMailSms(std::string_view utf8Text, const SmsSizing& sizing, unsigned perEmail, unsigned reference);

// The gateway message file of one piece ("[SMS]" and its key lines, CR LF each).
std::string GatewaySmsFileText(const SmsPiece& piece, std::string_view sender, std::string_view mailSender,
                               std::string_view phone, std::string_view submitUser, bool receipt);

// The SMS text of a mail: template tokens filled (bounded to 4,095 characters), "\r" and
// "\n" of the template turned into line breaks, Greek look-alikes translated.
std::string BuildMailSmsText(std::string_view templ, const MailSmsFacts& facts);
