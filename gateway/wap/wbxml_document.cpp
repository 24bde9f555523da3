// The shared XML-to-WBXML compile loop: see wbxml_document.h.
#include "gateway/wap/wbxml_document.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/charset/charset_names.h"

namespace {

bool WbxmlDocumentIsBlankOrControl(char c) { return c != 0 && static_cast<unsigned char>(c) <= ' '; }
bool IsControl(char c) { return c != 0 && static_cast<unsigned char>(c) < ' '; }

const char* FindNoCase(std::string_view text, std::string_view word) {
  if (word.size() > text.size()) return nullptr;
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (strncasecmp(text.data() + i, word.data(), word.size()) == 0) return text.data() + i;
  }
  return nullptr;
}

// The encoding and the UTF-8 flag from the XML declaration, when there is one.
void ReadXmlDeclaration(const char* xml, WbxmlCompileState& state) {
  const char* start = strstr(xml, "<?xml");
  if (start == nullptr) return;
  const char* end = strchr(start, '>');
  if (end == nullptr) return;
  const std::string_view declaration(start, static_cast<size_t>(end - start));
  if (const char* encoding = FindNoCase(declaration, "encoding")) {
    const char* p = encoding + strlen("encoding");
    while (p < end && *p == ' ') ++p;
    if (p < end && *p == '=') ++p;
    while (p < end && *p == ' ') ++p;
    const bool quoted = p < end && *p == '"';
    if (quoted) ++p;
    std::string name;
    while (p < end && name.size() < 99 && !IsControl(*p) && *p != '"' && (quoted || *p != ' ')) name.push_back(*p++);
    if (!name.empty()) state.codePage = GetCodePageForCharset(name.c_str());
  }
  if (FindNoCase(declaration, "UTF-8") != nullptr) state.inputIsUTF8 = true;
}

class DocumentWalk {
 public:
  DocumentWalk(const WbxmlVocabulary& vocabulary, WbxmlCompileState& state, WbxmlSink& out)
      : vocabulary_(vocabulary), state_(state), out_(out) {}

  void Run(const char* start) {
    p_ = start;
    attributeArea_.resize(out_.capacity() + 16);
    while (*p_ != 0 && !stopped_ && !out_.full()) {
      if (*p_ == '<') {
        ReadTag();
      } else {
        ReadText();
      }
    }
  }

  void CloseOpenElements() {
    while (!stack_.empty() && !out_.full()) {
      WriteDebugLogF(vocabulary_.compilerName, "Closing incomplete tag -- %s", EscapeLineValue(stack_.back()).c_str());
      stack_.pop_back();
      out_.Put(kWbxmlEnd);
    }
  }

 private:
  bool Accepts(const std::string& name) {
    unsigned page = state_.currentPage;
    if (vocabulary_.tagToken(name.c_str(), state_.currentPage, &page) != 0) return true;
    return vocabulary_.literalAllowed != nullptr && vocabulary_.literalAllowed(name.c_str());
  }

  static std::string StackName(std::string_view name) {
    return std::string(name.substr(0, std::min(name.size(), kWbxmlStackNameMax)));
  }

  bool Push(const std::string& name) {
    try {
      stack_.push_back(StackName(name));
      return true;
    } catch (const std::bad_alloc&) {
      WriteDebugLogF(vocabulary_.compilerName, "Out of memory for element %s", EscapeLineValue(name).c_str());
      stopped_ = true;
      return false;
    }
  }

  void ReadTag() {
    ++p_;
    while (WbxmlDocumentIsBlankOrControl(*p_)) ++p_;
    const char* nameStart = p_;
    if (*p_ == '!') {
      ++p_;
    } else {
      while (*p_ != 0 && *p_ != '/' && *p_ != '>' && static_cast<unsigned char>(*p_) > ' ') ++p_;
    }
    const std::string name(nameStart, std::min(static_cast<size_t>(p_ - nameStart), kWbxmlTextRunMax));
    if (name.empty() && *p_ == '/') {
      ReadEndTag();
    } else if (name == "!") {
      if (strncmp(nameStart, "![CDATA[", 8) == 0) {
        ReadCData(nameStart + 8);
      } else {
        SkipDeclaration();
      }
    } else if (*p_ != 0 || !name.empty()) {
      ReadStartTag(name);
    }
  }

  void ReadEndTag() {
    ++p_;
    const char* nameStart = p_;
    while (*p_ != 0 && *p_ != '>' && static_cast<unsigned char>(*p_) > ' ') ++p_;
    const std::string name = StackName(std::string_view(nameStart, static_cast<size_t>(p_ - nameStart)));
    if (Accepts(name)) CloseElement(name);
    while (*p_ != 0 && *p_ != '>') ++p_;
    if (*p_ == '>') ++p_;
    state_.afterStartTag = false;
    SkipWhiteSpaceAfterTag(true);
  }

  void CloseElement(const std::string& name) {
    out_.Put(kWbxmlEnd);
    if (vocabulary_.switchPages && vocabulary_.switchBackAtEnd) WBXMLSwitchCodePage(state_.currentPage, out_, 0);
    while (!stack_.empty() && strcasecmp(stack_.back().c_str(), name.c_str()) != 0) {
      WriteDebugLogF(vocabulary_.compilerName, "Closing incomplete tag -- %s (did not expect %s)",
                     EscapeLineValue(stack_.back()).c_str(), EscapeLineValue(name).c_str());
      stack_.pop_back();
      out_.Put(kWbxmlEnd);
    }
    if (stack_.empty()) {
      stopped_ = true;
    } else {
      stack_.pop_back();
    }
    if (vocabulary_.stopAtRootEnd && strcasecmp(name.c_str(), vocabulary_.rootName) == 0) stopped_ = true;
  }

  void ReadCData(const char* start) {
    const char* q = start;
    unsigned depth = 0;
    while (*q != 0 && static_cast<size_t>(q - start) < kWbxmlTextRunMax) {
      if (*q == '[') {
        ++depth;
      } else if (*q == ']') {
        if (depth == 0) break;
        --depth;
      }
      ++q;
    }
    WriteContent(std::string_view(start, static_cast<size_t>(q - start)), true);
    p_ = q;
    while (*p_ == ']' || WbxmlDocumentIsBlankOrControl(*p_)) ++p_;
    if (*p_ == '>') ++p_;
    SkipWhiteSpaceAfterTag(false);
  }

  // A comment or declaration: up to the ">" that balances the "<" and ">" inside it.
  void SkipDeclaration() {
    unsigned depth = 1;
    while (*p_ != 0) {
      const char c = *p_++;
      if (c == '<') {
        ++depth;
      } else if (c == '>' && --depth == 0) {
        break;
      }
    }
    state_.afterStartTag = false;
    SkipWhiteSpaceAfterTag(false);
  }

  // Offset of a literal name in the string table, appended when new; -1 when it is full.
  long LiteralOffset(const std::string& name) {
    const long found = FindStringTableEntry(state_.stringTable, name, false);
    if (found >= 0) return found;
    if (!vocabulary_.literalTableUnbounded && state_.stringTable.size() + name.size() + 1 > kWbxmlStringTableMax) {
      return -1;
    }
    const long offset = static_cast<long>(state_.stringTable.size());
    state_.stringTable.append(name);
    state_.stringTable.push_back('\0');
    return offset;
  }

  void ReadStartTag(const std::string& name) {
    unsigned page = state_.currentPage;
    const unsigned token = name.empty() ? 0 : vocabulary_.tagToken(name.c_str(), state_.currentPage, &page);
    long literalOffset = -1;
    if (token == 0 && !name.empty() && vocabulary_.literalAllowed != nullptr &&
        vocabulary_.literalAllowed(name.c_str())) {
      literalOffset = LiteralOffset(name);
      if (literalOffset < 0) {
        WriteDebugLogF(vocabulary_.compilerName, "String table full; element %s dropped",
                       EscapeLineValue(name).c_str());
      }
    }
    if (token == 0 && literalOffset < 0) {
      // Unknown: the whole tag goes (quotes are not honoured); its text stays with the parent.
      while (*p_ != 0 && *p_ != '>') ++p_;
      if (*p_ == '>') ++p_;
      state_.afterStartTag = false;
      SkipWhiteSpaceAfterTag(false);
      return;
    }
    if (!Push(name)) return;
    // The element's page switch comes before its attributes, which may switch again.
    if (vocabulary_.switchPages && token != 0) WBXMLSwitchCodePage(state_.currentPage, out_, page);
    bool hasContent = true;
    bool attributeSeen = false;
    WbxmlSink attributes(attributeArea_.data(), static_cast<uint32_t>(attributeArea_.size()));
    while (*p_ != 0 && *p_ != '>') {
      if (*p_ == '/') {
        hasContent = false;
        stack_.pop_back();
        while (*p_ != 0 && *p_ != '>') ++p_;
        break;
      }
      if (vocabulary_.readAttribute != nullptr) {
        if (const char* next = vocabulary_.readAttribute(state_, p_, attributes)) {
          attributeSeen = true;
          p_ = next;
          continue;
        }
      }
      if (*p_ == '"' || *p_ == '\'') {
        const char quote = *p_++;
        while (*p_ != 0 && *p_ != quote) ++p_;
        if (*p_ == quote) ++p_;
        continue;
      }
      ++p_;
    }
    if (*p_ == '>') ++p_;
    bool foldedPair = false;
    if (hasContent && vocabulary_.foldEmptyPairs) foldedPair = FoldEmptyPair(name);
    if (foldedPair) hasContent = false;
    if (attributes.full()) {
      out_.MarkFull();  // the attribute bytes alone would not fit in the output
      return;
    }
    unsigned char tag = token != 0 ? static_cast<unsigned char>(token) : kWbxmlLiteral;
    if (hasContent) tag |= kWbxmlHasContent;
    const bool writeAttributes = attributeSeen && attributes.size() > 0;
    if (writeAttributes) tag |= kWbxmlHasAttributes;
    out_.Put(tag);
    if (token == 0) out_.PutMultiByte(static_cast<uint32_t>(literalOffset));
    if (writeAttributes) {
      out_.Append(attributes.data(), attributes.size());
      out_.Put(kWbxmlEnd);
    }
    state_.afterStartTag = hasContent;
    state_.startToken = token;
    state_.startPage = page;
    if (foldedPair) {
      state_.afterStartTag = false;
      SkipWhiteSpaceAfterTag(true);
    } else {
      while (WbxmlDocumentIsBlankOrControl(*p_)) ++p_;
    }
  }

  // "<name ...>" followed, after white space only, by "</name>": one empty element.
  bool FoldEmptyPair(const std::string& name) {
    const char* q = p_;
    while (WbxmlDocumentIsBlankOrControl(*q)) ++q;
    if (q[0] != '<' || q[1] != '/' || strncasecmp(q + 2, name.c_str(), name.size()) != 0 || q[2 + name.size()] != '>') {
      return false;
    }
    stack_.pop_back();
    p_ = q + 3 + name.size();
    return true;
  }

  void ReadText() {
    std::string run;
    while (*p_ != 0 && *p_ != '<' && run.size() < kWbxmlTextRunMax) {
      if (IsControl(*p_)) {
        run.push_back(' ');
        ++p_;
        while (WbxmlDocumentIsBlankOrControl(*p_)) ++p_;
      } else {
        run.push_back(*p_++);
      }
    }
    WriteContent(run, false);
  }

  void WriteContent(std::string_view run, bool cdata) {
    if (vocabulary_.writeContent != nullptr) {
      vocabulary_.writeContent(state_, run, cdata, out_);
    } else if (!run.empty()) {
      WBXMLEncodeContentText(state_.TextOptions(), run, out_);
    }
    state_.afterStartTag = false;
  }

  // After a tag other than a compiled start tag, white space goes when it begins with a
  // control character (a line break), and after an end tag also when only white space
  // stands before the next tag; otherwise it is the start of the next text.
  void SkipWhiteSpaceAfterTag(bool endTag) {
    if (IsControl(*p_)) {
      while (WbxmlDocumentIsBlankOrControl(*p_)) ++p_;
      return;
    }
    if (endTag) {
      const char* q = p_;
      while (WbxmlDocumentIsBlankOrControl(*q)) ++q;
      if (*q == '<') p_ = q;
    }
  }

  const WbxmlVocabulary& vocabulary_;
  WbxmlCompileState& state_;
  WbxmlSink& out_;
  std::vector<std::string> stack_;
  std::vector<unsigned char> attributeArea_;
  const char* p_ = nullptr;
  bool stopped_ = false;
};

}  // namespace

uint32_t CompileWbxmlDocument(const WbxmlVocabulary& vocabulary, const char* xml, unsigned char* output,
                              uint32_t outputSize, uint32_t& outputLength, bool inputIsUTF8, bool outputUTF8) {
  outputLength = 0;
  if (xml == nullptr || output == nullptr) return 0;
  WbxmlCompileState state;
  state.compilerName = vocabulary.compilerName;
  state.inputIsUTF8 = inputIsUTF8;
  state.outputUTF8 = outputUTF8;
  state.context = vocabulary.context;
  ReadXmlDeclaration(xml, state);
  const char* root = strstr(xml, vocabulary.rootStart);
  if (root == nullptr) return 0;
  if (vocabulary.prepare != nullptr) vocabulary.prepare(state, xml);

  WbxmlSink out(output, outputSize);
  out.Put(vocabulary.version);
  if (vocabulary.textualPublicId != nullptr) {
    out.Put(0x00);
    out.PutMultiByte(0);
    state.stringTable.append(vocabulary.textualPublicId);
    state.stringTable.push_back('\0');
  } else {
    out.Put(vocabulary.publicId);
  }
  out.Put(vocabulary.charset);
  const uint32_t tableAt = out.size();

  try {
    DocumentWalk walk(vocabulary, state, out);
    walk.Run(root);
    walk.CloseOpenElements();
  } catch (const std::bad_alloc&) {
    WriteDebugLogF(vocabulary.compilerName, "Out of memory compiling the document");
    return 0;
  }

  unsigned char tableLength[5];
  uint32_t lengthBytes = 0;
  WSPEncodeUintvar(static_cast<uint32_t>(state.stringTable.size()), tableLength, lengthBytes);
  const size_t insert = lengthBytes + state.stringTable.size();
  if (out.full() || insert > outputSize - out.size()) {
    WriteDebugLogF(vocabulary.compilerName, "Output of %u bytes is too small for the document", outputSize);
    return 0;
  }
  memmove(output + tableAt + insert, output + tableAt, out.size() - tableAt);
  memcpy(output + tableAt, tableLength, lengthBytes);
  memcpy(output + tableAt + lengthBytes, state.stringTable.data(), state.stringTable.size());
  outputLength = out.size() + static_cast<uint32_t>(insert);
  return outputLength;
}

const char* ReadAttributeValueAfterName(const char* afterName, char* value, bool* hasValue) {
  const char* p = afterName;
  while (WbxmlDocumentIsBlankOrControl(*p)) ++p;
  value[0] = 0;
  *hasValue = *p == '=';
  if (!*hasValue) return p;
  return GetQuotedAttributeValue(p, value, kWbxmlAttributeValueSize);
}

const char* MatchAttributeName(const char* position, const char* name) {
  const size_t length = strlen(name);
  return strncasecmp(position, name, length) == 0 ? position + length : nullptr;
}

WbxmlVocabulary NamedWbxmlVocabulary(const char* compilerName, const char* rootStart, const char* rootName,
                                     unsigned char publicId,
                                     unsigned (*tagToken)(const char*, unsigned, unsigned*),
                                     const char* (*readAttribute)(WbxmlCompileState&, const char*, WbxmlSink&)) {
  WbxmlVocabulary vocabulary;
  vocabulary.compilerName = compilerName;
  vocabulary.rootStart = rootStart;
  vocabulary.rootName = rootName;
  vocabulary.publicId = publicId;
  vocabulary.tagToken = tagToken;
  vocabulary.readAttribute = readAttribute;
  return vocabulary;
}
