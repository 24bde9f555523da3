// Two helpers every outbound branch of the VASP queue workers shares: the To, Cc and Bcc
// addresses written in a queued binary MMS, and the "(FM:sender)" tag a route that forces its
// own sender puts in front of the subject so the recipient still sees who wrote.
//
// Subtle: a To address in the Encoded-string form keeps its "/TYPE=" suffix while every other
// form loses it; the peers were built against that, so it stays. The first embedding switches
// [ORLIX] EmbedSenderAddressEnabled on, which the gateway reads to take the sender back out of
// the tag: the feature turns itself on for both programs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// An entry is at most this long, prefix included; a longer address is cut.
constexpr size_t kMaxRecipientHeaderEntry = 499;
// A subject with an embedded sender is at most this long.
constexpr size_t kMaxEmbeddedSubject = 40;

// Appends one entry per To, Cc and Bcc field of the MMS header, in field order: "TO:", "CC:"
// or "BCC:" directly followed by the address (control bytes left out). The walk ends at the
// Content-Type field or the end of the buffer. A value that is empty or a short integer adds
// nothing.
void ParseMMSRecipientHeaders(const unsigned char* start, const unsigned char* end,
                              std::vector<std::string>* entries);

// The subject with "(FM:" + sender + ")" in front (at most 40 characters in all): an earlier
// tag is removed first (with a reply marker it repeated), and the domain of a sender at the
// relay's own domain (EmbedSenderDefaultDomain, else DomainName) is dropped. Switches [ORLIX]
// EmbedSenderAddressEnabled to Yes when it is not yet on.
void EmbedSenderAddress(std::string_view sender, std::string* subject);
