// A page's form as a browser submits it (see browser_form.h).
#include "tests/support/browser_form.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string_view>

#include "foundation/text/templates.h"

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string DecodeEntities(std::string_view text) {
  static const std::pair<const char*, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}, {"&#x27;", '\''}};
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool decoded = false;
    for (const auto& [entity, character] : kNamed) {
      const std::string_view name(entity);
      if (Lower(text.substr(i, name.size())) == name) {
        out += character;
        i += name.size();
        decoded = true;
        break;
      }
    }
    if (!decoded) out += text[i++];
  }
  return out;
}

// One start tag: its name (lower case) and attributes (names lower case, values decoded; a
// bare attribute holds "").
struct Tag {
  std::string name;
  std::map<std::string, std::string> attributes;
  bool Has(const std::string& attribute) const { return attributes.count(attribute) != 0; }
  std::string Get(const std::string& attribute) const {
    const auto found = attributes.find(attribute);
    return found == attributes.end() ? "" : found->second;
  }
};

// The tag starting at page[at] ("<"); *end is set after its ">".
Tag ReadTag(const std::string& page, size_t at, size_t* end) {
  Tag tag;
  size_t i = at + 1;
  const auto skipBlanks = [&] {
    while (i < page.size() && std::isspace(static_cast<unsigned char>(page[i]))) ++i;
  };
  const auto readWord = [&] {
    const size_t start = i;
    while (i < page.size() && !std::isspace(static_cast<unsigned char>(page[i])) && page[i] != '>' &&
           page[i] != '=' && page[i] != '/')
      ++i;
    return Lower(std::string_view(page).substr(start, i - start));
  };
  const bool endTag = i < page.size() && page[i] == '/';
  if (endTag) ++i;
  tag.name = (endTag ? "/" : "") + readWord();
  for (;;) {
    skipBlanks();
    if (i >= page.size() || page[i] == '>') break;
    if (page[i] == '/') {
      ++i;
      continue;
    }
    const std::string attribute = readWord();
    skipBlanks();
    std::string value;
    if (i < page.size() && page[i] == '=') {
      ++i;
      skipBlanks();
      if (i < page.size() && (page[i] == '"' || page[i] == '\'')) {
        const char quote = page[i++];
        const size_t close = page.find(quote, i);
        value = page.substr(i, close - i);
        i = close == std::string::npos ? page.size() : close + 1;
      } else {
        const size_t start = i;
        while (i < page.size() && !std::isspace(static_cast<unsigned char>(page[i])) && page[i] != '>') ++i;
        value = page.substr(start, i - start);
      }
    }
    if (attribute.empty()) {
      ++i;  // a stray character
      continue;
    }
    tag.attributes[attribute] = DecodeEntities(value);
  }
  *end = i < page.size() ? i + 1 : page.size();
  return tag;
}

size_t FindNoCase(const std::string& text, std::string_view pattern, size_t from) {
  const std::string lower = Lower(text);
  return lower.find(Lower(pattern), from);
}

}  // namespace

FormFields BrowserFormFields(const std::string& page) {
  FormFields fields;
  const size_t formStart = FindNoCase(page, "<form", 0);
  if (formStart == std::string::npos) return fields;
  const size_t formEnd = std::min(FindNoCase(page, "</form", formStart), page.size());
  std::string selectName;                   // the open list's name
  std::string firstOption, selectedOption;  // its first and its selected option
  bool optionSelected = false;
  for (size_t at = page.find('<', formStart); at < formEnd; at = page.find('<', at)) {
    size_t end = 0;
    const Tag tag = ReadTag(page, at, &end);
    if (tag.name == "input") {
      const std::string type = Lower(tag.Get("type"));
      const std::string name = tag.Get("name");
      const bool button = type == "submit" || type == "image" || type == "button" || type == "reset";
      if (type == "checkbox" || type == "radio") {
        if (!name.empty() && tag.Has("checked")) fields.emplace_back(name, tag.Has("value") ? tag.Get("value") : "on");
      } else if (!name.empty() && !button) {
        fields.emplace_back(name, tag.Get("value"));
      }
    } else if (tag.name == "textarea") {
      const size_t close = std::min(FindNoCase(page, "</textarea", end), formEnd);
      std::string text = DecodeEntities(std::string_view(page).substr(end, close - end));
      if (text.rfind("\r\n", 0) == 0) {
        text.erase(0, 2);
      } else if (text.rfind("\n", 0) == 0) {
        text.erase(0, 1);
      }
      fields.emplace_back(tag.Get("name"), text);
      end = close;
    } else if (tag.name == "select") {
      selectName = tag.Get("name");
      firstOption.clear();
      selectedOption.clear();
      optionSelected = false;
    } else if (tag.name == "option" && !selectName.empty()) {
      std::string value = tag.Get("value");
      if (!tag.Has("value")) {
        const size_t close = std::min(page.find('<', end), formEnd);
        value = DecodeEntities(std::string_view(page).substr(end, close - end));
      }
      if (firstOption.empty()) firstOption = value;
      if (tag.Has("selected") && !optionSelected) {
        selectedOption = value;
        optionSelected = true;
      }
    } else if (tag.name == "/select" && !selectName.empty()) {
      fields.emplace_back(selectName, optionSelected ? selectedOption : firstOption);
      selectName.clear();
    }
    at = end;
  }
  return fields;
}

void SetFormField(FormFields* fields, const std::string& name, const std::string& value) {
  for (auto& [field, current] : *fields) {
    if (field == name) {
      current = value;
      return;
    }
  }
  fields->emplace_back(name, value);
}

void RemoveFormField(FormFields* fields, const std::string& name) {
  std::erase_if(*fields, [&](const auto& field) { return field.first == name; });
}

std::string FormField(const FormFields& fields, const std::string& name) {
  for (const auto& [field, value] : fields) {
    if (field == name) return value;
  }
  return "";
}

std::string EncodeFormBody(const FormFields& fields, const std::string& button, const std::string& buttonValue) {
  std::string body;
  for (const auto& [name, value] : fields) body += URLEncodeValue(name) + "=" + URLEncodeValue(value) + "&";
  return body + URLEncodeValue(button) + "=" + URLEncodeValue(buttonValue);
}
