// Intake of WAP push datagrams that reach the inbound workers at port 2948 on a connection
// that receives MMS: an m-notification-ind becomes an inbound MMS queue entry (".Q"), an MMS
// delivery or read report is routed back to the VASP or e-mail sender it answers.
//
// Subtle: malformed push data is not an error here; it is handed on to the 2-way commands
// like any other message, so nothing a peer sends can make the message retry forever.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/records/sms_message_record.h"
#include "gateway/messaging/inbound/workers/wap_push_hook.h"

// Largest push datagram taken from the hex "Data=" (octets).
constexpr size_t kWapPushMaxOctets = 8192;

// Takes in one WAP push datagram whose hex octets are message.Data. message.ModemName is the
// receiving connection (may be empty), message.PhoneNumber its recipient number (may be
// empty). Debug lines go under "ThreadProcessInboundSMS". Safe to call from any worker; main
// sets it as the inbound workers' WapPushHandler.
WapPushOutcome ProcessWAPPushMessage(const SmsMessageRecord& message);

// For an MMS PDU that answers or reports on a message an e-mail sender sent through the
// gateway: true with the e-mail address, its subject, message identifier and references
// (all emptied first). The address is the To field of an m-delivery-ind, else the From field.
bool CheckSMSEMailLookup(const SmsMessageRecord& message, const uint8_t* pdu, size_t length,
                         std::string* email, std::string* subject, std::string* messageId,
                         std::string* references);

// A route of a received MMS checked: "localuser:<name>" becomes name@domain when that user
// may receive, else nothing; a VASP name stays only when its VASPOUT/<name>/VASP.INI holds a
// [VASP] "Protocol" (else the debug line "Missing protocol ..." under tag). Empty: no route.
std::string CheckInboundMMSRoute(std::string route, const char* tag);

// Replaces the value of the PDU's Message-ID field (0x8B) by localId; what follows moves.
// False, PDU unchanged, when the field is absent or the PDU would grow beyond capacity.
bool ReplaceMMSMessageId(std::vector<uint8_t>* pdu, const std::string& localId, size_t capacity);
