// Requests that change stored accounts name only the fields their handler reads: a field it
// does not know (a misspelt limit, say) must never be answered as if it had been applied.
#pragma once

#include <span>
#include <string>
#include <string_view>

// A text from a request as it may go into a one-line answer: at most 64 bytes of UTF-8, every
// control byte escaped.
std::string AnswerLineText(std::string_view text);

// The refusal of a request holding fields that neither list names (names compared ignoring
// case), or fields without "=" that no getter reads, naming up to ten of them:
// "Unknown parameter MsgLimitPerDay; nothing was changed". "" when every field is known.
// request is a whole request (request line, headers, body) as the parameter getters take it.
std::string UnknownParametersError(char* request, std::span<const std::string_view> known,
                                   std::span<const std::string_view> alsoKnown = {});
