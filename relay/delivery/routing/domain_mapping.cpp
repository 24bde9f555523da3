// Domains of addresses by pattern.
#include "relay/delivery/routing/domain_mapping.h"

#include <cstring>

#include "relay/delivery/routing/outbound_routing.h"
#include "relay/foundation/relay_getters.h"

std::string LookupDomainForAddress(std::string_view address, const char* list) {
  address = address.substr(0, std::min<size_t>(address.size(), 149));
  address = address.substr(0, address.find('/'));
  for (const char* item = list; item != nullptr && *item != '\0'; item += std::strlen(item) + 1) {
    const char* equals = std::strchr(item, '=');
    if (equals == nullptr) continue;
    if (CheckPatternMatch(std::string_view(item, equals - item), address)) return std::string(equals + 1).substr(0, 149);
  }
  return GetDomainName();
}
