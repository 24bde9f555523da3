// MM1 request readers over bytes alone.
#include "relay/web/mm1_codec.h"

#include <strings.h>

#include <algorithm>

#include "foundation/mime/wsp_readers.h"
#include "foundation/text/text_helpers.h"

namespace {

constexpr size_t kTransactionIdMax = 500;


bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool EndsCredential(char c, bool password) {
  if (c == '?' || c == '=' || IsBlankOrControl(c)) return true;
  return password && c == '/';
}

// The whole field of code (code octet first); empty when absent.
std::vector<unsigned char> FindField(const unsigned char* pdu, size_t length, unsigned char code, size_t capacity) {
  std::vector<unsigned char> field(capacity);
  size_t fieldLength = 0;
  if (pdu == nullptr || !FindWSPHeaderField(pdu, length, code, field.data(), fieldLength, capacity)) return {};
  field.resize(fieldLength);
  return field;
}

// A value-length (short length octet or 0x1F and a uintvar): the cursor after it and the end
// of the value, cut at end. False when the value does not start with a length.
bool ValueLength(const unsigned char** cursor, const unsigned char* end, const unsigned char** valueEnd) {
  if (*cursor >= end || **cursor > 0x1F) return false;
  *valueEnd = WSPValueLengthEnd(*cursor, end);
  return true;
}

std::string_view TextUntilZero(const unsigned char* c, const unsigned char* end) {
  if (c < end && *c == 0x7F) ++c;  // quote of a text that starts with a high octet
  const unsigned char* stop = std::find(c, end, 0);
  return std::string_view(reinterpret_cast<const char*>(c), static_cast<size_t>(stop - c));
}

}  // namespace

std::string_view RelayRequestPath(std::string_view request) {
  size_t at = 0;
  while (at < request.size() && (request[at] == ' ' || request[at] == '\t')) ++at;
  while (at < request.size() && !IsBlankOrControl(request[at])) ++at;  // method
  while (at < request.size() && (request[at] == ' ' || request[at] == '\t')) ++at;
  size_t end = at;
  while (end < request.size() && !IsBlankOrControl(request[end])) ++end;
  std::string_view target = request.substr(at, end - at);
  if (StartsWithNoCase(target, "http://")) {
    const size_t slash = target.find('/', 7);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
  }
  return target;
}

std::string Mm1UrlDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 2 < text.size() && HexDigitOrNone(text[i + 1]) >= 0 && HexDigitOrNone(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitOrNone(text[i + 1]) * 16 + HexDigitOrNone(text[i + 2]));
      i += 2;
    }
  }
  return out;
}

Mm1Addressing ParseMm1Path(std::string_view fullPath, std::string_view basicUser, std::string_view basicPassword,
                           bool (*isUser)(const std::string& name)) {
  Mm1Addressing result;
  std::string_view path = fullPath;
  if (!path.empty() && path[0] == '/') path.remove_prefix(1);
  if (StartsWithNoCase(path, "mm1/")) {
    result.prefix = Mm1Prefix::kMm1;
    path.remove_prefix(4);
  } else if (EqualsNoCase(path.substr(0, path.find('?')), "mm1")) {
    result.prefix = Mm1Prefix::kMm1;
    path = {};
  } else if (StartsWithNoCase(path, "eaif/")) {
    result.prefix = Mm1Prefix::kEaif;
    path.remove_prefix(5);
  } else if (EqualsNoCase(path.substr(0, path.find('?')), "eaif")) {
    result.prefix = Mm1Prefix::kEaif;
    path = {};
  }

  // The path's credentials: the name up to '=', '?', a blank or the end; then the password.
  size_t at = 0;
  while (at < path.size() && !EndsCredential(path[at], false)) ++at;
  std::string pathAccount = Mm1UrlDecode(path.substr(0, at));
  std::string pathPassword;
  if (at < path.size() && path[at] == '=') {
    size_t end = ++at;
    while (end < path.size() && !EndsCredential(path[end], true)) ++end;
    pathPassword = Mm1UrlDecode(path.substr(at, end - at));
  }

  if (!basicUser.empty()) {
    result.account = basicUser;
    result.password = basicPassword;
  } else {
    result.account = pathAccount;
    result.password = pathPassword;
    const size_t hyphen = result.account.rfind('-');
    if (result.prefix == Mm1Prefix::kNone && hyphen != std::string::npos && result.password.empty() &&
        (isUser == nullptr || !isUser(result.account))) {
      result.password = result.account.substr(hyphen + 1);
      result.account.resize(hyphen);
    }
  }
  if (result.account.size() > kMm1AccountMax) result.account.resize(kMm1AccountMax);
  if (result.password.size() > kMm1PasswordMax) result.password.resize(kMm1PasswordMax);

  // Arguments after the first '?', separated by '?' and '&', at most 8,192 bytes in all.
  const size_t query = fullPath.find('?');
  if (query != std::string_view::npos) {
    std::string_view rest = fullPath.substr(query + 1);
    size_t total = 0;
    while (!rest.empty()) {
      size_t end = 0;
      while (end < rest.size() && rest[end] != '&' && rest[end] != '?') ++end;
      std::string argument = Mm1UrlDecode(rest.substr(0, end));
      if (!argument.empty() && total + argument.size() <= kMm1ArgumentsMax) {
        total += argument.size();
        result.arguments.push_back(std::move(argument));
      }
      rest = end < rest.size() ? rest.substr(end + 1) : std::string_view();
    }
  }
  return result;
}

bool Mm1NextHeaderField(const unsigned char*& cursor, const unsigned char* end, Mm1PduField* field) {
  if (cursor == nullptr || cursor >= end) return false;
  *field = Mm1PduField();
  if (*cursor < 0x80) {
    // An application header: its name as text, then its value; kept with code 0.
    cursor = std::find(cursor, end, 0);
    if (cursor < end) ++cursor;
  } else {
    field->code = *cursor++;
  }
  field->value = cursor;
  cursor = SkipWSPFieldValue(cursor, end);
  field->end = cursor;
  // Nothing after the Content-Type is a header field.
  if (field->code == 0x84) cursor = end;
  return true;
}

std::vector<Mm1PduField> Mm1HeaderFields(const unsigned char* pdu, size_t length) {
  std::vector<Mm1PduField> fields;
  if (pdu == nullptr) return fields;
  const unsigned char* cursor = pdu;
  Mm1PduField field;
  while (Mm1NextHeaderField(cursor, pdu + length, &field)) fields.push_back(field);
  return fields;
}

size_t Mm1CountHeaderFields(const unsigned char* pdu, size_t length, size_t stopAbove) {
  size_t count = 0;
  const unsigned char* cursor = pdu;
  Mm1PduField field;
  while (count <= stopAbove && Mm1NextHeaderField(cursor, pdu + length, &field)) ++count;
  return count;
}

bool Mm1FindHeaderField(const unsigned char* pdu, size_t length, unsigned char code, Mm1PduField* found) {
  const unsigned char* cursor = pdu;
  Mm1PduField field;
  while (Mm1NextHeaderField(cursor, pdu + length, &field)) {
    if (field.code != code) continue;
    *found = field;
    return true;
  }
  return false;
}

bool Mm1HasField(const std::vector<Mm1PduField>& fields, unsigned char code) {
  return std::any_of(fields.begin(), fields.end(), [code](const Mm1PduField& field) { return field.code == code; });
}

std::string_view Mm1FieldTextInPdu(const Mm1PduField& field) {
  const unsigned char* c = field.value;
  const unsigned char* end = field.end;
  if (c == nullptr || c >= end) return {};
  if (*c >= 0x80) return {};
  if (*c <= 0x1F) {
    if (!ValueLength(&c, end, &end)) return {};
    if (c < end) WSPDecodeInteger(c, end);  // the character set
  }
  return TextUntilZero(c, end);
}

std::string Mm1FieldText(const Mm1PduField& field) { return std::string(Mm1FieldTextInPdu(field)); }

std::string Mm1FromAddress(const Mm1PduField& field) {
  const unsigned char* c = field.value;
  const unsigned char* end = field.end;
  if (c == nullptr || !ValueLength(&c, end, &end)) return "";
  if (c >= end || *c != 0x80) return "";
  ++c;
  return Mm1FieldText(Mm1PduField{field.code, c, end}).substr(0, kMm1AddressMax);
}

void Mm1PduRecipients(const std::vector<Mm1PduField>& fields, bool envelope, std::vector<std::string>* entries) {
  for (const Mm1PduField& field : fields) {
    const char* prefix = nullptr;
    if (field.code == 0x97) prefix = envelope ? "D-TO: " : "TO: ";
    if (field.code == 0x82) prefix = envelope ? "D-CC: " : "CC: ";
    if (field.code == 0x81 && !envelope) prefix = "BCC: ";
    if (prefix == nullptr) continue;
    const std::string value = Mm1FieldText(field);
    size_t start = 0;
    for (size_t i = 0; i <= value.size(); ++i) {
      if (i < value.size() && value[i] != ',' && value[i] != ';') continue;
      std::string address = value.substr(start, i - start);
      start = i + 1;
      while (!address.empty() && static_cast<unsigned char>(address.back()) <= 0x20) address.pop_back();
      while (!address.empty() && address[0] == ' ') address.erase(0, 1);
      if (address.find('@') != std::string::npos) {
        const size_t type = address.find("/TYPE=");
        if (type != std::string::npos) address.resize(type);
      }
      if (!address.empty()) entries->push_back(prefix + address);
    }
  }
}

uint8_t Mm1ClientVersion(const unsigned char* pdu, size_t length, uint8_t defaultVersion) {
  const std::vector<unsigned char> field = FindField(pdu, length, 0x8D, 16);
  if (field.size() < 2) return defaultVersion;
  if (field[1] < 0x90) return 0x90;
  if (field[1] > 0x93) return 0x93;
  return field[1];
}

std::vector<unsigned char> BuildMm1AnswerPdu(uint8_t answerType, const unsigned char* requestPdu, size_t requestLength,
                                            uint8_t version, uint8_t status, uint8_t textCode, std::string_view text) {
  std::vector<unsigned char> pdu = {0x8C, answerType};
  const std::vector<unsigned char> transaction = FindField(requestPdu, requestLength, 0x98, kTransactionIdMax + 1);
  if (transaction.size() > 1) {
    pdu.insert(pdu.end(), transaction.begin(), transaction.end());
    if (pdu.back() != 0) pdu.push_back(0);
  } else {
    pdu.insert(pdu.end(), {0x98, 'n', 'i', 'l', 0});
  }
  pdu.insert(pdu.end(), {0x8D, version, 0x92, status});
  if (textCode != 0) {
    pdu.push_back(textCode);
    pdu.insert(pdu.end(), text.begin(), text.end());
    pdu.push_back(0);
  }
  return pdu;
}
