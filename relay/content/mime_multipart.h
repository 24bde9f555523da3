// MIME entities (an MM7 submission's content, an e-mail) turned into the binary body of an
// MMS: the WSP content type, the WSP part headers and the body, a multipart body becoming a
// WSP multipart whose entries are converted the same way, nested as deep as the entity is.
//
// Subtle: the boundary is searched anywhere in the decoded body, not only at line starts, and
// a part that begins with an empty line still has its first lines read as headers (the
// header block ends at the first empty line after the first line), as the MM7 and e-mail
// peers this was built against expect.
#pragma once

#include <string>
#include <string_view>

// An entity in WSP form. contentType is a Content-type-value (with its value-length prefix
// when parameters were encoded); headers are the encoded part headers (Content-Location,
// Content-ID, X-Wap-Content-URI, X-Wap-Initiator-URI, textual "X-" headers); body is the
// decoded body, or for a multipart the WSP multipart of its entries.
struct MimeEntity {
  std::string contentType;
  std::string headers;
  std::string body;
  unsigned partCount = 0;  // entries of a multipart body; 0 for a single entity
};

// What the parser takes from outside the text: the well-known WSP code of a bare content
// type (0xFF for none), the made-up name of a part that has none, and where its trace lines
// go (null: nowhere; the relay prints them on the console while "DebugConsole" is on).
struct MimeLookups {
  unsigned (*wspCode)(std::string_view contentType);
  std::string (*madeUpPartName)(std::string_view mediaType);
  void (*trace)(const char* line) = nullptr;
};

// A message holds at most this many entries in all its multipart bodies together (so that
// nesting cannot multiply them); later ones are not read.
constexpr unsigned kMaxMimeEntries = 1000;
// Entities nested deeper than this are not opened: such a multipart counts no entries. So is
// a transfer-encoded multipart (which MIME does not allow, but some senders write) when the
// decoded multipart bodies held at once would exceed the size of the whole entity.
constexpr unsigned kMaxMultipartNesting = 32;

// The entity in WSP form. The Application-ID and Reply-To-Application-ID values (may be
// empty) are added to the content type's parameters unless it carries them itself. A part
// without a name gets a made-up Content-Location of eight hex digits and the extension of its
// type.
MimeEntity ParseMIMEMultipart(std::string_view entity, std::string_view replyToApplicationId = {},
                              std::string_view applicationId = {});
MimeEntity ParseMIMEMultipart(std::string_view entity, std::string_view replyToApplicationId,
                              std::string_view applicationId, const MimeLookups& lookups);

// Appends what follows the Content-Type field name (0x84) of an MMS PDU: a multipart's
// content type and body, or a single entity (no entries) wrapped as a one-entry
// application/vnd.wap.multipart.mixed.
void AppendMimeEntityAsMmsBody(const MimeEntity& entity, std::string* pdu);
