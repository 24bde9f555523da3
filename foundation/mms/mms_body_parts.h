// The body parts of a binary MMS (a multipart body after the Content-Type header field):
// each part's content type, charset, name, Content-ID, textual "X-" headers and data.
//
// Subtle: the PDU comes from outside, so the walk stops at the first part whose lengths run
// past the end of the data or wrap, and keeps the parts before it; every text is read within
// its own part's headers and cut to the limit its caller keeps. A reader that must not take
// a message with parts missing (an MMS that is acknowledged as retrieved) asks
// FindMMSDamage first, which walks the same way and says what the lenient walk would drop.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// The longest texts kept of a part.
inline constexpr std::size_t kMmsPartNameMax = 260;
inline constexpr std::size_t kMmsPartContentTypeMax = 511;
inline constexpr std::size_t kMmsPartCharsetMax = 255;
inline constexpr std::size_t kMmsPartContentIdMax = 511;
inline constexpr std::size_t kMmsPartHeaderLineMax = 1023;
inline constexpr std::size_t kMmsPartHeadersMax = 2047;

struct MmsBodyPart {
  unsigned number = 0;        // from 1
  std::string contentType;    // media type only: cut at its first blank or control byte
  std::string charset;        // "" when none or unknown
  std::string name;           // the Name parameter, replaced by a Content-Location; as sent
  std::string contentId;      // as sent, a leading double-quote octet dropped
  std::vector<std::string> xHeaders;  // "name: value" of the textual headers beginning "X-"
  const unsigned char* data = nullptr;
  std::size_t dataLength = 0;
};

// The offset of the body: after the header fields up to and including Content-Type (0x84),
// each stepped as a code item and a value item; the PDU's length when there is none.
std::size_t FindMMSBodyOffset(const unsigned char* pdu, std::size_t length);

// The parts of the PDU's body (entry count stepped over). `data` points into the PDU.
std::vector<MmsBodyPart> ReadMMSBodyParts(const unsigned char* pdu, std::size_t length);

// Why the PDU cannot be read whole, in words for a log line; "" when it can: it is empty, a
// header field runs past its end, it has no Content-Type while a body is expected, the body
// ends before its entry count, a part's lengths run past the end, or fewer parts than the
// entry count says are there. bodyExpected: a message (m-retrieve-conf) rather than a
// report, which has no body.
std::string FindMMSDamage(const unsigned char* pdu, std::size_t length, bool bodyExpected);
