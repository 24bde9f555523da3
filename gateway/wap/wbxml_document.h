// The XML-to-WBXML compile loop every document compiler shares: the header, the string
// table, the stack of open elements and the walk over the XML text. A compiler is this loop
// fed with its vocabulary (tag table, attribute rules, content rule).
//
// Subtle: the XML reader is deliberately small and forgiving. It knows no DTD or namespaces
// ("o-ex:rights" is one name), it drops elements its vocabulary does not know but keeps
// their text for the parent, and it compiles a malformed document as far as it goes, closing
// what is still open. The root start string is found with exact case (handsets tell "SI"
// from "si"); names inside are compared ignoring case.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gateway/wap/wbxml_sink.h"
#include "gateway/wap/wbxml_text.h"

// Longest text run or attribute value handled at once, and the element-name limits.
inline constexpr size_t kWbxmlTextRunMax = 8191;
inline constexpr size_t kWbxmlAttributeValueSize = 8192;
inline constexpr size_t kWbxmlStackNameMax = 79;
inline constexpr size_t kWbxmlStringTableMax = 16384;

// One compilation's state that the vocabulary's rules see.
struct WbxmlCompileState {
  const char* compilerName = "";
  std::string stringTable;  // zero-terminated entries
  WbxmlTextOptions TextOptions() const {
    WbxmlTextOptions options;
    options.stringTable = stringTable;
    options.codePage = codePage;
    options.inputIsUTF8 = inputIsUTF8;
    options.outputUTF8 = outputUTF8;
    return options;
  }
  unsigned codePage = 0;  // from the XML declaration, 0 when none
  bool inputIsUTF8 = false;
  bool outputUTF8 = true;
  unsigned currentPage = 0;
  // The item just compiled was the start tag of an element with content: its token and page
  // (cleared by every other item).
  bool afterStartTag = false;
  unsigned startToken = 0;
  unsigned startPage = 0;
  // The vocabulary's own per-call data (WbxmlVocabulary::context).
  void* context = nullptr;
};

struct WbxmlVocabulary {
  const char* compilerName = "";  // the tag of its debug lines
  const char* rootStart = "";     // "<si": where compilation starts (exact case)
  const char* rootName = "";      // its end tag ends compilation (when stopAtRootEnd)
  unsigned char version = 0x02;
  unsigned char publicId = 0x01;     // the registered number; 0 with textualPublicId
  const char* textualPublicId = nullptr;
  unsigned char charset = kWbxmlCharsetUTF8;
  bool stopAtRootEnd = true;
  bool switchPages = false;     // tags of another code page write SWITCH_PAGE (SyncML)
  bool switchBackAtEnd = true;  // with switchPages: every END returns to page 0
  bool literalTableUnbounded = false;  // literal names may grow the string table past its limit
  bool foldEmptyPairs = false;  // "<a></a>" is written as an empty element (ROAP)
  // The element's token (0 when unknown) and its code page.
  unsigned (*tagToken)(const char* name, unsigned currentPage, unsigned* page) = nullptr;
  // Whether an unknown element is written as a LITERAL; null: never.
  bool (*literalAllowed)(const char* name) = nullptr;
  // At `position` inside a start tag: when an attribute this vocabulary knows starts here,
  // appends its bytes and returns the position after it; null when none starts here.
  const char* (*readAttribute)(WbxmlCompileState& state, const char* position, WbxmlSink& attributes) = nullptr;
  // Writes a text run or CDATA section; null: the text encoder in content mode.
  void (*writeContent)(WbxmlCompileState& state, std::string_view run, bool cdata, WbxmlSink& out) = nullptr;
  // Runs once before the walk, after the XML declaration was read (a string-table pre-pass).
  void (*prepare)(WbxmlCompileState& state, const char* xml) = nullptr;
  void* context = nullptr;  // handed to the rules in WbxmlCompileState::context
};

// A vocabulary of the common kind: its names, registered public id, element tokens and
// attribute reader, the rest as the defaults above.
WbxmlVocabulary NamedWbxmlVocabulary(const char* compilerName, const char* rootStart, const char* rootName,
                                     unsigned char publicId,
                                     unsigned (*tagToken)(const char*, unsigned, unsigned*),
                                     const char* (*readAttribute)(WbxmlCompileState&, const char*, WbxmlSink&));

// Compiles xml into output (outputSize bytes, WbxmlOutputSizeFor the text length) and
// returns the WBXML length, also set in outputLength. 0 when the root start string is
// missing, and 0 with a debug line when the output does not fit.
uint32_t CompileWbxmlDocument(const WbxmlVocabulary& vocabulary, const char* xml, unsigned char* output,
                              uint32_t outputSize, uint32_t& outputLength, bool inputIsUTF8, bool outputUTF8);

// Reads "name = value" of a start-tag attribute after its name: skips control characters and
// blanks, and when "=" follows reads the value into value (kWbxmlAttributeValueSize bytes).
// Returns the position after it; hasValue tells whether there was one.
const char* ReadAttributeValueAfterName(const char* afterName, char* value, bool* hasValue);
// When the text at position starts with name (case ignored): the position after it.
const char* MatchAttributeName(const char* position, const char* name);

// The OMA provisioning vocabulary (provisioning_vocabulary.cpp): the token of a provisioning
// element (0 when unknown, the page then unchanged) and whether an unknown element may be
// written as a literal ("OMAProvisioningContentDisableLiterals" off and the name unknown).
unsigned GetOTAOMATagToken(const char* name, unsigned currentPage, unsigned* page);
bool IsOMAProvLiteralAllowed(const char* name);
