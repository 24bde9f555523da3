// Binary MMS (MMS encapsulation) decoded into the relay's text form: a header file of
// "Name: value" lines and, beside it, a folder of the same stem with one file per body part,
// listed by "X-SarvoMMS-Content-Location:" part lines with the SMIL part first and the other
// parts in the order the SMIL references them.
//
// Subtle: the PDU comes from phones, VASPs and other MMS centres. Every length is clamped to
// the bytes left, a part whose lengths run past the end is dropped with all parts after it,
// and part names are cut to one safe file name inside the part folder. The header file is
// published whole when it is complete, so a reader never sees half a text form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// What the caller knows better than the PDU.
struct MmsDecodeRequest {
  const unsigned char* pdu = nullptr;
  size_t length = 0;
  std::string vaspName;  // written as "X-SarvoMMS-Received-From-VASP:" when not empty
  std::string sender;    // replaces the PDU's From when not empty
  // Replace the PDU's To, Cc and Bcc when not empty: "TO: ", "CC: ", "BCC: ", "D-TO: " or
  // "D-CC: " and the address; an entry without one of those gets "To: " in front.
  std::vector<std::string> recipients;
  std::string textFilePath;  // the header file; its part folder is the path before its last "."
};

// Most Content-ID mappings one message keeps for the SMIL rewriting.
inline constexpr size_t kMaxMmsCidMappings = 10000;

// Writes the text form. False when the header file or one of the part files could not be
// written; the header file is not published then and the part folder is removed, so a
// message is never kept with a part missing.
bool ParseMMSMessageToFile(const MmsDecodeRequest& request);

// The C form of the callers that hold plain arrays.
bool ParseMMSMessageToFile(const unsigned char* pdu, int32_t length, const char* vaspName,
                           const char* sender, const char* const* recipients,
                           int32_t recipientCount, const char* textFilePath);
