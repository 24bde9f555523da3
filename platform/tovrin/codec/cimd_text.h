// CIMD2's character conversion of text user data: every character of the GSM default
// alphabet that ASCII also has travels as itself, the others as "_" and two characters
// ("_Oa" for "@", "_L-" for "£", "_e'" for "é"), and an extension character as "_XX"
// followed by its second septet's form ("_XXe" for "€").
#pragma once

#include <string>
#include <string_view>

namespace tovrin {

// False when a character has no GSM form.
bool Utf8ToCimdText(std::string_view text, std::string* cimd);
// A "_" without a known combination reads as itself; bytes outside the form read as "?".
std::string CimdTextToUtf8(std::string_view cimd);

}  // namespace tovrin
