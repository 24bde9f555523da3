// Files under the relay's data folder fetched over the web port: stored messages (checked
// against their recipients), pages and other files, with ranges, conditional requests and
// the recording of a message's retrieval.
//
// Subtle: the request path is outside input. Names are resolved only by OpenArchiveFile
// under the data folder or the program's ORLIXDATA folder, which refuses empty, ".", ".."
// and control-byte components, so no decoded or mixed-slash path leaves those folders.
#pragma once

#include <string>

#include "relay/web/relay_connection.h"

// What a request path asks for: the relative name under the data folder (decoded, compact
// links expanded, "URL.DB" emptied) and the "id=" and "replytext=" values.
struct StoredContentTarget {
  std::string relativeName;
  std::string recipient;
  std::string replyText;
};
StoredContentTarget ParseStoredContentPath(std::string_view path, const std::string& dataFolder);

// Answers the request with the file it names (see the Subtle note above); a stored message's
// fetch is recorded in its status file (RecordMessageRetrieved), which marks the recipient
// and sends the delivery report.
void ServeStoredContent(RelayRequest& request);
