// The link of the answer pages ("ContinueURL"): only http, https or relative links from a
// request are used; anything else gives the built-in "javascript:history.back()".
//
// Subtle: control characters are removed before the tests, so "java%09script:" cannot slip
// past the "javascript:" test, and the result still has to be HTML-escaped where it is
// written (a relative link may hold quotes).
#pragma once

#include <string>
#include <string_view>

// The link for a given "ContinueURL" value (as decoded from the request). Empty (or only
// blanks and control characters) gives the default; "http://" and "https://" links (any
// case) and relative links ("/", "./", "../", "?", "#") are kept; a value holding "://" or
// "javascript:" (any case) otherwise is refused (default, with a debug line); anything else
// gets "http://" in front. At most kContinueUrlLength characters are kept.
std::string ContinueUrlForPage(std::string_view given);
