// WBXML text: element content and attribute values turned into inline strings, entities,
// variable references and string-table references, with the character set conversion, and
// the small readers and packers the XML compilers use on start tags.
//
// Subtle: a value the document spells with a reference ("&amp;", "&#36;") is decoded before
// it is looked at, so "&#36;(x)" is a variable reference exactly as "$(x)" is, while "$$"
// is the escaped dollar sign. Content writes the five XML entities and "&nbsp;" as ENTITY
// tokens (the handset keeps them distinct from text); attribute values carry them as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gateway/wap/wbxml_sink.h"

enum class WbxmlTextMode { kContent, kAttribute };

// What one document's text is encoded against.
struct WbxmlTextOptions {
  // The string table so far: zero-terminated entries one after the other.
  std::string_view stringTable;
  // Windows code page of text that is not UTF-8; 0 is the system ANSI code page (1252).
  unsigned codePage = 0;
  bool inputIsUTF8 = false;
  bool outputUTF8 = true;
};

// Longest variable name kept; the rest of a longer name is consumed and dropped.
inline constexpr size_t kWbxmlMaxVariableName = 1023;

void WBXMLEncodeText(const WbxmlTextOptions& options, std::string_view text, WbxmlSink& out,
                     WbxmlTextMode mode);
void WBXMLEncodeContentText(const WbxmlTextOptions& options, std::string_view text, WbxmlSink& out);
void WBXMLEncodeAttributeText(const WbxmlTextOptions& options, std::string_view text, WbxmlSink& out);

// The offset of the entry equal to text (case ignored when asked), -1 when none is.
long FindStringTableEntry(std::string_view table, std::string_view text, bool ignoreCase);

// position: at the "=". Copies the value after it (quoted with " or ', or bare up to a
// quote, ">" or "/") into out, at most capacity - 1 characters and a zero; a longer value is
// cut and its rest skipped. Returns the position after the closing quote, or at the
// character that ended a bare value.
const char* GetQuotedAttributeValue(const char* position, char* out, size_t capacity);
// The next word of a start tag (quoted, or bare up to a blank, "=", ">", "/" or a quote);
// at "=" the value is skipped and the word is empty. Returns the position after it with
// control characters and blanks skipped.
const char* GetAttributeName(const char* position, char* out, size_t capacity);
// The date's digits packed two to a byte over the start of the text (an odd last digit
// fills a high half); zero bytes dropped from the end but never the first. Returns the byte
// count, 0 when the text has no digit.
unsigned PackBCDDateTime(char* text);
// SWITCH_PAGE and the page when it differs from the current one, which it becomes.
void WBXMLSwitchCodePage(unsigned& currentPage, WbxmlSink& out, unsigned page);
// The earliest of "type=", "name=" and "value=" (exact case) in the text, null when none.
const char* FindFirstParmAttribute(const char* text);
