// The MMS PDUs the MM7 server hands to the delivery stage.
#include "relay/vasp/mm7_message_pdu.h"

#include <cstdio>
#include <ctime>

#include "foundation/mime/wsp_writers.h"
#include "foundation/text/text_helpers.h"
#include "relay/content/mime_multipart.h"

namespace {

constexpr size_t kMaxToCcEntries = 100;

void Text(std::string* pdu, unsigned char code, std::string_view value) {
  pdu->push_back(static_cast<char>(code));
  pdu->append(value);
  pdu->push_back('\0');
}

void Token(std::string* pdu, unsigned char code, unsigned char token) {
  pdu->push_back(static_cast<char>(code));
  pdu->push_back(static_cast<char>(token));
}

std::string WithPlmnType(std::string address) {
  if (!address.empty() && address.find('@') == std::string::npos && address.find("/TYPE=") == std::string::npos) {
    address += "/TYPE=PLMN";
  }
  return address;
}

void Date(std::string* pdu) {
  const time_t now = time(nullptr);
  if (now == static_cast<time_t>(-1)) return;
  unsigned char buffer[8];
  uint32_t position = 0;
  WSPEncodeLongInteger(static_cast<uint32_t>(now), buffer, position);
  pdu->push_back(static_cast<char>(0x85));
  pdu->append(reinterpret_cast<const char*>(buffer), position);
}

void From(std::string* pdu, const std::string& sender) {
  pdu->push_back(static_cast<char>(0x89));
  const std::string address = WithPlmnType(sender);
  if (address.empty()) {
    pdu->push_back(0x01);
    pdu->push_back(static_cast<char>(0x81));
    return;
  }
  const uint32_t length = static_cast<uint32_t>(address.size() + 2);
  if (length > 30) {
    unsigned char buffer[8];
    uint32_t position = 0;
    WSPEncodeUintvar(length, buffer, position);
    pdu->push_back(0x1F);
    pdu->append(reinterpret_cast<const char*>(buffer), position);
  } else {
    pdu->push_back(static_cast<char>(length));
  }
  pdu->push_back(static_cast<char>(0x80));
  pdu->append(address);
  pdu->push_back('\0');
}

int ClassToken(const std::string& value) {
  if (EqualsNoCase(value, "Personal")) return 0x80;
  if (EqualsNoCase(value, "Advertisement") || EqualsNoCase(value, "Advertizement")) return 0x81;
  if (EqualsNoCase(value, "Informational")) return 0x82;
  if (EqualsNoCase(value, "Auto")) return 0x83;
  return -1;
}

int PriorityToken(const std::string& value) {
  if (EqualsNoCase(value, "Low")) return 0x80;
  if (EqualsNoCase(value, "Normal")) return 0x81;
  if (EqualsNoCase(value, "High")) return 0x82;
  return -1;
}

int YesNoToken(const std::string& value) {
  if (value.empty()) return -1;
  return IsTrueSetting(std::string_view(value)) ? 0x80 : 0x81;
}

unsigned char StatusToken(const std::string& value) {
  if (EqualsNoCase(value, "Expired")) return 0x80;
  if (value.empty() || EqualsNoCase(value, "Retrieved")) return 0x81;
  if (EqualsNoCase(value, "Rejected")) return 0x82;
  return 0x84;
}

void OptionalToken(std::string* pdu, unsigned char code, int token) {
  if (token >= 0) Token(pdu, code, static_cast<unsigned char>(token));
}

void ApplicationFields(std::string* pdu, const std::string& applicId, const std::string& replyApplicId,
                       const std::string& auxApplicInfo) {
  if (!applicId.empty()) Text(pdu, 0xB7, applicId);
  if (!replyApplicId.empty()) Text(pdu, 0xB8, replyApplicId);
  if (!auxApplicInfo.empty()) Text(pdu, 0xB9, auxApplicInfo);
}

bool HasApplicationFields(const std::string& a, const std::string& b, const std::string& c) {
  return !a.empty() || !b.empty() || !c.empty();
}

}  // namespace

std::string BuildMm7SendPdu(const Mm7SendPduInput& in) {
  const Mm7MessageFields& f = *in.fields;
  std::string pdu;
  Token(&pdu, 0x8C, 0x80);
  char number[16];
  snprintf(number, sizeof(number), "%08X", in.messageNumber);
  Text(&pdu, 0x98, number);
  Token(&pdu, 0x8D, HasApplicationFields(f.applicId, f.replyApplicId, f.auxApplicInfo) ? 0x93 : 0x90);
  Text(&pdu, 0x8B, in.messageId);
  Date(&pdu);
  From(&pdu, f.sender);
  if (in.recipients != nullptr && in.recipients->size() <= kMaxToCcEntries) {
    for (const std::string& entry : *in.recipients) {
      unsigned char code = 0;
      size_t skip = 0;
      if (StartsWithNoCase(entry, "TO: ")) {
        code = 0x97;
        skip = 4;
      } else if (StartsWithNoCase(entry, "CC: ")) {
        code = 0x82;
        skip = 4;
      } else {
        continue;
      }
      while (skip < entry.size() && entry[skip] == ' ') ++skip;
      Text(&pdu, code, std::string_view(entry).substr(skip));
    }
  }
  if (!f.subject.empty()) {
    const std::vector<unsigned char> subject = WSPEncodeHeaderText(f.subject);
    pdu.push_back(static_cast<char>(0x96));
    pdu.append(subject.begin(), subject.end());
  }
  OptionalToken(&pdu, 0x8A, ClassToken(f.messageClass));
  OptionalToken(&pdu, 0x8F, PriorityToken(f.priority));
  OptionalToken(&pdu, 0x86, YesNoToken(f.deliveryReport));
  if (in.readReport) OptionalToken(&pdu, 0x90, YesNoToken(f.readReply));
  ApplicationFields(&pdu, f.applicId, f.replyApplicId, f.auxApplicInfo);
  pdu.push_back(static_cast<char>(0x84));
  AppendMimeEntityAsMmsBody(ParseMIMEMultipart(in.content, f.replyApplicId, f.applicId), &pdu);
  return pdu;
}

std::string BuildMm7ReportPdu(const Mm7ReportPduInput& in) {
  const Mm7ReportFields& f = *in.fields;
  const bool application = !in.pap && HasApplicationFields(f.applicId, f.replyApplicId, f.auxApplicInfo);
  std::string pdu;
  if (in.readReport) {
    Token(&pdu, 0x8C, 0x87);
    Token(&pdu, 0x8D, application ? 0x93 : 0x92);
    Text(&pdu, 0x8B, f.messageId);
    From(&pdu, f.recipient);
    Text(&pdu, 0x97, WithPlmnType(f.sender));
    Date(&pdu);
    Token(&pdu, 0x9B, StartsWithNoCase(f.status, "Deleted") ? 0x81 : 0x80);
  } else {
    Token(&pdu, 0x8C, 0x86);
    Token(&pdu, 0x8D, application ? 0x93 : 0x90);
    Text(&pdu, 0x8B, f.messageId);
    Text(&pdu, 0x97, WithPlmnType(f.recipient));
    Date(&pdu);
    Token(&pdu, 0x95, StatusToken(f.status));
  }
  if (application) ApplicationFields(&pdu, f.applicId, f.replyApplicId, f.auxApplicInfo);
  return pdu;
}
