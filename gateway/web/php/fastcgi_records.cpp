// Building and reading FastCGI records.
#include "gateway/web/php/fastcgi_records.h"

namespace {

constexpr uint8_t kFcgiVersion = 1;
constexpr uint8_t kFcgiResponder = 1;
constexpr uint8_t kFcgiKeepConn = 1;

void AppendLength(std::string* out, size_t length) {
  if (length < 128) {
    *out += static_cast<char>(length);
    return;
  }
  *out += static_cast<char>(0x80 | ((length >> 24) & 0x7F));
  *out += static_cast<char>((length >> 16) & 0xFF);
  *out += static_cast<char>((length >> 8) & 0xFF);
  *out += static_cast<char>(length & 0xFF);
}

}  // namespace

std::string FastCgiRecord(uint8_t type, uint16_t requestId, std::string_view content) {
  if (content.size() > kFcgiMaxContent) content = content.substr(0, kFcgiMaxContent);
  std::string record;
  record.reserve(kFcgiHeaderLength + content.size());
  record += static_cast<char>(kFcgiVersion);
  record += static_cast<char>(type);
  record += static_cast<char>(requestId >> 8);
  record += static_cast<char>(requestId & 0xFF);
  record += static_cast<char>(content.size() >> 8);
  record += static_cast<char>(content.size() & 0xFF);
  record += '\0';  // padding length
  record += '\0';  // reserved
  record += content;
  return record;
}

std::string FastCgiBeginRequest(uint16_t requestId) {
  std::string body(8, '\0');
  body[1] = static_cast<char>(kFcgiResponder);
  body[2] = static_cast<char>(kFcgiKeepConn);
  return FastCgiRecord(kFcgiBeginRequest, requestId, body);
}

std::string FastCgiParams(uint16_t requestId, const std::vector<std::string>& environment) {
  std::string records;
  std::string content;
  for (const std::string& variable : environment) {
    const size_t equals = variable.find('=');
    const std::string_view name = std::string_view(variable).substr(0, equals);
    const std::string_view value =
        equals == std::string::npos ? std::string_view() : std::string_view(variable).substr(equals + 1);
    std::string pair;
    AppendLength(&pair, name.size());
    AppendLength(&pair, value.size());
    pair += name;
    pair += value;
    if (pair.size() > kFcgiMaxContent) continue;  // no record could carry it
    if (content.size() + pair.size() > kFcgiMaxContent) {
      records += FastCgiRecord(kFcgiParams, requestId, content);
      content.clear();
    }
    content += pair;
  }
  if (!content.empty()) records += FastCgiRecord(kFcgiParams, requestId, content);
  records += FastCgiRecord(kFcgiParams, requestId, "");
  return records;
}

std::vector<std::string> FastCgiStdinRecords(uint16_t requestId, std::string_view body) {
  std::vector<std::string> records;
  for (size_t at = 0; at < body.size(); at += kFcgiStdinChunk) {
    records.push_back(FastCgiRecord(kFcgiStdin, requestId, body.substr(at, kFcgiStdinChunk)));
  }
  return records;
}

FastCgiHeader ParseFastCgiHeader(const unsigned char* octets) {
  FastCgiHeader header;
  header.version = octets[0];
  header.type = octets[1];
  header.requestId = static_cast<uint16_t>((octets[2] << 8) | octets[3]);
  header.contentLength = static_cast<uint16_t>((octets[4] << 8) | octets[5]);
  header.paddingLength = octets[6];
  return header;
}
