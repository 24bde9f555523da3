// The MM7 dialects some peers speak instead of the 3GPP schema: EricssonMM7 (MultiMediaSubmit
// and MultiMediaDeliver), LogicaCMG (a PAP push document with the message as an MMS part) and
// AnnyWay (an early submitRequest). Each is built here and sent by its branch over the shared
// variant exchange (mm7_variant_exchange.h).
//
// Subtle: addresses, subjects and identifiers are entity-escaped in every document and control
// bytes are kept out of the MIME header lines, though these peers were once sent raw text: a
// subject holding '&' or '<' would otherwise make the whole document unreadable.
#pragma once

#include <string>
#include <string_view>

#include "relay/vasp/mm7/mm7_client_request.h"
#include "relay/vasp/vasp_route_settings.h"

enum class MM7DialectKind { kEricsson, kLogicaCMG, kAnnyWay };

// A dialect request ready to send.
struct MM7DialectRequest {
  MM7BuildResult result = MM7BuildResult::kBuilt;
  bool deliver = false;  // EricssonMM7 MultiMediaDeliver
  std::string transactionId;
  std::string boundary;
  std::string xml;  // the SOAP or PAP document
  std::string body;
  std::string head;                  // empty line included
  bool deliveryReportAsked = false;  // X-Mms-Delivery-Report yes
  std::string subject;
};

// Builds the request of a batch. createdUtc is the queued message file's creation time as
// YYYY-MM-DDThh:mm:ssZ (the Date of a MultiMediaDeliver).
MM7DialectRequest BuildMM7DialectRequest(MM7DialectKind dialect, const VaspRouteSettings& settings,
                                         const MM7ClientBatch& batch, std::string_view createdUtc);

// The peer's message ID in a 2xx answer: EricssonMM7 and AnnyWay "Message-ID", else
// "MessageID"; LogicaCMG the message-id attribute of a response-result tag (at most 249
// characters). Empty when there is none.
std::string MM7DialectPeerMessageID(MM7DialectKind dialect, std::string_view answer);
