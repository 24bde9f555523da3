// Internals of the named interface events (the calls themselves are in quillon.h).
#pragma once

#include <string>

// File name of the event's FIFO inside <private data>/EVENTS/: word + "." + name, folded
// to ASCII lower case, every byte outside [a-z0-9._-] as %XX; when that is longer than 200
// bytes, the MD5 (hex) of the folded "word.name" instead. Equal names in any letter case
// give the same file.
std::string InterfaceEventFileName(const char* word, const char* name);
