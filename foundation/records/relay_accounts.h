// The relay's user accounts as the administration pages and the provisioning interface change
// them: the records and aliases of the relay's user database, the account folders, and the
// listing that reads through the SQL bridge when it is bound.
//
// Subtle: a phone number becomes a folder name, so a number that could lead out of the relay
// users' folder ("..", one with a separator or a control byte) is never stored, and deleting
// an account never removes anything outside that folder.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/records/provision_parameters.h"
#include "platform/orlixdll/orlix_users.h"

// One record in the layout of the user database.
struct RelayUserRecord {
  unsigned char bytes[kOrlixUserRecordSize] = {};

  std::string PhoneNumber() const;
  std::string Alias() const;
  std::string Password() const;
  std::string FullName() const;
  int32_t LimitPerDay() const;
  int32_t LimitPerMonth() const;
  void SetPhoneNumber(std::string_view text);
  void SetAlias(std::string_view text);
  void SetPassword(std::string_view text);
  void SetFullName(std::string_view text);
  void SetLimits(int32_t perDay, int32_t perMonth);
};

// A phone number usable as a key and a folder name (not empty, ".", "..", without "/", "\"
// or a control byte, shorter than the field).
bool IsSafeRelayPhoneNumber(const std::string& phoneNumber);
// A phone number a new relay user of the relay's own pages may get: an optional '+' and at
// least one digit, shorter than the field.
bool IsAcceptableNewRelayPhoneNumber(const std::string& phoneNumber);

bool FindRelayUser(const std::string& phoneNumber, RelayUserRecord* record);
// The phone number owning an alias, "" when none.
std::string FindRelayAliasOwner(const std::string& alias);
// The user whose phone number, else whose alias, is text (the pages' "find user").
bool FindRelayUserByNumberOrAlias(const std::string& text, RelayUserRecord* record);
// The account's folder (not created), "" for an unsafe number.
std::string RelayUserFolderPath(const std::string& phoneNumber);
// Removes the record, its alias and its folder with everything in it (no folder for a number
// that is not a safe folder name); false when the record could not be removed.
bool DeleteRelayUser(const std::string& phoneNumber);

// A save from the account form of the relay users' pages (both programs' administration).
struct RelayUserChange {
  std::string oldPhone;  // the number being edited; empty for a new user
  std::string newPhone, alias, fullName, password, confirm;
  int32_t limitPerDay = 0, limitPerMonth = 0;
  bool limitsGiven = true;  // false: an existing user keeps its limits
};
// What the account form shows and posts back, password fields aside.
struct RelayUserForm {
  std::string oldPhone, newPhone, alias, fullName;
  int32_t limitPerDay = 0, limitPerMonth = 0;
  bool limitsGiven = true;  // false: the posted form did not carry the limits
};
// The form of a stored user: both numbers are the user's.
RelayUserForm RelayUserFormOfRecord(const RelayUserRecord& record);
// The save a posted form asks for.
RelayUserChange RelayUserChangeOfForm(const RelayUserForm& form, std::string password, std::string confirm);
// The checks of a save in the pages' order; the text of the first that fails, else empty.
// acceptNumber judges a number the save would give a user (a new one, or one that differs
// from the old), refused with "Phone number is not allowed".
std::string CheckRelayUserChange(const RelayUserChange& change, bool (*acceptNumber)(const std::string&));
// Stores a checked change: a different number removes the old user (record, alias and folder)
// when it existed, an alias given up is freed, with both password fields empty an existing
// user keeps the stored password, and without limits given it keeps its limits.
void ApplyRelayUserChange(const RelayUserChange& change);

// What a provisioning request gives for a relay user; an empty text is a field not given.
struct RelayUserFields {
  std::string alias, password, fullName;
  RequestedLimits limits;
};
// Stores a provisioned user: record is the stored user (a zeroed one for a new user), each
// field given replaces its own and every other stays, so a request that changes one field
// never wipes a login it did not name; an alias replaced is freed and the new one added.
// False when the record could not be stored.
bool StoreProvisionedRelayUser(RelayUserRecord record, const std::string& phoneNumber, const RelayUserFields& given);

// The records by 0-based index in ascending phone number order: through the SQL bridge when
// it is bound and gives a handle (useBridge), else through the user database. Closed by the
// destructor.
class RelayUserListing {
 public:
  explicit RelayUserListing(bool useBridge);
  ~RelayUserListing();
  RelayUserListing(const RelayUserListing&) = delete;
  RelayUserListing& operator=(const RelayUserListing&) = delete;

  bool fromBridge() const { return bridgeHandle_ != nullptr; }
  bool Get(unsigned index, RelayUserRecord* record) const;

 private:
  void* bridgeHandle_ = nullptr;
  OrlixUserDb db_;
};
