// The request text both the link and its receive poll build: raw request files, target and
// Host line, place-holders and masked secrets.
#include "gateway/smsc/http/http_request_text.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/http/wire/http_wire.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"

namespace {

// True when the head's "Content-Type:" line names an XML type.
bool IsXmlContent(const std::string& head) {
  const char* line = FindHeaderAtLineStart(head.c_str(), "Content-Type:");
  if (line == nullptr) return false;
  const char* end = std::strpbrk(line, "\r\n");
  const std::string value(line, end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line));
  return FindNoCase(value.c_str(), "xml") != nullptr;
}

}  // namespace

std::string ReadRawRequestFile(const std::string& path) {
  std::string text;
  FILE* file = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
  if (file == nullptr) return text;
  char buffer[8192];
  const size_t got = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  text.assign(buffer, got);
  return text;
}

void SplitRawRequest(const std::string& text, std::string* head, std::string* body) {
  size_t end = std::string::npos;
  size_t bodyStart = text.size();
  for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    size_t next = at + 1;
    if (next < text.size() && text[next] == '\r') ++next;
    if (next < text.size() && text[next] == '\n') {
      end = at;
      bodyStart = next + 1;
      break;
    }
  }
  *head = end == std::string::npos ? text : text.substr(0, end);
  while (!head->empty() && (head->back() == '\r' || head->back() == '\n')) head->pop_back();
  *head += "\r\n";
  *body = bodyStart < text.size() ? text.substr(bodyStart) : "";
}

void AddTargetAndHost(std::string* head, const std::string& rootUrl, const std::string& hostText, bool plainProxy) {
  const size_t blank = head->find(' ');
  if (blank != std::string::npos && blank + 1 < head->size() && (*head)[blank + 1] == '/') {
    std::string prefix = rootUrl;
    if (plainProxy) prefix = "http://" + hostText + prefix;
    head->insert(blank + 1, prefix);
  }
  if (!plainProxy) *head += "Host: " + hostText + "\r\n";
}

HttpBodyKind BodyKindOf(const std::string& head, bool rawXmlValues) {
  if (FindNoCase(head.c_str(), "application/x-www-form-urlencoded") != nullptr) return HttpBodyKind::kForm;
  if (FindNoCase(head.c_str(), "application/json") != nullptr) return HttpBodyKind::kJson;
  if (!rawXmlValues && IsXmlContent(head)) return HttpBodyKind::kXml;
  return HttpBodyKind::kRaw;
}

std::string FillPlaceholders(const std::string& text, const std::vector<HttpPlaceholder>& values, bool head,
                             HttpBodyKind kind) {
  std::string out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find("@@", at);
    if (open == std::string::npos) break;
    const size_t close = text.find("@@", open + 2);
    if (close == std::string::npos) break;
    const std::string_view name(text.data() + open + 2, close - open - 2);
    const HttpPlaceholder* found = nullptr;
    for (const HttpPlaceholder& each : values) {
      if (EqualsNoCase(each.name, name) && (head || !each.headOnly)) {
        found = &each;
        break;
      }
    }
    if (found == nullptr) {
      // Not a place-holder: the second "@@" may open the next one.
      out.append(text, at, close - at);
      at = close;
      continue;
    }
    out.append(text, at, open - at);
    if (found->asIs && head) {
      out += found->value;
    } else if (head || kind == HttpBodyKind::kForm) {
      out += URLEncodeValue(found->value);
    } else if (kind == HttpBodyKind::kJson) {
      out += JSONEscapeValue(found->value);
    } else if (kind == HttpBodyKind::kXml) {
      out += HTMLEscapeValue(found->value);
    } else {
      out += found->value;
    }
    at = close + 2;
  }
  out.append(text, at, std::string::npos);
  return out;
}

std::string MaskSecrets(std::string text, const std::vector<std::string>& secrets) {
  auto replaceAll = [&text](const std::string& what) {
    if (what.empty()) return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 5))
      text.replace(at, what.size(), "*****");
  };
  for (const std::string& secret : secrets) {
    replaceAll(secret);
    replaceAll(URLEncodeValue(secret));
    replaceAll(JSONEscapeValue(secret));
    replaceAll(HTMLEscapeValue(secret));
  }
  // The Authorization line's value.
  for (char* line = FindHeaderAtLineStart(text.data(), "Authorization:"); line != nullptr;
       line = FindHeaderAtLineStart(line, "Authorization:")) {
    const size_t start = static_cast<size_t>(line - text.data());
    const size_t end = text.find_first_of("\r\n", start);
    text.replace(start, (end == std::string::npos ? text.size() : end) - start, " *****");
    line = text.data() + start + 6;
  }
  return text;
}
