// Content types of files by extension and extensions of content types: a built-in list, then
// [Extensions] of ORLIXTYPE.INI in the program folder, then the system's mime.types, then a
// made-up "application/<extension>".
//
// Subtle: the extension is what follows the last "." of the whole path, even when that dot
// lies in a folder name; callers that may have dotted folders pass the file name only. The
// result goes into header lines, so it is cut at its first control character or blank.
#pragma once

#include <string>
#include <string_view>

// Room the callers give the outputs (characters + zero).
constexpr unsigned kContentTypeSize = 500;
constexpr unsigned kExtensionSize = 50;

// The content type for the path's extension; "application/octet-stream" without any ".".
// Writes at most kContentTypeSize - 1 characters and the zero.
void GetContentTypeForFile(const char* path, char* contentType);
std::string ContentTypeForFile(std::string_view path);

// The extension with its leading "." (".jpg"), "" when none is known or the type is empty.
// Writes at most kExtensionSize - 1 characters and the zero.
void GetExtensionForContentType(const char* contentType, char* extension);
std::string ExtensionForContentType(std::string_view contentType);

// The system's type database ("/etc/mime.types" unless a test names another file; null
// goes back to it). The file is read once, at the first lookup after this call.
void SetMimeTypesFileForTest(const char* path);

// ---- The relay's lookups (its own order of sources) ------------------------------------
// The well-known name of a WSP content-type code (high bit ignored): the registry names of
// 0x00 to 0x4B, "application/unknown" for any other code.
std::string ContentTypeFromWSPCode(unsigned code);
// The well-known code 0x00 to 0x46 of a bare content type (case ignored), else 0xFF: the
// later codes are not used, so those types are encoded as text.
unsigned WSPCodeFromContentType(std::string_view contentType);
// The extension (".jpg") of a content type: the built-in pairs, then [MMS Content Types] of
// ORLIXTYPE.INI in the program folder, then the system's mime.types; "" when none is known.
std::string ExtensionFromContentType(std::string_view contentType);
// The content type of an extension (with or without its "."): a value holding "/" is a type
// already and comes back unchanged; else the built-in pairs (with ".dm"), [Extensions] of
// ORLIXTYPE.INI, the system's mime.types, then "application/" + the extension. Never "".
std::string ContentTypeFromExtension(std::string_view extension);
