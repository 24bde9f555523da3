// Stores on a PostgreSQL server shared by several machines: each store (an SQLite file's
// worth of tables, a dated store's day) is a schema of its own on the server, named as the
// file is named in the data folder, so the stores' SQL runs unchanged on either.
//
// Every call is bounded: the connection's time-out (5 s unless the connection string sets
// "connect_timeout"), and the server's statement and idle-in-transaction time-outs (10 s and
// 30 s unless the string's "options" set "statement_timeout" or
// "idle_in_transaction_session_timeout"); an answer that has not come a second after the
// statement's bound is given up on this side, as a server that accepts and never answers
// would otherwise hold the caller for good.
//
// Subtle: a lost server is answered as an unreadable file is (the call fails) with one
// event-log line, and the next call connects again; nothing waits for the server to return.
// A server lost by waiting out a bound (one that hangs) is not waited for again: calls fail
// at once, and one call every two seconds tries it, until it answers.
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
// True from a failed call to the store server until a call reaches it again.
bool StoreServerUnreachable();
// Closes every idle connection to a server.
void CloseServerConnections();
