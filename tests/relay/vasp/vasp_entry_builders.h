// A queued entry and its batch as the VASP queue worker hands them to an outbound branch, and
// the entry's [Recipients] as the branch leaves it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "relay/vasp/mem_ini.h"
#include "relay/vasp/vasp_worker_state.h"
#include "tests/support/mms_octets.h"

// Message 0001.0002@relay.example from +447700900001 to these recipients, keyed 1, 2, ... in
// [Recipients] with typeSuffix after each address ("/TYPE=VASP:route").
inline void FillVaspEntry(VaspQueuedFile* entry, const std::vector<std::string>& recipients, MmsOctets message,
                          std::string_view typeSuffix) {
  entry->message = std::move(message);
  entry->messageId = "0001.0002@relay.example";
  entry->messageIdLocal = "0001.0002";
  entry->senderAddress = "+447700900001/TYPE=PLMN";
  entry->senderBare = "+447700900001";
  entry->messageType = GetMMSMessageType(entry->message.data(), entry->message.size());
  entry->recipientList = recipients;
  entry->recipientKeyList.clear();
  entry->ini.text = "[Routing]\r\nMessageID=0001.0002@relay.example\r\n[Recipients]\r\n";
  for (size_t i = 0; i < recipients.size(); ++i) {
    entry->recipientKeyList.push_back(std::to_string(i + 1));
    entry->ini.text += std::to_string(i + 1) + "=" + recipients[i] + std::string(typeSuffix) + "\r\n";
  }
  entry->ini.dirty = false;
}

// One batch of every recipient of the entry, to the route's server.
inline VaspBatch WholeVaspBatch(const VaspWorkerState& worker, const VaspQueuedFile& entry) {
  VaspBatch batch;
  batch.server = worker.settings.server;
  batch.first = 0;
  batch.end = entry.recipientList.size();
  return batch;
}

// The entry's [Recipients] lines, each followed by a newline.
inline std::string RecipientsSection(const VaspQueuedFile& entry) {
  std::string section;
  for (const std::string& line : MemIniGetSection("Recipients", 65536, &entry.ini.text)) section += line + "\n";
  return section;
}
