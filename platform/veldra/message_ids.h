// The bridge's side of the message-identifier store, shared by its entry points and by the
// MMS identifier stores, which are message-identifier stores of their own names.
#pragma once

#include <string>
#include <string_view>

#include "platform/quillon/message_id_records.h"

namespace veldra {

// The store folder of a connection or store name in the tracking folder; "" for a null,
// over-long or unsafe name, or when the data folder is unknown.
std::string MessageIdFolder(const char* connection);
// Adds through the folder's open batch when there is one, else at once; what the store
// cannot take is kept and written later.
void AddMessageId(const std::string& folder, const MessageIdRecord& record);
// Looks in the folder's batch, then among the kept records, then in its databases.
bool FindMessageId(const std::string& folder, std::string_view key, MessageIdSearch search,
                   MessageIdRecord* out);
// Writes the folder's batch and what was kept, and closes the folder's idle connections.
void YieldMessageIdStore(const std::string& folder);
// Writes every batch and what was kept (what the store still cannot take goes to the kept
// records' file) and closes every connection of the module.
void CloseMessageIdStores();

}  // namespace veldra
