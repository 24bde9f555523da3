// Drives one request of the web ports through the request steps without a listener: the
// request goes in as text, the processor answers on one end of a socket pair, and the test
// reads the whole answer from the other end.
#pragma once

#include <string>

struct UrlSubmission;

// The answer to request (the whole HTTP message) from a client at peerAddress. submission
// (may be null) receives the record as the steps left it (its request text is the copy the
// steps worked on).
std::string DriveWebRequest(const std::string& request, const std::string& peerAddress = "127.0.0.1",
                            UrlSubmission* submission = nullptr);

// The answer of the send-message interface to a submission that has already logged in (its
// request text, account and peer address filled in).
std::string DriveSendMessageRequest(UrlSubmission& submission, const std::string& peerAddress = "127.0.0.1");
