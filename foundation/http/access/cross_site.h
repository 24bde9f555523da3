// The refusal of requests a browser sends on behalf of another site: a page elsewhere can make
// a browser that holds an operator's or user's Basic credentials post forms and load links
// here, and the browser sends the credentials with them.
//
// Subtle: machine clients (curl, provisioning systems) send neither Origin, Referer nor
// Sec-Fetch-Site, so they are never refused; an "Origin: null" is what a browser sends for a
// local file, a sandboxed frame or a redirect from elsewhere, all of which a page of another
// site can arrange, so it counts as another site and is never read as a missing header.
#pragma once

// True when the request names another site than the one it was sent to (Origin or Referer
// with another host than Host, "Origin: null", or "Sec-Fetch-Site: cross-site").
bool IsCrossSiteRequest(const char* request);
