// Hex dump of received or sent bytes into the debug log, 16 bytes a line.
//
// Subtle: the dump is written only while the options say "Debug", and nothing is formatted
// otherwise, so callers may dump every packet without a cost when debugging is off.
#pragma once

#include <cstddef>
#include <string>

// Writes "Packet Length is %u bytes" under tag, then one line per 16 bytes.
void DebugLogHexDump(const char* tag, const void* bytes, size_t count);

// One dump line for up to 16 bytes: the first 8 as "XX " each, two blanks, the next 8 the
// same way, and from column 60 (counted from 0) the bytes as characters (0x20-0x7E as they
// are, others as a blank).
std::string FormatHexDumpLine(const unsigned char* bytes, size_t count);
