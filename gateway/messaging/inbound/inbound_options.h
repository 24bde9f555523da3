// The options a link hands to the inbound entry in its extra parameters ("name=value;..."):
// single option values and the SMPP option list built from "SMPPOption_" entries.
//
// Subtle: option names are found anywhere in the text, ignoring case, as links have always
// sent them; the values are bounded, and the option list only takes options the operator
// listed in [SMPPOptions], whole entries only, so a long list never ends in half an option.
#pragma once

#include <string>
#include <string_view>

// The value of the option whose name (with its "=", e.g. "ServiceType=") occurs in the
// extra parameters: leading blanks and tabs skipped, up to ";" or the end, at most
// maxLength characters. found (may be null) tells whether the name occurred.
std::string FindInboundOption(std::string_view extraParameters, std::string_view nameWithEquals,
                              size_t maxLength, bool* found = nullptr);

// "SMPPOption_<name>=<value>" entries, joined by "; ", for every "SMPPOption_" occurrence
// whose name has a non-empty key in TOLLAN.INI [SMPPOptions]; at most maxLength characters.
std::string BuildInboundSmppOptionList(std::string_view extraParameters, size_t maxLength);
