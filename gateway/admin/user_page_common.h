// What the account list pages (relay users, SMS accounts) share: the group selector, the
// list entries, the delete confirmation, repeated form fields and the message limits of the
// account form.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/files/page_template.h"
#include "foundation/records/user_group.h"
#include "foundation/text/message_limit_view.h"
#include "gateway/admin/admin_page.h"

// A decimal form value; 0 when it is not a number.
int32_t FormDecimal(const std::string& text);

// Every value of a repeated body field, cut at " - ", empty ones skipped.
std::vector<std::string> RepeatedBodyValues(char* request, const char* name);

// The group selector line once per group (tokens topToken and textToken), the current one
// SELECTED.
void EmitUserGroupOptions(PageWriter& out, const std::string& line, const char* topToken, const char* textToken,
                          const std::vector<UserGroup>& groups, unsigned current);
// One account line of the list (its entry under token), SELECTED when chosen.
void EmitUserOption(PageWriter& out, const std::string& line, const char* token, const std::string& entry,
                    bool chosen);

// The delete confirmation page templateName: the accounts chosen in definedField listed under
// usersToken, groupTop under groupTopToken, posting back to listUrl.
void ShowUserDeleteConfirmation(const AdminRequest& request, const char* templateName, const char* listUrl,
                                const char* definedField, const char* usersToken, const char* groupTopToken,
                                unsigned groupTop);

// The limits a posted form sets: both 0 when "MessageLimitDefault" is ticked, else the two
// limit fields. False, leaving both unchanged, when the form carries none of the three (a
// template without the limit fields): the account then keeps the limits it has.
bool ReadPostedMessageLimits(char* request, int32_t* perDay, int32_t* perMonth);
