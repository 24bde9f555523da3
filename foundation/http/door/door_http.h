// The worker's side of an HTTP port of the door, shared by the gateway's and the relay's web
// ports: what to do with each unit the door hands over (a head to screen, a whole request, a
// refusal), taking a next request that is already there, and giving the connection back.
#pragma once

#include <memory>

#include "foundation/http/door/door.h"
#include "foundation/http/wire/http_wire.h"

// A server's two parts; context is handed to both.
struct DoorHttpServer {
  const char* tag = "";  // of "Request processing complete"
  const char* endLine = "Request processing complete";
  // The head (its line and headers, zero-terminated, the server's to keep in the connection's
  // session when it likes) of a request whose body is still to come: kAnswered when the server
  // answered and refused it (the body is never read, the connection ends), else how the body is
  // to be read. Null: every body is read.
  HttpHeadDecision (*screenHead)(const void* context, DoorConnection& connection, char* head, unsigned headLength) =
      nullptr;
  // A whole request (a GWmalloc block, chunked body joined, the server's to free before it
  // returns); true when the connection stays open for the next one.
  bool (*serve)(const void* context, DoorConnection& connection, char* request, unsigned length) = nullptr;
  const void* context = nullptr;
};

// Serves the units the door hands over: a head goes to screenHead and, when let through, back
// to the door for its body (with "100 Continue" when the client waits for it, and a cap of
// "HttpMaxBodyBeforeLogin" for a body that holds the login); a whole request to serve; a
// request over the size caps 413, one without room in the memory 503, one whose length cannot
// be trusted 400, each closing. A next request that is already there, or comes within a
// moment, is served on the same thread; otherwise the door waits for it. An ending connection
// logs endLine under tag and is closed gracefully by the door.
void ServeDoorHttpUnits(std::unique_ptr<DoorConnection> connection, const DoorHttpServer& server);
