// The mail domain of an address from a pattern list ([DomainMapping] of the VASP settings).
#pragma once

#include <string>
#include <string_view>

// list: "pattern=domain" items each ended by a zero byte, the list by an empty item. The
// address is cut at its first "/"; the first matching pattern's domain, else GetDomainName.
std::string LookupDomainForAddress(std::string_view address, const char* list);
