// MM1 requests on the relay's web port: the client's version, the addressing of the request
// URL (interface prefix, credentials, arguments), the answer PDU, the internal account's
// loop-back form and the dispatch on the PDU's message type.
//
// Subtle: credentials come from the URL or an Authorization header and are cut to their
// fields (500 and 100 characters); they reach the debug log only masked.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http/wire/body_memory.h"
#include "relay/web/mm1_codec.h"
#include "relay/web/relay_connection.h"

// One MM1 request being handled.
//
// Subtle: until its sender is known the PDU is only looked into (Mm1FindHeaderField), never
// copied or read into records, so what a stranger posts costs no memory beyond its body;
// the header fields are read once the sender is known (ReadMm1HeaderFields), within a cap
// and charged to the client's share of the body memory.
struct Mm1Request {
  RelayRequest* http = nullptr;
  uint8_t clientVersion = 0x92;  // 0x90..0x93
  uint8_t messageType = 0;
  Mm1Addressing addressing;
  // The PDU: the request's body, or the PDU made in its place (a forward becomes a send).
  std::span<unsigned char> pdu;
  std::vector<unsigned char> madePdu;
  // Declared before the records it pays for, so it is given back after they are freed.
  DecodedMemory decoded{""};
  std::vector<Mm1PduField> fields;  // the PDU's header fields, once read
};

// Why the header fields of a PDU were not read.
enum class Mm1FieldsRead {
  kRead,
  kTooMany,   // more than MM1MaxHeaderFields, or more than the body memory could ever hold
  kNoMemory,  // the client's share of the body memory cannot hold them now
};
// Reads the PDU's header fields into mm1.fields (replacing what was read before), charged to
// the client's share of the body memory; limited: at most [ORLIX] "MM1MaxHeaderFields".
Mm1FieldsRead ReadMm1HeaderFields(Mm1Request& mm1, bool limited);
// The answer to a PDU whose fields were not read: an EAIF provider's status line, else the
// answer PDU with Error-permanent-message-format-corrupt (too many) or Error-transient-failure
// (no memory now), by the client's version, and a response text.
void RefuseMm1HeaderFields(Mm1Request& mm1, Mm1FieldsRead why, uint8_t answerType, bool eaifProvider);

// The addressing of the request (its path and Authorization header). A relay user whose
// whole name holds '-' decides the "name-password" split, so isUser is asked for that name.
Mm1Addressing ParseMm1Addressing(const RelayRequest& request, bool (*isUser)(const std::string& name) = nullptr);

// The argument's value ("Name=" compared without case); empty when absent.
std::string Mm1Argument(const Mm1Addressing& addressing, std::string_view name, size_t maxChars);

// True for the internal account of the gateway's loop-back request: account "localsystem"
// and the LocalSystemPassword (both without case) from a local peer.
bool IsRelayLoopbackRequest(const Mm1Addressing& addressing, std::string_view peer);

// The PDU under "%s 200 OK" with the connection line, content type and length; extraHeaders
// (whole lines) go after the length.
bool SendMm1AnswerPdu(RelayRequest& request, const std::vector<unsigned char>& pdu, std::string_view extraHeaders = {});
// The answer PDU with a status for this request's answer type.
bool SendMm1Status(Mm1Request& mm1, uint8_t answerType, uint8_t status, uint8_t textCode = 0, std::string_view text = {});

// An EAIF provider's answer: the status line (code and text, e.g. "204 No Content") with the
// connection line, no body, extraHeaders (whole lines) and the EAIF version header.
bool SendEaifStatus(RelayRequest& request, std::string_view status, std::string_view extraHeaders = {});
// The EAIF status of something the delivery stage refused for the reason it gave: a message
// or report that could not be stored asks the provider to try again later, anything else is
// refused for good.
const char* EaifDeliveryRefusalStatus(std::string_view reason);

// A status by the client's version: newer above the given version byte, else older.
inline uint8_t StatusByVersion(const Mm1Request& mm1, uint8_t above, uint8_t newer, uint8_t older) {
  return mm1.clientVersion > above ? newer : older;
}

// The POST of an MM1 PDU: reads the version and the message type and hands the request to
// its handler; without a message type it stays unhandled (the fall-back dispatch serves it).
void ProcessMm1Request(RelayRequest& request);

// The request's text (or a path) with the credentials of its path masked, for the logs: the
// value after each '=' before the query, and the password of a post to "/name-password".
std::string MaskPathCredentials(std::string_view request);

// The handlers of the MM1 message types.
void ProcessMm1Submission(Mm1Request& mm1);        // m-send-req, m-forward-req
void ProcessMm1Report(Mm1Request& mm1);            // the other types
