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

// Puts a copy of request (the whole HTTP message) into the submission as the request steps
// keep it: allocated for the record to free, ended by a NUL, its length set.
void SetSubmissionRequest(UrlSubmission& submission, const std::string& request);

// The answer of the send-message interface to request from 127.0.0.1 over HTTP/1.1, by account
// ("" for none), from a browser or not; the test fails unless the steps handled it.
std::string DriveSendMessageText(const std::string& request, const std::string& account = "", bool browser = false);
