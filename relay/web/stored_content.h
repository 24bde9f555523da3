// Files under the relay's data folder fetched over the web port: stored messages (checked
// against their recipients), pages and other files, with ranges, conditional requests and
// the recording of a message's retrieval.
//
// Subtle: the request path is outside input. Names are resolved only by OpenArchiveFile
// under the data folder or the program's ORLIXDATA folder, which refuses empty, ".", ".."
// and control-byte components, so no decoded or mixed-slash path leaves those folders.
#pragma once

#include <atomic>
#include <string>

#include "relay/web/relay_connection.h"

// The delivery stage's record of a fetch (relative name, recipient, request, peer); gives
// back the message's sender. Unset: nothing is recorded.
using RelayRetrievalRecorder = std::string (*)(const std::string& relativeName, const std::string& recipient,
                                               const RelayRequest& request);
extern std::atomic<RelayRetrievalRecorder> g_RelayRecordRetrieval;

// The reply a user of the SMS-link pages types to a message; true when sent. Unset: refused.
using RelayWebReply = bool (*)(const std::string& relativeName, const std::string& recipient,
                               const std::string& text);
extern std::atomic<RelayWebReply> g_RelaySendWebReply;

// What a request path asks for: the relative name under the data folder (decoded, compact
// links expanded, "URL.DB" emptied) and the "id=" and "replytext=" values.
struct StoredContentTarget {
  std::string relativeName;
  std::string recipient;
  std::string replyText;
};
StoredContentTarget ParseStoredContentPath(std::string_view path, const std::string& dataFolder);

// Answers the request with the file it names (see the Subtle note above).
void ServeStoredContent(RelayRequest& request);
