// relay/: handing MMS and mail to the relay on this machine: its keys, the MMS encoder, the POST.
// Handing a binary MMS to the relay: an HTTP/1.0 POST to the relay's web port on this
// machine under the internal account "localsystem", and the relay's answer.
//
// Subtle: the loop-back password travels in the request line, the way the relay reads it,
// so the request line is never logged whole: the logged form leaves the password out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// What came of one request.
struct RelayLoopbackAnswer {
  enum class Outcome {
    kNotSent,     // no connection, or the request could not be sent ("Unable to connect")
    kNoAnswer,    // no complete answer within the wait
    kErrorStatus, // an answer whose status is not 200
    kNoBody,      // a 200 answer without a body after its headers
    kAnswered,    // a 200 answer with a body
  };
  Outcome outcome = Outcome::kNotSent;
  unsigned status = 0;       // the answer's status code, 0 when none
  std::string answer;        // the whole answer, headers and body
  size_t headerLength = 0;   // bytes of the answer up to and including its empty line
  std::string connectError;  // kNotSent: "Unable to connect to <address>:<port>", else ""

  std::string_view Body() const { return std::string_view(answer).substr(headerLength); }
};

// Posts body (a binary MMS) to [ORLIX] "IPAddress" on "WebPortDynamic", else "WebPort", as
// "POST /localSystem=<password><querySuffix> HTTP/1.0" with the MMS content type and its
// length, and waits at most 600 s (clock seam) for the answer. querySuffix is appended to
// the request path as it stands (the caller URL-encodes its values, e.g. "?inreplyto=..."); a
// suffix or password holding a blank or control byte is refused (kNotSent). The request line
// is logged without the password under "ThreadProcessConnection".
RelayLoopbackAnswer RelayLoopbackRequest(std::string_view body, std::string_view querySuffix = "");

// What a submission answer of the relay says: the Message-ID of its m-send-conf (and the
// "X-SarvoSMS-RecipInfo:" values of the answer's headers), or the error text: "Invalid
// response from ORLIX", "Error code <n> from ORLIX", "Incomplete response from ORLIX", the
// answer's Response-Text, or "MMS Submission Failure" (each logged under the connection tag).
// A request that was not sent gives its connection error (may be empty).
struct RelaySubmitResult {
  bool accepted = false;
  std::string messageId;
  std::vector<std::string> recipientInfo;
  std::string errorText;
};
RelaySubmitResult ReadRelaySubmitAnswer(const RelayLoopbackAnswer& answer);
