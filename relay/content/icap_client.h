// Header enrichment over ICAP: the relay's connection worker hands each phone request's
// header block to [ORLIX] "MSISDNICAPServer" (REQMOD, "Allow: 204") over connections kept in
// the relay's ICAP pool, and takes back a header block that may name the subscriber.
//
// Subtle: only a number the ICAP server adds may be believed, so a header named by [ORLIX]
// "MSISDNHeader" that the phone sent itself is removed before the exchange. The worker calls
// this only for peers it does not trust (see MSISDNHeaderGateways).
#pragma once

// Passes the header block of the request through the ICAP server. request is a GWmalloc
// block holding *headerLength header bytes (through the empty line) and *totalLength bytes
// in all. True when the server answered 204 (request unchanged) or 200 with a new header
// block, which then replaces the old one in a new block (the old one freed; the body bytes
// already read follow it; both lengths updated). False when the setting is empty, the server
// cannot be reached, answers incompletely within 20 s of silence, or with another status.
// With the setting present the phone's own MSISDN header lines are always removed.
bool ICAPHeaderPreProcess(char** request, unsigned* headerLength, unsigned* totalLength, const char* clientAddress);

// Reads one whole ICAP (or HTTP) answer: waits at most idleSeconds (0 = 20) after the start
// or the last bytes received. Returns its length with a zero-terminated GWmalloc block in
// *response (the caller frees it), or 0 with *response null on silence, close, error,
// an answer over [TOLLAN] HttpMaxBodySize, or shutdown.
unsigned IcapResponseWait(int socket, char** response, unsigned idleSeconds);
