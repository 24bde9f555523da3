// Content types an operator refuses in multimedia messages: MMSBLOCK.TXT in the program data
// folder, one media type a line (letter case ignored; blank lines and lines starting with
// ";" or "#" skipped), read at each call so an edit applies at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when the type (parameters ignored) is listed.
bool IsContentTypeBlocked(std::string_view contentType);
// True when one of the binary MMS's parts has a listed content type.
bool CheckMMSBlockedContent(const unsigned char* pdu, size_t length);
