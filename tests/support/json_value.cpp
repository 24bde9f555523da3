// The JSON reader of json_value.h: a recursive descent over the text, depth-limited so that
// a runaway peer line cannot exhaust the stack.
#include "tests/support/json_value.h"

#include <cstdio>
#include <cstdlib>

namespace {
// operator[] returns references, so a lookup that finds nothing needs an object that outlives the
// call. All such lookups share this one.
const JsonValue& NullValue() {
  static const JsonValue null;
  return null;
}
// The outermost value has depth 0 and depth 64 is still accepted, so 65 arrays may be nested as
// long as the innermost is empty.
constexpr int kMaxDepth = 64;
}  // namespace

// A failed lookup gives a null value, which is itself no object, so event["a"]["b"] is allowed
// even without "a". The reference lives only as long as the value it came from.
const JsonValue& JsonValue::operator[](std::string_view key) const {
  if (kind_ != Kind::kObject) return NullValue();
  const auto found = members_.find(key);
  return found == members_.end() ? NullValue() : found->second;
}

// Tells a member written as null from one that is absent, which operator[] cannot.
bool JsonValue::Has(std::string_view key) const {
  return kind_ == Kind::kObject && members_.find(key) != members_.end();
}

// Works through the text with one position, at_. Each Parse method starts on the first character
// of its construct and leaves at_ just after it; on failure it returns false and the value may be
// half filled. text_ is only a view, so the text must outlive the parser.
class JsonParser {
 public:
  explicit JsonParser(std::string_view text) : text_(text) {}

  bool ParseDocument(JsonValue* value, std::string* error) {
    // Blanks may follow the value but nothing else. For "{} x" the value parses, at_ stops at 3
    // and the text is refused; no method has set error_ then, so the message is made here.
    const bool ok = ParseValue(value, 0) && (SkipBlanks(), at_ == text_.size());
    // Only the outermost value gets its source text; Source() of a member or item is empty.
    if (ok) value->source_.assign(text_);
    if (!ok && error != nullptr) {
      *error = error_.empty() ? "unexpected text at offset " + std::to_string(at_) : error_;
    }
    return ok;
  }

 private:
  void SkipBlanks() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\r' ||
                                  text_[at_] == '\n')) {
      ++at_;
    }
  }

  bool Fail(const std::string& why) {
    // The first reason is kept, so an outer method cannot replace the more exact message of an
    // inner one.
    if (error_.empty()) error_ = why + " at offset " + std::to_string(at_);
    return false;
  }

  // Looks only at the word's own length. In "truex" the word passes and the caller then stumbles
  // over the x.
  bool Literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return Fail("unknown literal");
    at_ += word.size();
    return true;
  }

  // The first character decides the kind, and whatever is left over is tried as a number. Only
  // arrays and objects raise the depth.
  bool ParseValue(JsonValue* value, int depth) {
    if (depth > kMaxDepth) return Fail("nesting too deep");
    SkipBlanks();
    if (at_ >= text_.size()) return Fail("value missing");
    const char c = text_[at_];
    if (c == '{') return ParseObject(value, depth);
    if (c == '[') return ParseArray(value, depth);
    if (c == '"') {
      value->kind_ = JsonValue::Kind::kString;
      return ParseString(&value->text_);
    }
    if (c == 't' || c == 'f') {
      value->kind_ = JsonValue::Kind::kBool;
      value->boolean_ = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      value->kind_ = JsonValue::Kind::kNull;
      return Literal("null");
    }
    return ParseNumber(value);
  }

  bool ParseNumber(JsonValue* value) {
    const size_t start = at_;
    while (at_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[at_]) !=
                                     std::string_view::npos) {
      ++at_;
    }
    if (at_ == start) return Fail("unexpected character");
    // strtod needs a terminating zero, which a view into the text does not have, so the digits are
    // copied.
    const std::string number(text_.substr(start, at_ - start));
    char* end = nullptr;
    value->number_ = std::strtod(number.c_str(), &end);
    // The whole run must be one number: "1-2" is collected in one piece, but strtod stops at the
    // minus and it is refused.
    if (end == nullptr || *end != '\0') return Fail("bad number");
    value->kind_ = JsonValue::Kind::kNumber;
    return true;
  }

  // Writes one to four octets by the size of the code. 0x20AC takes three: 0xE2, 0x82, 0xAC.
  static void AppendUtf8(std::string* out, uint32_t code) {
    if (code < 0x80) {
      out->push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (code >> 6)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (code >> 12)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (code >> 18)));
      out->push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  bool ParseHex4(uint32_t* code) {
    // Checking for all four digits here lets the loop read without further bounds tests.
    if (at_ + 4 > text_.size()) return Fail("short \\u escape");
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      *code <<= 4;
      if (c >= '0' && c <= '9') *code |= static_cast<uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') *code |= static_cast<uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') *code |= static_cast<uint32_t>(c - 'A' + 10);
      else return Fail("bad \\u escape");
    }
    return true;
  }

  // Appends to out without clearing it, so callers pass an empty string. Octets outside escapes
  // are copied unchanged, which keeps UTF-8 as it came.
  bool ParseString(std::string* out) {
    ++at_;  // the opening quote
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      // A backslash as the last character leaves the loop and is reported as a string without its
      // end.
      if (at_ >= text_.size()) break;
      const char escape = text_[at_++];
      switch (escape) {
        case '"': case '\\': case '/': out->push_back(escape); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t code = 0;
          if (!ParseHex4(&code)) return false;
          // A surrogate pair makes one character outside the basic plane.
          if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
            at_ += 2;
            uint32_t low = 0;
            if (!ParseHex4(&low)) return false;
            if (low >= 0xDC00 && low < 0xE000) {
              // Each half gives ten bits. For D83D and DE00 that is 0x10000 + (0x3D << 10) + 0x200
              // = 0x1F600.
              code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            } else {
              AppendUtf8(out, code);
              code = low;
            }
          }
          AppendUtf8(out, code);
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
    return Fail("string without its end");
  }

  bool ParseArray(JsonValue* value, int depth) {
    value->kind_ = JsonValue::Kind::kArray;
    ++at_;
    SkipBlanks();
    // The empty array is handled apart because the loop expects a value first. For the same reason
    // "[1,]" fails: after the comma a value has to follow.
    if (at_ < text_.size() && text_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      JsonValue item;
      if (!ParseValue(&item, depth + 1)) return false;
      value->items_.push_back(std::move(item));
      SkipBlanks();
      if (at_ >= text_.size()) return Fail("array without its end");
      const char c = text_[at_++];
      if (c == ']') return true;
      if (c != ',') return Fail("expected , or ]");
    }
  }

  bool ParseObject(JsonValue* value, int depth) {
    value->kind_ = JsonValue::Kind::kObject;
    ++at_;
    SkipBlanks();
    if (at_ < text_.size() && text_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      SkipBlanks();
      if (at_ >= text_.size() || text_[at_] != '"') return Fail("expected a member name");
      std::string key;
      if (!ParseString(&key)) return false;
      SkipBlanks();
      if (at_ >= text_.size() || text_[at_++] != ':') return Fail("expected :");
      JsonValue member;
      if (!ParseValue(&member, depth + 1)) return false;
      // A name that occurs twice keeps its last value. The map sorts by name, so the order in the
      // text is lost.
      value->members_[key] = std::move(member);
      SkipBlanks();
      if (at_ >= text_.size()) return Fail("object without its end");
      const char c = text_[at_++];
      if (c == '}') return true;
      if (c != ',') return Fail("expected , or }");
    }
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string error_;
};

// The value is cleared first, because parsing appends to its items and strings, and cleared again
// on failure so that no half-read value remains. The text must not be a view into *value, such as
// its own Source(), since the first clearing would destroy it.
bool ParseJson(std::string_view text, JsonValue* value, std::string* error) {
  *value = JsonValue();
  JsonParser parser(text);
  if (!parser.ParseDocument(value, error)) {
    *value = JsonValue();
    return false;
  }
  return true;
}

std::string JsonQuote(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof(escape), "\\u%04X", static_cast<unsigned char>(c));
          out += escape;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}
