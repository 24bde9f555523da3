// Requests that change stored accounts name only the fields their handler reads: a field it
// does not know (a misspelt limit, say) must never be answered as if it had been applied.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// A text from a request as it may go into a one-line answer: at most 64 bytes of UTF-8, every
// control byte escaped.
std::string AnswerLineText(std::string_view text);

// A field a request may carry, with what it does in an operator's words: the handler's list of
// what it reads is also the list operators are shown.
struct RequestParameter {
  std::string_view name;
  std::string_view meaning;
};

// The refusal of a request holding fields that neither list names (names compared ignoring
// case), or fields without "=" that no getter reads, naming up to ten of them:
// "Unknown parameter MsgLimitPerDay; nothing was changed". "" when every field is known.
// request is a whole request (request line, headers, body) as the parameter getters take it.
std::string UnknownParametersError(char* request, std::span<const RequestParameter> known,
                                   std::span<const RequestParameter> alsoKnown = {});
// The same with the names of every list known.
std::string UnknownParametersError(char* request, std::initializer_list<std::span<const RequestParameter>> lists);
