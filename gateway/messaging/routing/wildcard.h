// Wildcard patterns of the routing rules, inbound rules, 2-way keywords and route filters:
// "?" one character, "*" any run, letters compared ignoring ASCII case.
//
// Subtle: a "*" jumps to the FIRST occurrence of the literal run after it and never tries a
// later one, so "*ab" does not match "abxab". Routing tables are written with that in mind.
#pragma once

// True when the pattern matches the whole text. Null counts as the empty text.
bool WildcardMatch(const char* pattern, const char* text);
// True when any piece of the comma-separated list matches (blanks after a comma skipped).
// The list itself is not changed.
bool WildcardMatchList(const char* list, const char* text);
