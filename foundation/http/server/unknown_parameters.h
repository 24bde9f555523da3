// Requests that change stored accounts name only the fields their handler reads: a field it
// does not know (a misspelt limit, say) must never be answered as if it had been applied.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// The fields of the gateway's "/PROVISION" that every request may carry (its Type and the
// login's), and those a relay account's request (Type=MMS) reads. The relay's own
// "/PROVISION?" takes them too, so one provisioning script serves both programs.
inline constexpr std::string_view kProvisionLoginParameters[] = {"Type", "User", "UserName", "Password"};
inline constexpr std::string_view kRelayAccountProvisionParameters[] = {
    "AdminAction", "PhoneNumber", "Name", "FullName", "MessageLimitDefault", "MessageLimitPerDay", "MessageLimitPerMonth"};

// A text from a request as it may go into a one-line answer: at most 64 bytes of UTF-8, every
// control byte escaped.
std::string AnswerLineText(std::string_view text);

// The refusal of a request holding fields that neither list names (names compared ignoring
// case), or fields without "=" that no getter reads, naming up to ten of them:
// "Unknown parameter MsgLimitPerDay; nothing was changed". "" when every field is known.
// request is a whole request (request line, headers, body) as the parameter getters take it.
std::string UnknownParametersError(char* request, std::span<const std::string_view> known,
                                   std::span<const std::string_view> alsoKnown = {});
// The same with the names of every list known.
std::string UnknownParametersError(char* request, std::initializer_list<std::span<const std::string_view>> lists);
