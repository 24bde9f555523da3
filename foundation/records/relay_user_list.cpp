// The relay user list (see relay_user_list.h).
#include "foundation/records/relay_user_list.h"

#include <algorithm>

#include "foundation/base/debug_log.h"
#include "foundation/records/relay_accounts.h"
#include "foundation/text/text_helpers.h"

std::vector<UserGroup> ListRelayUserGroups(unsigned count, const RelayUserGrouping& grouping, const char* debugTag) {
  if (count < grouping.groupsFrom) return {{0, "All Users", "", ""}};
  std::vector<UserGroup> groups;
  const RelayUserListing users(true);
  const bool logged = debugTag != nullptr && users.fromBridge();
  if (logged) WriteDebugLog(debugTag, "Begin processing @@UserGroupText@@");
  for (unsigned top = 0; top < count; top += grouping.groupSize) {
    RelayUserRecord first, last;
    if (!users.Get(top, &first)) break;
    UserGroup group{top, "", first.PhoneNumber(), ""};
    if (users.Get(std::min(top + grouping.groupSize, count) - 1, &last)) group.last = last.PhoneNumber();
    group.text = "User " + group.first + " - " + group.last;
    groups.push_back(group);
  }
  if (logged) WriteDebugLog(debugTag, "Done processing @@UserGroupText@@");
  return groups;
}

RelayUserEntries ListRelayUserEntries(unsigned count, unsigned top, const RelayUserGrouping& grouping,
                                      const std::string& selected, const char* debugTag) {
  const unsigned shown = count < grouping.groupsFrom ? grouping.groupsFrom : grouping.groupSize;
  const RelayUserListing users(true);
  const bool logged = debugTag != nullptr && users.fromBridge();
  if (logged) {
    WriteDebugLog(debugTag, "Begin processing @@DefinedUsers@@");
    WriteDebugLogF(debugTag, "topUser = %u", top);
  }
  RelayUserEntries list;
  for (unsigned i = top; i < top + shown; ++i) {
    RelayUserRecord record;
    if (!users.Get(i, &record)) break;
    std::string entry = record.PhoneNumber();
    if (!record.FullName().empty()) entry += " - " + record.FullName();
    if (!selected.empty() && EqualsNoCase(selected, record.PhoneNumber())) list.selected = list.entries.size();
    list.entries.push_back(std::move(entry));
  }
  if (logged) WriteDebugLog(debugTag, "Done processing @@DefinedUsers@@");
  return list;
}
