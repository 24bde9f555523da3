// The group selector's choice (see user_group.h).
#include "foundation/records/user_group.h"

#include "foundation/text/user_name_order.h"

unsigned CurrentUserGroup(const std::vector<UserGroup>& groups, unsigned groupTop, const std::string& selected) {
  unsigned current = groupTop;
  if (groupTop != 0 || selected.empty()) return current;
  for (const UserGroup& group : groups) {
    if (group.first.empty()) continue;
    if (CompareUserNames(selected, group.first) >= 0 &&
        (group.last.empty() || CompareUserNames(selected, group.last) <= 0)) {
      current = group.top;
    }
  }
  return current;
}
