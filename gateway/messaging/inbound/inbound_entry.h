// The one door through which every received message and status report enters the messaging
// core: ProcessInboundSMS decides whether it goes to a local user, out again over another
// route, or to the inbound queue, writes its message file, wakes the thread that serves it
// and counts it. Also the e-mail look-up for replies to mails sent through the gateway.
//
// Subtle: the call returns false only when the message could not be stored; the link must
// then refuse the message to its peer (error status) so that it is sent again, never
// acknowledge it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/pondrel/message_flags.h"

// Longest option value taken from the extra parameters, and longest SMPP option list.
constexpr size_t kInboundOptionValueMax = 99;
constexpr size_t kInboundSmppOptionsMax = 499;
// Longest "Data=" value written.
constexpr size_t kInboundDataMax = 8191;

// Stores one received message or status report.
//   connectionName   the receiving connection (section name before encoding); null or "" for
//                    sources without one
//   sender           rewritten by the connection's "InSenderPrefixConvert"
//   recipient        rewritten by the connection's "InRecipPrefixConvert"
//   udh              hex user data header, may be null
//   data             the text, or hex for a binary message
//   msgFlags         kSmsFlag* bits: receipt requests, or a status report and its state
//   extraParameters  the link's "name=value;..." options; overwritten with "SMSCMsgId=" and
//                    the queue file's base name when the message is re-routed
//   smppOptions      a ready SMPP option list; null: built from the extra parameters
//   serviceType      null: taken from the "ServiceType=" option
//   scts             the SMS centre time stamp, may be null
// Returns true when the message was stored (or dropped by the accounting pre-authorisation),
// false when it could not be stored. Safe to call from any thread.
bool ProcessInboundSMS(const char* connectionName, std::string& sender, std::string& recipient,
                       const char* udh, const char* data, uint8_t pid, uint8_t dcs,
                       unsigned msgFlags, bool binary, const char* receiptMessageId,
                       std::string& extraParameters, const char* smppOptions,
                       const char* serviceType, const char* scts);

// Finds the e-mail address that a reply from phoneNumber belongs to, when the SQL bridge
// tracks mails sent through the gateway's tracked sender number ([ORLIX]
// "SMSEMailTrackSender"). The four outputs are emptied first; true with the address set.
bool SMSEMailLookupEMail(const char* trackedNumber, const char* phoneNumber, std::string* email,
                         std::string* subject, std::string* messageId, std::string* references);
