// The message store: every message for phones of this relay is kept under the relay's data
// folder as <YYYYMMDD>/<HH>/<8 hex>.MMS, the m-retrieve-conf PDU the phones fetch, beside its
// status file <8 hex>.INI (relay/delivery/message_status.h). Its store name, "YYYYMMDD/HH/"
// and the eight hex digits, is also the basis of the message's ID.
//
// Subtle: store names come back from outside (message IDs of reports and replies, URLs), and
// become paths; only a text of exactly the store-name pattern is taken as one. Names are drawn
// from the system's random source, so they cannot be guessed from one another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// A store name "YYYYMMDD/HH/XXXXXXXX" from an identifier of exactly that pattern with "/",
// "-" or "\" as separators (hex digits of either case, given back upper case). False, with
// *storeName empty, for anything else.
bool StoreNameFromMessageId(std::string_view id, std::string* storeName);

// A name for a new message: the local date and hour, eight random hex digits (drawn again
// while a message of that name exists); the date and hour folders are created. *number gets
// the eight digits' value. False when the folders cannot be created.
bool NewStoreName(std::string* storeName, uint32_t* number);

// The stored message of a store name: <data folder><name>.MMS (empty for an unusable name).
std::string StoredMessagePath(std::string_view storeName);
