// The refusal of requests a browser sends on behalf of another site: a page elsewhere can make
// a browser that holds an operator's or user's Basic credentials post forms and load links
// here, and the browser sends the credentials with them.
//
// Subtle: machine clients (curl, provisioning systems) send neither Origin, Referer nor
// Sec-Fetch-Site, so they are never refused; an "Origin: null" is what a browser sends for a
// local file, a sandboxed frame or a redirect from elsewhere, all of which a page of another
// site can arrange, so it counts as another site and is never read as a missing header.
#pragma once

#include <string_view>

// True when the request names another site than the one it was sent to: an Origin or Referer
// whose scheme, host or port is not the connection's (https on a TLS connection, else http),
// the Host header's host and its port (the scheme's default when it names none), "Origin:
// null", or "Sec-Fetch-Site: cross-site" or "same-site" (the browser's word for another origin
// of the same domain). Another port of the same host is another site: the relay and the
// gateway on one machine are two.
bool IsCrossSiteRequest(const char* request, bool tls);

// True for a request that may change something: every method but GET, HEAD and OPTIONS, and
// a GET or HEAD with a query, since this system's interfaces act on the parameters of a GET
// (a link to "/?PhoneNumber=...&Text=..." sends a message).
bool IsStateChangingRequest(const char* request);
// The check every path of both programs makes before anything else: a request of another
// site that may change something. Pages that must not even be shown to another site (the
// administration, the account's inbox and portal) refuse every request of another site.
bool IsCrossSiteChange(const char* request, bool tls);

// The refusal of a request of another site: 403 with a short page, the connection closed
// after it (HTTP/1.0 without a length); logs "Cross-site request refused from %s" under tag.
void SendCrossSiteRefusal(int socket, void* tls, std::string_view peer, const char* tag);
