#include "foundation/settings/relay/relay_user_folders.h"

#include "foundation/base/settings_source.h"
#include "foundation/files/unique_files.h"
#include "foundation/settings/relay/relay_settings_table.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"

namespace {

std::string Padded(std::string_view text, size_t from, size_t count) {
  std::string part(from < text.size() ? text.substr(from, count) : std::string_view());
  part.resize(count, 'X');
  return part;
}

}  // namespace

std::string GetORLIXUsersRootDirectory() {
  std::string root = ReadGatewaySetting(kOrlixUsersDirSetting).text;
  if (root.empty()) {
    root = ProgramDataDirectory() + "ORLIXUSERS/";
    CreateDirectoryPath(root);
  }
  if (root.back() != '/' && root.back() != '\\') root += '/';
  return root;
}

std::string ORLIXUserDirectoryPath(const std::string& root, std::string_view phoneNumber) {
  const std::string_view user = phoneNumber.empty() ? std::string_view("X") : phoneNumber;
  if (!IsSafeNameComponent(user)) return "";
  return root + Padded(user, 0, 6) + "/" + Padded(user, 6, 3) + "/" + std::string(user) + "/";
}

std::string GetORLIXUserDirectory(std::string_view phoneNumber) {
  const std::string path = ORLIXUserDirectoryPath(GetORLIXUsersRootDirectory(), phoneNumber);
  if (path.empty() || !CreateDirectoryPath(path)) return "";
  return path;
}
