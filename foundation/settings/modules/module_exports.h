// Calls of the program that loadable modules (the SMPP engine, the WSP module) find by name. They are
// extern "C" forms of foundation calls, so a module never needs a C++ symbol of ours.
#pragma once

extern "C" {
// EncodeConnectionName into out (size bytes, cut to size - 1). Returns the length written.
unsigned ModuleEncodeConnectionName(const char* name, char* out, unsigned size);
// ParseValidityPeriod: non-zero when the text is "<n>d", "<n>h" or "<n>m".
int ModuleParseValidityPeriod(const char* text, unsigned* days, unsigned* hours,
                              unsigned* minutes);
// HttpResponseWait without TLS: one whole answer from the socket into a GWmalloc block
// (*buffer; null on a time-out, a closed connection or an answer over HttpMaxBodySize).
// Returns the octets received.
unsigned ModuleHttpResponseWait(int socket, char** buffer, unsigned timeoutSeconds);
// GWmalloc for a module's answer block that the program later releases with GWfree (size
// octets plus the block's spare zeros); null on failure.
char* ModuleAllocateAnswer(unsigned size);
}
