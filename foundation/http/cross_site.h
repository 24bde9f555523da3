// The refusal of requests a browser sends on behalf of another site: a page elsewhere can make
// a browser that holds an operator's or user's Basic credentials post forms and load links
// here, and the browser sends the credentials with them.
//
// Subtle: machine clients (curl, provisioning systems) send neither Origin, Referer nor
// Sec-Fetch-Site, so they are never refused; an "Origin: null" (a file page or a sandbox)
// names no site and is let through like a missing header.
#pragma once

// True when the request names another site than the one it was sent to (Origin or Referer
// with another host than Host, or "Sec-Fetch-Site: cross-site").
bool IsCrossSiteRequest(const char* request);
