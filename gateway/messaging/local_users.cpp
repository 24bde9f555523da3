// The choice of the local user for a received message. For now only the requested user is
// honoured; the [Inbound SMS Routing] rules come with the local-user delivery work.
//
// Subtle: the receive marker is looked up through GetUsersDirectory, which gives no folder
// for an unsafe name, so "../x" can never find a marker outside the users folder.
#include "gateway/messaging/local_users.h"

#include "foundation/spool_directories.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"

bool IsInboundPseudoUser(std::string_view user) {
  if (user.size() < kInboundPseudoUser.size()) return false;
  for (size_t i = 0; i < kInboundPseudoUser.size(); ++i) {
    char c = user[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kInboundPseudoUser[i]) return false;
  }
  return true;
}

bool LocalUserReceives(std::string_view user) {
  if (!IsSafeNameComponent(user)) return false;
  const std::string name(user);
  char folder[kQuillonPathSize];
  if (!GetUsersDirectory(folder, name.c_str())) return false;
  return PathExists(std::string(folder) + "RECV.FLG");
}

bool FindInboundSMSRoute(std::string_view /*recipient*/, std::string_view /*serviceType*/,
                         std::string_view requestedUser, std::string* user) {
  user->clear();
  if (requestedUser.empty()) return false;
  if (IsInboundPseudoUser(requestedUser) || LocalUserReceives(requestedUser)) {
    user->assign(requestedUser);
    return true;
  }
  return false;
}
