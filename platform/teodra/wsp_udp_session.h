// WSP over UDP to a WAP gateway written as a host alone: a connection-oriented session on the
// gateway's port 9201, called by the module's WSPConnect, WSPRequest and WSPDisconnect when
// the gateway names no port (the HTTP-proxy mode is in proxy_session.cpp).
#pragma once

#include <string>

constexpr unsigned short kWspSessionPort = 9201;

// True for a gateway address that names no port.
bool IsWspUdpGateway(const char* wapGateway);
// True when the session block holds a UDP session.
bool IsWspUdpSession(const void* block);

// The same results as the entry points (teodra.h): 1 with a session (or an answer), 0 without.
int WspUdpConnect(int socket, const char* wapGateway, const char* headerLines, void* block);
int WspUdpRequest(int socket, void* block, const char* request, unsigned length, char** response,
                  unsigned* responseLength);
void WspUdpDisconnect(int socket, void* block);
// Why the last request of the session got no answer although the gateway sent one (an answer
// refused as cut, too large or not a WSP Reply); "" when it was answered or nothing came.
std::string WspUdpRequestRefusal(const void* block);
