// Texts of the CIMD2 error codes (the error code parameter of a response) and of the
// engine's own codes.
#pragma once

namespace tovrin {

constexpr int kTransportFailure = -1;  // a read or write failed, or the connection ended
constexpr int kNoResponse = -2;        // no response within the engine's time-out
constexpr int kLinkNotOpen = -3;       // the link is not open (never connected, or failed)

// CIMD2 codes the engine itself gives.
constexpr int kErrorUnexpectedOperation = 1;
constexpr int kErrorSyntax = 2;
constexpr int kErrorParameterFormatting = 8;
constexpr int kErrorRequestedOperationFailed = 9;

// "100: invalid login", "-2: no response from SMS centre"; an unknown code gets a text too.
const char* ErrorText(int code);

}  // namespace tovrin
