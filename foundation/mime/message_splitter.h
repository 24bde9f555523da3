// The splitter of stored RFC 822 / MIME messages: one file per body part in a part folder,
// Base64 and quoted-printable bodies decoded, text parts in UTF-8, and one summary line per
// stored part for the pages and decoders that list the parts later. Both programs use it.
//
// Subtle: every name and header value here comes from the message's sender. A part name is
// cut to one safe file name (never empty, "." or ".."), and what goes into the summary lines
// is free of control bytes and of the ';' that separates their fields; nested multiparts are
// followed only to a fixed depth, so a hostile message cannot exhaust the stack.
#pragma once

#include <string>
#include <string_view>

// Deepest multipart nesting that is split; a multipart part below it is stored whole.
inline constexpr unsigned kMaxMimeNesting = 16;

// Splits the multipart body at the source's current position (after the message's header
// block) whose boundary lines are `boundary` ("--" and the boundary parameter). Part files
// go into baseFolder (ending with "/") + partFolderName, created when missing; for each stored
// part the summary lines
//   "X-SarvoMMS-Content-Location: <partFolderName>/<file>;<content type>[;charset=<charset>]"
//   "X-SarvoMMS-Content-ID: <content id>"   (when the part had one)
// are appended to summaryFile (CR LF ended). Returns the number of parts stored, nested
// parts included. Text parts in another charset are stored in UTF-8 and listed with
// ";charset=utf-8". The source must be a seekable file.
unsigned ParseAttachmentsFromInboundMessage(int source, std::string_view boundary,
                                            std::string_view baseFolder,
                                            std::string_view partFolderName, int summaryFile);

// In place: each of ? * : / \ | > < becomes '-'.
void SanitizeFileName(char* text);
std::string SanitizeFileName(std::string_view text);
