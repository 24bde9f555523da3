// The 2-way command tests' ground: a data folder whose TOLLAN.INI holds the keywords (options
// loaded from it, debug log on), received messages as the inbound workers hand them over, and
// the replies read back from the outbound queue with the real reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/records/sms_message_record.h"
#include "gateway/messaging/inbound/two_way/two_way_commands.h"
#include "tests/support/test_support.h"

// TOLLAN.INI (with "Debug=Yes" added to [TOLLAN] when tollanIni starts with it) written and
// read, the options loaded and published. False when the folder cannot be set up.
bool UseTwoWayDataFolder(const TempDir& dir, const std::string& tollanIni);
// Withdraws the options and closes the debug log.
void EndTwoWayDataFolder();

// A received text from sender to recipient.
std::unique_ptr<SmsMessageRecord> ReceivedText(const std::string& sender,
                                               const std::string& recipient,
                                               const std::string& data);

// Run2WayCommands on the record as a worker would call it (not a retry unless asked).
TwoWayOutcome RunTwoWay(SmsMessageRecord* record, bool retry = false,
                        TwoWayKeepAlive* keepAlive = nullptr, bool receipt = false);

// One reply file of the outbound queue as the reader loads it, with its text decoded.
struct QueuedReply {
  std::string path;
  std::string name;  // the file name
  std::unique_ptr<SmsMessageRecord> record;
  std::string text;  // UTF-8: the data, decoded from UCS-2 or packed GSM when binary
};
// Every ".req" file under the folder (sub-folders included), sorted by file name.
std::vector<QueuedReply> ReadQueuedReplies(const std::string& folder);
