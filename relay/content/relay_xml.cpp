// RelayFindXMLElement over the shared XML reader.
#include "relay/content/relay_xml.h"

#include "foundation/text/xml_json_readers.h"

bool RelayFindXMLElement(std::string_view path, unsigned index, std::string_view text, std::string_view* content) {
  return FindXMLElement(path, index, text, content, XmlNameRule::kBareNameDecides);
}

bool RelayFindNextXMLElement(std::string_view path, std::string_view text, std::string_view previous,
                             std::string_view* content) {
  return FindNextXMLElement(path, text, previous, content, XmlNameRule::kBareNameDecides);
}
