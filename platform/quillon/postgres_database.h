// Stores on a PostgreSQL server shared by several machines: each store (an SQLite file's
// worth of tables, a dated store's day) is a schema of its own on the server, named as the
// file is named in the data folder, so the stores' SQL runs unchanged on either.
//
// Subtle: a lost server is answered as an unreadable file is (the call fails) with one
// event-log line, and the next call connects again; nothing waits for the server to return.
#pragma once

#include <string>
#include <vector>

#include "platform/quillon/dated_database.h"

// Runs work on the store called name on the server (a libpq connection string). With create
// the store (schema and tables) is made when missing, else a missing store gives false
// without running work. Returns work's result, false when the server cannot be reached.
bool WithServerStore(const std::string& server, const std::string& name, const char* schema,
                     bool create, const DatedDatabaseWork& work);
// The names of the server's stores that begin with prefix.
std::vector<std::string> ServerStoreNames(const std::string& server, const std::string& prefix);
// Removes a store and its tables from the server.
void DropServerStore(const std::string& server, const std::string& name);
// Closes every idle connection to a server.
void CloseServerConnections();
