// The binary MMS (OMA MMS encapsulation) of a message in the text form: the header fields
// in WSP encoding and, when the message has parts or a Content-Type, a multipart body.
#pragma once

#include <string>
#include <vector>

#include "programs/kestro/text_form.h"

namespace kestro {

// One body part with its file read.
struct PartData {
  std::string fileName;     // sent as Content-Location and Name
  std::string contentType;  // media type; from the file name's extension when ""
  std::string charset;      // "" when none
  std::vector<TextPartParameter> parameters;
  std::string contentId;    // "" when none; angle brackets optional
  std::vector<TextHeader> extraHeaders;
  std::string bytes;
};

struct EncodedMms {
  std::string pdu;
  std::vector<std::string> warnings;  // values left out, with the reason
};

// The PDU of the headers and parts. Header names are matched without regard to case, with
// or without their "X-Mms-" prefix, in both the names the gateway writes and those of the
// relay's decoder; names no table knows become application headers. A value that its
// field cannot take is left out with a warning. Message type, transaction id and version
// come first; Content-Type last. Missing ones get defaults: m-send-req, a transaction id
// for the types that need one, the version "Auto" (1.2, or 1.3 with any MMS 1.3 field) and,
// for m-send-req, the insert-address token as sender; for m-retrieve-conf, m-delivery-ind
// and m-read-orig-ind, the time of encoding as Date.
EncodedMms EncodeMms(const std::vector<TextHeader>& headers, std::vector<PartData> parts);

}  // namespace kestro
