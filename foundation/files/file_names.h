// Names of files the gateway makes: the message id of a queue file, and the cleaning and
// de-duplication of the file names that message parts arrive with.
//
// Subtle: MakeUniqueFileName numbers the name before the last "." of the last path
// component only, so a dotted folder ("/tmp/tmp.X1/") is never mistaken for an extension.
#pragma once

#include <cstddef>

// The part of the path after its last "/" or "\", cut at its last "." (the message id of a
// queue file); "" for null. name needs room for the path's length plus one.
void GetBaseFileName(const char* path, char* name);

// 1 when the text holds none of ? * : / \ |, else 0.
int IsSafePartFileName(const char* text);
// In place: each ? * : / \ | becomes "-".
void SanitizePartFileName(char* text);
// In place: while the text begins and ends with the same quote (" or ') or with "<" and ">",
// drops both; a lone quote character becomes "".
void StripEnclosingQuotes(char* text);

// Highest number MakeUniqueFileName tries, and the longest extension it keeps.
constexpr unsigned kMaxUniqueFileNumber = 100;
constexpr size_t kMaxUniqueExtension = 99;
// In place: name.ext becomes the first of name1.ext ... name100.ext that does not exist (a
// name without "." gets the number at its end). Left unchanged, false, when all are taken or
// the numbered name does not fit in size bytes. The bare name is not tested.
bool MakeUniqueFileName(char* path, size_t size);
