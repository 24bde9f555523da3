// The phone number a WAP gateway or operator proxy puts into a request header (the MSISDN
// header): finding it under the configured names and formats, making it international, and
// deciding whose headers are believed; plus the small getters of the Host, device-profile
// and User-Agent headers.
//
// Subtle: a peer's MSISDN header names the phone that sends or fetches, so it is believed
// only from the peers of [ORLIX] MSISDNHeaderGateways ("*.*.*.*" for all); an empty list
// trusts nobody, otherwise any client could speak for any number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "foundation/settings/relay/relay_settings_table.h"

// The first number found in the header block under the comma-separated names (colon
// optional; a name counts only at the start of a line) after the Nokia or Ericsson rules and
// the prefix conversion; at most maxLength characters. Empty when none.
std::string ParseMsisdnHeader(std::string_view headers, std::string_view names, size_t maxLength,
                              const RelayOptions& options);
std::string ParseMsisdnHeader(std::string_view headers, std::string_view names, size_t maxLength);

// In international form with a leading '+' by the default country code and its national
// prefix (GetMSISDNLocalPrefix of relay/delivery); unchanged when it already starts with '+' or no default country code is set.
void NormalizeMSISDN(std::string* number, const RelayOptions& options);
void NormalizeMSISDN(std::string* number);

// True when a peer's MSISDN header is believed: its dotted address matches an entry of
// MSISDNHeaderGateways. An empty list trusts no peer.
bool IsMSISDNSourceAllowed(std::string_view peer, const RelayOptions& options);
bool IsMSISDNSourceAllowed(std::string_view peer);

// The normalised number of the request's MSISDN header when the header may be believed
// (trusted: the peer is a listed gateway or the header came from the ICAP server); empty
// when MSISDNHeader is not set, the header is missing or not believed.
std::string TrustedMsisdn(std::string_view headers, bool trusted);

// Header values found anywhere in the request (first occurrence, any case): Host (100
// characters, up to a blank), the device profile ("Profile:", 250, quotes removed) and
// User-Agent (250, blanks kept).
std::string RelayGetHostHeader(std::string_view request);
std::string GetUAProfHeader(std::string_view request);
std::string RelayGetUserAgentHeader(std::string_view request);
