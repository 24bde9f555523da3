// push/: WAP push: PAP push access, the URL interface's push and bookmark branches, and their delivery.
// Delivery of a ready WSP connectionless push PDU to the recipients of a URL request: one
// UDP datagram to a phone known by its IPv4 address (or through [IPNotify]), a request file
// for the relay's push proxy gateway client, or binary SMS with an application port header,
// cut into concatenated segments when long. Every push branch of the URL interface (SI, SL,
// advanced push, bookmarks, OTA settings) ends here.
//
// Subtle: the admission counts every recipient times the segment count, also the ones that
// then take the datagram road, which is neither charged nor counted (a phone reached over IP
// costs the operator nothing). Message files are charged one by one as they are written, so
// a recipient whose file could not be made is never charged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/web/url_submission.h"

// The application port header of one use: the single-segment UDH, and the two segment
// forms whose three fields are the reference, the segment count and the segment number.
struct PushPortPair {
  const char* singleUdh;
  const char* segmentUdh8;   // "%02X%02X%02X": 8-bit reference
  const char* segmentUdh16;  // "%04X%02X%02X": 16-bit reference ("ConcatRef16Bit")
};

// WAP push: destination 2948, source 9200.
inline constexpr PushPortPair kWapPushPorts{"0605040B8423F0", "0B05040B8423F00003%02X%02X%02X",
                                            "0C05040B8423F00804%04X%02X%02X"};
// OTA browser settings and bookmarks: destination 49999, source 49154.
inline constexpr PushPortPair kOtaBrowserPorts{"060504C34FC002", "0B0504C34FC0020003%02X%02X%02X",
                                               "0C0504C34FC0020804%04X%02X%02X"};

// Whether the push proxy gateway route ([WAPPPG] "URL" of ORLIX.INI) applies.
enum class PushProxyRoute {
  kNever,            // bookmarks and OTA settings
  kEvenWhenLocal,    // SI and SL: taken before the local-delivery test
  kWhenNotLocal,     // advanced push: a locally delivered push becomes an inbound file
};

// UDP size limits of the push branches.
inline constexpr size_t kPushUdpLimitSmall = 8000;   // SI, SL, bookmarks, OTA settings
inline constexpr size_t kPushUdpLimitLarge = 32000;  // advanced push

// Most SMS segments of one push.
inline constexpr unsigned kMaxPushSegments = 255;

struct PushDelivery {
  std::string_view pduHex;          // upper-case hex of the whole PDU
  PushPortPair ports = kWapPushPorts;
  const char* logType = "WAPPush";  // web and user log type word
  size_t udpLimit = kPushUdpLimitSmall;
  PushProxyRoute proxyRoute = PushProxyRoute::kNever;
  std::string_view proxyContentType;  // "ContentType=" of the push proxy file
  std::string_view proxyApplicationId;  // "XWapApplicationId=" of the push proxy file, "" for none
  uint8_t messageRef = 0;             // the request's GetNextMessageRef value: segment reference
};

// The segment plan's numbers for a PDU text of hexLength characters with the settings now:
// segment count (1 when "SendLongMessagesAsIs" is on or the text fits 2 x M - 14 characters)
// and hex characters per segment.
struct PushSegmentation {
  unsigned count = 1;
  size_t perSegment = 0;
};
PushSegmentation PushSegmentsFor(size_t hexLength, unsigned maxSegmentLengthBinary, bool concatRef16Bit,
                                 bool sendLongMessagesAsIs);

// Delivers the PDU to every recipient of the submission and answers the request: the
// "Request Failed" page (400, 200 for a browser) with "Push data is too large" when the
// PDU would need more than kMaxPushSegments segments; the 503 page when the account is
// refused; else the submission page listing the message files. Sets submission.handled.
void DeliverPushPdu(const WebConnection& connection, UrlSubmission& submission, const PushDelivery& push);

// The "Request Failed" page of the push branches (400, 200 for a browser).
void PushRequestFailed(const WebConnection& connection, UrlSubmission& submission, std::string_view detail);
inline constexpr char kPushDataTooLarge[] = "Push data is too large";
