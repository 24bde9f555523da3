// The body of the encoder's MMS: content types in WSP encoding, the order and Content-IDs
// of the parts (SMIL first), and the multipart body with its Content-Type field.
#pragma once

#include <string>
#include <vector>

#include "programs/kestro/mms_encoder.h"

namespace kestro {

// Fills in the types missing from the part lines (by file extension), moves the first SMIL
// part to the front and gives it and every part its SMIL names (by file name or "cid:") a
// Content-ID: its file name unless the text form gave one. True when there is a SMIL part.
bool ArrangeParts(std::vector<PartData>& parts);

// Appends the Content-Type field and the multipart body, when there are parts or a
// Content-Type line (contentType, may be null): that line's type wins when it is multipart;
// otherwise multipart/related with the SMIL part as type and start, or multipart/mixed.
void AppendBody(const TextHeader* contentType, const std::vector<PartData>& parts, bool haveSmil, std::string& pdu,
                std::vector<std::string>* warnings);

}  // namespace kestro
