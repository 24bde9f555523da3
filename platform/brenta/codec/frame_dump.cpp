// Debug dumps of UCP frames.
//
// Subtle: the login password travels as IRA hex, which the debug log's own password mask
// does not recognise, so the dump masks it by field name; a frame that does not decode is
// shown without its fields when it claims to be a login.
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/brenta/codec/frame.h"

namespace brenta {
namespace {

bool IsSecret(std::string_view name) { return name == "PWD" || name == "NPWD"; }

std::string Escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto octet = static_cast<unsigned char>(c);
    if (octet < 0x20 || octet == 0x7F || octet >= 0x80) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02X", octet);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string DumpFrame(const Frame& frame) {
  char header[64];
  std::snprintf(header, sizeof(header), "%c/%02d TRN %02d", frame.result ? 'R' : 'O', frame.op, frame.trn);
  std::string out = header;
  const OperationForm* form = FindOperation(frame.op);
  if (form == nullptr) return out + " (unknown operation)";
  out += ' ';
  out += form->name;
  out += ':';
  const std::span<const char* const> names =
      FieldNames(*form, frame.result, frame.fields.empty() ? "" : frame.fields[0]);
  for (size_t i = 0; i < names.size() && i < frame.fields.size(); ++i) {
    if (frame.fields[i].empty()) continue;
    out += ' ';
    out += names[i];
    out += '=';
    out += IsSecret(names[i]) ? std::string("***") : Escaped(frame.fields[i]);
  }
  return out;
}

std::string DumpWire(std::string_view text) {
  Frame frame;
  const DecodeResult result = DecodeFrame(text, &frame);
  if (result == DecodeResult::kOk) return DumpFrame(frame);
  if (frame.op == kOpSession || text.substr(0, 14).find("/60/") != std::string_view::npos)
    return Escaped(text.substr(0, 14)) + " (session management frame that does not decode; fields hidden)";
  return Escaped(text);
}

}  // namespace brenta
