// The list of relay users on the administration pages of both programs: the users in groups
// by ascending phone number, and the entries of one group. The pages differ only in the size
// of a group.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "foundation/records/user_group.h"

struct RelayUserGrouping {
  unsigned groupSize = 0;   // users per group
  unsigned groupsFrom = 0;  // below this count one "All Users" group lists everyone
};

// The groups for count users ("User <first> - <last>"). With debugTag, a read through the
// SQL bridge is written to the debug log under that tag.
std::vector<UserGroup> ListRelayUserGroups(unsigned count, const RelayUserGrouping& grouping,
                                           const char* debugTag = nullptr);

// The entries ("<number>" or "<number> - <full name>") of the group starting at top, and the
// one of the selected number (npos when none).
struct RelayUserEntries {
  std::vector<std::string> entries;
  size_t selected = std::string::npos;
};
// The single "All Users" group lists every user (up to groupsFrom), so the ones past the
// first group's size can still be chosen.
RelayUserEntries ListRelayUserEntries(unsigned count, unsigned top, const RelayUserGrouping& grouping,
                                      const std::string& selected, const char* debugTag = nullptr);
