// The header lines of one MIME part of a stored message (Content-Type with its boundary,
// charset and name, Content-disposition's filename, Content-Transfer-Encoding, Content-location
// and Content-ID) read into one record, with the part's name made a safe file name.
//
// Subtle: a later header renames the part (name, then filename, then a relative location);
// an http(s) location names it only when nothing else did. Every value is kept free of
// control bytes, and a name is never empty, "." or ".." once Finish has made it safe.
#pragma once

#include <string>
#include <string_view>

struct MimePartHeaders {
  std::string contentType = "text/plain";
  std::string boundary;  // "--" + the nested boundary, "" when not a multipart
  std::string name;      // a safe file name, or ""
  std::string charset;
  std::string transferEncoding;
  std::string contentId;  // without its enclosing "<" and ">"
};

// Give the header lines in order (continuation lines begin with a blank or tab), then Finish.
class MimePartHeaderReader {
 public:
  void Line(std::string_view text);
  // The record, its name made safe (the content id names a part without a name); the reader
  // is then ready for the next part.
  MimePartHeaders Finish();

 private:
  enum class Kind { kNone, kContentType, kDisposition, kOther };
  MimePartHeaders headers_;
  Kind last_ = Kind::kNone;
};

// In place: each of ? * : / \ | > < becomes '-'.
void SanitizeFileName(char* text);
std::string SanitizeFileName(std::string_view text);
