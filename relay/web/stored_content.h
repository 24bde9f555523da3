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
// logLinks: the expansion of a compact link is written to the debug log.
StoredContentTarget ParseStoredContentPath(std::string_view path, const std::string& dataFolder, bool logLinks = true);

// How a port serves stored content: the web port checks the recipient, takes reply texts,
// logs compact links and reads ranges in 1,024-byte blocks; the SMS-link viewer's port does
// none of the first three and reads 2,048 bytes at a time.
struct StoredContentRules {
  bool checkRecipient = true;
  bool takeReplies = true;
  bool logCompactLinks = true;
  size_t rangeBlock = 1024;
};

// Answers the request with the file it names (see the Subtle note above); a stored message's
// fetch is recorded in its status file (RecordMessageRetrieved), which marks the recipient
// and sends the delivery report.
void ServeStoredContent(RelayRequest& request, const StoredContentRules& rules = StoredContentRules());
