// Files of the SMS-IN archive folder served without a login under "/SMSAttachFile/NAME".
//
// Subtle: the name comes from the network, so it is confined to the archive folder: split
// at both '/' and '\', every component must be a plain name, and the file is opened one
// component at a time relative to the folder without following symbolic links.
#pragma once

#include <string>
#include <string_view>

#include "gateway/web/url_submission.h"

// The path prefix of the handler (compared without regard to case).
constexpr char kAttachFilePrefix[] = "/SMSAttachFile/";
// Longest name taken from the request line.
constexpr size_t kAttachNameLength = 1024;

// The decoded name of the request "GET /SMSAttachFile/NAME ...": the path after the prefix
// up to the first blank or control character (at most kAttachNameLength), cut at the first
// '?', "%XX" decoded. uriAfterPrefix points just behind the prefix.
std::string DecodeAttachFileName(const char* uriAfterPrefix);


// Answers "/SMSAttachFile/..." (uriAfterPrefix points behind the prefix): the file with its
// content type, or the 404 answer. Creates nothing. Sets handled.
void ProcessAttachFileRequest(const WebConnection& connection, UrlSubmission& submission,
                              const char* uriAfterPrefix);
