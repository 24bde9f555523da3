// Texts of the UCP error codes (the EC of a NACK) and of the engine's own codes.
#pragma once

namespace brenta {

constexpr int kTransportFailure = -1;  // a read or write failed, or the connection ended
constexpr int kNoResponse = -2;        // no answer within the engine's response time-out
constexpr int kLinkNotOpen = -3;       // the link is not open (never connected, or failed)

// "24: message too long", "-2: no response from SMS centre"; an unknown code gets a text too.
const char* ErrorText(int code);

}  // namespace brenta
