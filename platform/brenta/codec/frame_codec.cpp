// Encoding and decoding of UCP frames by the operation table.
//
// Subtle: everything is checked before it is used: the length against the characters really
// there, the checksum before any field is read, and the field count against the table, so a
// frame can be trusted field by field once DecodeFrame said kOk.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/brenta/codec/frame.h"

namespace brenta {
namespace {

bool AllDigits(std::string_view text, size_t count) {
  if (text.size() != count) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

bool HexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

char UpperHex(char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; }

bool FieldCharactersFine(std::string_view field) {
  for (char c : field) {
    const auto octet = static_cast<unsigned char>(c);
    if (c == '/' || octet < 0x20 || octet == 0x7F) return false;
  }
  return true;
}

std::vector<std::string_view> SplitFields(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

Frame MakeResult(const Frame& request, bool ack) {
  Frame frame;
  frame.trn = request.trn;
  frame.result = true;
  frame.op = request.op;
  const OperationForm* form = FindOperation(request.op);
  const size_t count = form != nullptr ? FieldNames(*form, true, ack ? "A" : "N").size() : 3;
  frame.fields.assign(count, "");
  frame.fields[0] = ack ? "A" : "N";
  return frame;
}

}  // namespace

std::string Checksum(std::string_view text) {
  unsigned sum = 0;
  for (char c : text) sum += static_cast<unsigned char>(c);
  char digits[3];
  std::snprintf(digits, sizeof(digits), "%02X", sum & 0xFF);
  return digits;
}

std::string Frame::Get(std::string_view name) const {
  const OperationForm* form = FindOperation(op);
  if (form == nullptr || fields.empty()) return "";
  const std::span<const char* const> names = FieldNames(*form, result, fields[0]);
  for (size_t i = 0; i < names.size() && i < fields.size(); ++i) {
    if (name == names[i]) return fields[i];
  }
  return "";
}

bool Frame::Set(std::string_view name, std::string value) {
  const OperationForm* form = FindOperation(op);
  if (form == nullptr) return false;
  const std::span<const char* const> names = FieldNames(*form, result, fields.empty() ? "" : fields[0]);
  if (fields.size() < names.size()) fields.resize(names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    if (name == names[i]) {
      fields[i] = std::move(value);
      return true;
    }
  }
  return false;
}

Frame MakeOperation(int op, int trn) {
  Frame frame;
  frame.trn = trn % 100;
  frame.op = op;
  if (const OperationForm* form = FindOperation(op)) frame.fields.assign(form->operation.size(), "");
  return frame;
}

Frame MakeAck(const Frame& request) { return MakeResult(request, true); }

Frame MakeNack(const Frame& request, int errorCode) {
  Frame frame = MakeResult(request, false);
  char code[8];
  std::snprintf(code, sizeof(code), "%02d", errorCode % 100);
  // An operation the table lacks still gets the usual NACK layout.
  frame.fields[1] = code;
  return frame;
}

std::string EncodeFrame(const Frame& frame) {
  std::string fields;
  for (const std::string& field : frame.fields) {
    if (!FieldCharactersFine(field)) return "";
    fields += field;
    fields += '/';
  }
  // TRN/LEN/O/OT/ is 14 characters, the checksum 2.
  const size_t length = 14 + fields.size() + 2;
  if (length > kLongestFrame) return "";
  char header[32];
  std::snprintf(header, sizeof(header), "%02d/%05zu/%c/%02d/", frame.trn % 100, length, frame.result ? 'R' : 'O',
                frame.op % 100);
  std::string text = header + fields;
  text += Checksum(text);
  return text;
}

std::string WireFrame(const Frame& frame) {
  const std::string text = EncodeFrame(frame);
  if (text.empty()) return "";
  return kStx + text + kEtx;
}

DecodeResult DecodeFrame(std::string_view text, Frame* frame) {
  *frame = Frame{};
  const std::vector<std::string_view> parts = SplitFields(text);
  // TRN, LEN, O/R, OT, at least one field, checksum.
  if (parts.size() < 6) return DecodeResult::kSyntax;
  if (!AllDigits(parts[0], 2) || !AllDigits(parts[1], 5) || !AllDigits(parts[3], 2)) return DecodeResult::kSyntax;
  if (parts[2] != "O" && parts[2] != "R") return DecodeResult::kSyntax;
  frame->trn = Number(parts[0]);
  frame->result = parts[2] == "R";
  frame->op = Number(parts[3]);
  if (static_cast<size_t>(Number(parts[1])) != text.size()) return DecodeResult::kSyntax;
  const std::string_view checksum = parts.back();
  if (checksum.size() != 2 || !HexDigit(checksum[0]) || !HexDigit(checksum[1])) return DecodeResult::kSyntax;
  const std::string expected = Checksum(text.substr(0, text.size() - 2));
  if (expected[0] != UpperHex(checksum[0]) || expected[1] != UpperHex(checksum[1])) return DecodeResult::kChecksum;
  const OperationForm* form = FindOperation(frame->op);
  if (form == nullptr) return DecodeResult::kUnknownOperation;
  const std::string_view first = parts[4];
  if (frame->result && first != "A" && first != "N") return DecodeResult::kSyntax;
  const std::span<const char* const> names = FieldNames(*form, frame->result, first);
  const size_t count = parts.size() - 5;
  if (count > names.size()) return DecodeResult::kSyntax;
  for (size_t i = 4; i + 1 < parts.size(); ++i) {
    if (!FieldCharactersFine(parts[i])) return DecodeResult::kSyntax;
    frame->fields.emplace_back(parts[i]);
  }
  // Trailing empty fields may be left out by a sender.
  frame->fields.resize(names.size());
  return DecodeResult::kOk;
}

}  // namespace brenta
