// The WSP-encoded content of a stored MMS as MIME, for the VASP senders: the Content-Type
// header as a MIME content-type text, a WSP multipart entry (content type, headers, data)
// as a MIME content type, part headers and body with boundaries and transfer encodings, and
// the same as HTTP form data ("MMSFile[]" fields with file names).
//
// Subtle: the PDU comes from phones and peers: every length is checked against the bytes
// left, and the outputs grow as needed, never written past what they hold.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The MIME text of the Content-Type field at field (its 0x84 octet), up to end; parameters
// unquoted. Empty when nothing could be read.
std::string WSPDecodeContentType(const unsigned char* field, const unsigned char* end);

struct WspMimeEntry {
  bool ok = false;          // false: the entry was corrupt (its lengths run past its end)
  std::string contentType;  // with parameters (and the boundary for a multipart)
  std::string headers;      // CR LF ended header lines
  std::string body;
};

// A WSP multipart entry as MIME. boundary: wrap the content in it (empty: a multipart gets a
// boundary of its own, a single part is not wrapped). preferEightBit: the MM7 path.
WspMimeEntry WSPDecodeFile(const unsigned char* entry, size_t length, std::string_view boundary, bool preferEightBit);
// The same as form data: every part a "MMSFile[]" field with a file name and length, text
// converted to UTF-8, no transfer encoding.
WspMimeEntry WSPDecodeFileToFormData(const unsigned char* entry, size_t length, std::string_view boundary);
