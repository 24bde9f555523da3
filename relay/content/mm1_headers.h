// Helpers of MM1 requests: header values at line starts, recipient headers collected into a
// list, the empty MM1 acknowledgement, digit strings, the content type of a stored part and
// the fingerprint that recognises a phone's repeated submission of one message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The value of the first header of the header block whose name (colon optional, case
// ignored) begins a line: blanks after the colon skipped, up to the first control byte (a tab
// ends it), at most size - 1 characters. Folded lines are not joined. Empty when absent.
std::string GetHeaderValue(std::string_view text, std::string_view name, size_t size = 500);

// Every item of every header name (as searched, colon included) in the header block: items
// end at ",", ";" (parameters dropped) or a blank, folded lines continue the list. Each is
// appended with the prefix ("BCC: ") while the list holds fewer than max entries.
void ParseHeaderValueToArray(std::string_view text, std::string_view name, std::string_view prefix,
                             std::vector<std::string>* items, size_t max);

// "HTTP/1.x 200 OK" with an empty application/vnd.wap.mms-message body; true when sent whole.
std::string EmptyMMSResponseText(bool http11, bool keepAlive);
bool SendEmptyMMSResponse(int socket, void* tls, bool http11, bool keepAlive);

// Non-empty and decimal digits only.
bool IsAllDigits(std::string_view text);

// The content type of a stored part file: from its part line ("X-SarvoMMS-Content-Location:"
// in the part folder's .HDR file), else from its extension; never empty.
std::string GetMIMETypeORLIXData(std::string_view path);

// HMAC-MD5 (32 lower-case hex digits, keyed by MM1DupCheckKey) of the PDU bytes after the
// X-Mms-Transaction-Id value, or of the whole PDU when a Content-Type comes first, neither
// occurs or nothing follows the transaction id.
std::string ComputeMMSPDUFingerprint(const unsigned char* pdu, size_t length);
