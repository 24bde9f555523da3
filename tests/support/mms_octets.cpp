// Building MMS and WSP octets in tests.
#include "tests/support/mms_octets.h"

void AppendOctets(MmsOctets* out, std::initializer_list<int> octets) {
  for (int octet : octets) out->push_back(static_cast<unsigned char>(octet));
}

void AppendZeroText(MmsOctets* out, const std::string& text) {
  out->insert(out->end(), text.begin(), text.end());
  out->push_back(0);
}

std::string OctetText(std::initializer_list<int> octets) {
  std::string out;
  for (int octet : octets) out.push_back(static_cast<char>(octet));
  return out;
}

std::string ZeroText(std::string_view text) { return std::string(text) + '\0'; }

void AppendSendReqHeaders(MmsOctets* pdu, const std::string& to, const std::string& subject) {
  AppendOctets(pdu, {0x8C, 0x80, 0x98});
  AppendZeroText(pdu, "T1");
  AppendOctets(pdu, {0x8D, 0x90, 0x89, 25, 0x80});
  AppendZeroText(pdu, "+447700900001/TYPE=PLMN");
  AppendOctets(pdu, {0x97});
  AppendZeroText(pdu, to + "/TYPE=PLMN");
  AppendOctets(pdu, {0x96});
  AppendZeroText(pdu, subject);
}

MmsOctets TextSendReq(const std::string& to, const std::string& subject, const std::string& text) {
  MmsOctets pdu;
  AppendSendReqHeaders(&pdu, to, subject);
  AppendOctets(&pdu, {0x86, 0x80, 0x84, 0xA3, 0x01, 0x01, static_cast<int>(text.size()), 0x83});
  pdu.insert(pdu.end(), text.begin(), text.end());
  return pdu;
}
