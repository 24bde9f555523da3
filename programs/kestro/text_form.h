// The MMS text form the encoder reads: "Name: value" header lines, then one part group per
// body part (an "X-SarvoMMS-Content-Location:" line with the part's reference, content type
// and parameters, followed by the "X-SarvoMMS-Content-ID:" and "X-SarvoMMS-Content-Header:"
// lines that belong to it).
//
// Subtle: the form is written by several programs (the gateway's MMS composition and reply
// actions, the relay's mail conversion and its decoder), and by users through the gateway's
// "MMSNotificationHeaders", so the reader takes CR LF or LF, folded lines, blanks around
// names and values, and any letter case, and never fails: what it cannot read is left out.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestro {

struct TextHeader {
  std::string name;   // as written
  std::string value;  // blanks around it removed
};

struct TextPartParameter {
  std::string name;   // as written, e.g. "name"
  std::string value;  // enclosing double quotes removed
};

struct TextPart {
  std::string reference;    // as written, relative to the header file's folder
  std::string contentType;  // media type only; "" when the line names none
  std::string charset;      // the "charset=" parameter, "" when none
  std::vector<TextPartParameter> parameters;  // the other parameters of the line
  std::string contentId;    // the first "X-SarvoMMS-Content-ID:", "" when none
  std::vector<TextHeader> extraHeaders;  // from "X-SarvoMMS-Content-Header: Name: value"
};

struct TextForm {
  std::vector<TextHeader> headers;  // in file order, part lines excluded
  std::vector<TextPart> parts;      // in file order
};

// Reads the whole text. A byte-order mark is skipped; lines without a colon and empty lines
// are left out; a line beginning with a blank or tab continues the header line above it.
TextForm ReadTextForm(std::string_view text);

// True when the reference names a file at or below the header file's folder: not empty, not
// absolute ("/", "\" or a drive letter), no "." or ".." component and no control byte. Both
// "/" and "\" separate components.
bool IsSafePartReference(std::string_view reference);

// The reference's last component (after the last "/" or "\").
std::string_view PartFileName(std::string_view reference);

}  // namespace kestro
