// Hides secrets before a text reaches a log: the value after any name containing "pass"
// (any case, "Password=" included) or named "localSystem" (the relay's loop-back form)
// followed by "=" or ":", and the whole value of an
// "Authorization:" header, each become "********".
//
// Subtle: a plain value ends at the next "&", ";", ",", blank, quote or line end; a value
// that begins with a quote is masked up to its closing quote, so "password":"a b" hides all.
#pragma once

#include <string>
#include <string_view>

std::string MaskSecrets(std::string_view text);
// Cheap pre-check: false when MaskSecrets would return the text unchanged for certain.
bool MayHoldSecret(std::string_view text);
