// One entry of the group selector of an account list page, and the group a chosen account
// stands in.
#pragma once

#include <string>
#include <vector>

// The index of its first account and its text. first and last are the names of its ends
// where the page keeps them (last empty when unreadable).
struct UserGroup {
  unsigned top = 0;
  std::string text;
  std::string first, last;
};

// The group to show: groupTop, or with groupTop 0 and a selected name the last group whose
// first..last range holds it.
unsigned CurrentUserGroup(const std::vector<UserGroup>& groups, unsigned groupTop, const std::string& selected);
