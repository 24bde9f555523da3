// Link status files: a connection's (or a relay route's) last error text in the private data
// folder, shown by the status page; the file exists only while the link is in error.
#pragma once

#include <string>

// The link status file of a connection: private data folder + name (":" "/" "\" as "-")
// + ".ERR".
std::string BuildLinkStatusPath(const char* connection);
// Writes the connection's last error text (published); an empty or null text removes it.
void SetLinkErrorFile(const char* connection, const char* text);
// True when the connection's link status file is missing or empty.
bool IsConnectionErrorFree(const char* connection);
// The name under which a connection's receiver bind keeps its status file: apart from the
// connection's own, which routing reads, so a receiver that is down never takes a working
// transmitter out of the routes.
std::string ReceiverStatusName(const std::string& connection);
