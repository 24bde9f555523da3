// A small JSON reader for the event lines that test peers print (one object per line), and
// the quoting of values for the commands tests send them.
//
// Subtle: a missing member reads as null, and every accessor of a value of another kind
// gives its empty default, so a test asserts on event["status"].Int() without checking kinds
// first; only ParseJson itself reports malformed text.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

  Kind kind() const { return kind_; }
  bool IsNull() const { return kind_ == Kind::kNull; }
  bool IsString() const { return kind_ == Kind::kString; }
  bool IsNumber() const { return kind_ == Kind::kNumber; }

  // The string (empty for other kinds), the number (0 for other kinds), the bool.
  const std::string& Str() const { return text_; }
  double Number() const { return number_; }
  int64_t Int() const { return static_cast<int64_t>(number_); }
  bool Bool() const { return kind_ == Kind::kBool && boolean_; }

  // Members of an object (a null value when absent or not an object).
  const JsonValue& operator[](std::string_view key) const;
  bool Has(std::string_view key) const;
  const std::map<std::string, JsonValue, std::less<>>& Members() const { return members_; }
  // Items of an array.
  const std::vector<JsonValue>& Items() const { return items_; }

  // The text the value was parsed from (for failure messages).
  const std::string& Source() const { return source_; }

 private:
  friend class JsonParser;
  Kind kind_ = Kind::kNull;
  bool boolean_ = false;
  double number_ = 0;
  std::string text_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue, std::less<>> members_;
  std::string source_;
};

// Parses one JSON text (surrounding blanks allowed). False with *error set when it is not
// valid JSON.
bool ParseJson(std::string_view text, JsonValue* value, std::string* error = nullptr);

// The value as a JSON string literal, quotes included (UTF-8 kept, controls escaped).
std::string JsonQuote(std::string_view value);
