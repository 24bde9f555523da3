// The relay's users and aliases as both programs' pages and the relay's delivery use them:
// the user records of ORLIXUsers.DB (platform/quillon/relay_user_store.h, the same code the
// SQL bridge module runs) in [ORLIX] "ORLIXUsersDir", else the data folder. A result of 0
// means failure, as every ORLIXDLL call.
//
// Subtle: an alias belongs to one user; setting an alias another user holds is refused, so
// a lookup by alias never has to choose between two owners.
#pragma once

#include <string>
#include <string_view>

#include "platform/quillon/relay_user_store.h"

// Fields of OrlixUserRecord beyond the phone number and alias (byte offsets, zero-ended texts).
constexpr unsigned kOrlixPasswordOffset = 102;
constexpr unsigned kOrlixPasswordSize = 51;
constexpr unsigned kOrlixFullNameOffset = 153;
constexpr unsigned kOrlixFullNameSize = 101;
constexpr unsigned kOrlixMessageLimitPerDayOffset = 254;    // int32, 0 = the default
constexpr unsigned kOrlixMessageLimitPerMonthOffset = 258;  // int32, 0 = the default
constexpr unsigned kOrlixImsiOffset = 262;
constexpr unsigned kOrlixImsiSize = 21;
constexpr unsigned kOrlixMmsVersionMarkOffset = 283;  // kOrlixMmsVersionMark when the next is set
constexpr unsigned kOrlixMmsVersionOffset = 284;      // MMS version octet of the user's handset
constexpr unsigned char kOrlixMmsVersionMark = 0xCE;

// A zero-ended text field of a record (never read past the field).
std::string OrlixRecordText(const unsigned char* record, unsigned offset, unsigned size);
// Writes a text into a field, cut to size - 1 bytes and zero-filled.
void SetOrlixRecordText(unsigned char* record, unsigned offset, unsigned size, std::string_view text);

// The database's path: [ORLIX] "ORLIXUsersDir" ("\" as "/", relative under the data folder),
// else the data folder, + "ORLIXUsers.DB".
std::string OrlixUserStorePath();

enum class OrlixAccess { kRead, kReadWrite };

// A listing of the user records by 0-based index, ascending phone number order; closed by
// its destructor if not before.
class OrlixUserDb {
 public:
  OrlixUserDb() = default;
  ~OrlixUserDb() { Close(); }
  OrlixUserDb(const OrlixUserDb&) = delete;
  OrlixUserDb& operator=(const OrlixUserDb&) = delete;

  bool Open(OrlixAccess access);
  bool Get(unsigned index, unsigned char* record) const;
  void Close();
  bool IsOpen() const { return list_ != nullptr; }

 private:
  void* list_ = nullptr;
};

int ORLIXOpenUserFile(OrlixUserDb* handle, OrlixAccess access);
int ORLIXGetUserRecord(OrlixUserDb* handle, unsigned index, unsigned char* record);
void ORLIXCloseUserFile(OrlixUserDb* handle);

// Number of users.
int ORLIXGetUserCount();
// A phone number's record (kOrlixUserRecordSize bytes).
int ORLIXFindUserRecord(const char* phoneNumber, unsigned char* record);
// Adds the record or replaces the one of its phone number.
int ORLIXAddUser(const unsigned char* record);
int ORLIXDeleteUser(const char* phoneNumber);
// The owner of an alias into phoneNumber (kOrlixPhoneNumberSize bytes).
int ORLIXFindAlias(const char* alias, char* phoneNumber);
// Gives the user the alias (refused when the user is unknown or another user holds it).
int ORLIXAddAlias(const char* alias, const char* phoneNumber);
// Takes the alias from its owner.
int ORLIXDeleteAlias(const char* alias);
// Nothing older exists to convert: answers success once the store can be had.
int ORLIXMigrateUserDB();
// Keeps the records in memory (read again whenever the database changed).
void ORLIXEnableCachedUserDB(bool enable);
