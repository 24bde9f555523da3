// Local users: the gateway's own accounts that receive messages, and the choice of the user
// a received message goes to.
//
// Subtle: the requested user comes from a peer ("RouteToLocalUser=" of an SMS centre or an
// HTTP post); it is only accepted through the users-folder getter, which refuses names that
// could lead outside the users folder, so such a name is simply not a local user.
#pragma once

#include <string>
#include <string_view>

// The pseudo-user that stands for the inbound folder itself (compared on its first six
// characters, ASCII case ignored, so "~SMSIN::BAD" is one too).
constexpr std::string_view kInboundPseudoUser = "~SMSIN";
bool IsInboundPseudoUser(std::string_view user);

// True when the account may receive: its "RECV.FLG" exists in its users folder.
bool LocalUserReceives(std::string_view user);

// Chooses the local user for a received message: the requested user when it is the inbound
// pseudo-user or may receive; otherwise the [Inbound SMS Routing] rules (recipient and
// service type). *user is emptied first and holds the choice; true when one was chosen.
bool FindInboundSMSRoute(std::string_view recipient, std::string_view serviceType,
                         std::string_view requestedUser, std::string* user);
