// The settings the routing code reads at each decision: a connection's numbers, routing
// entries, allowed accounts and switches, the SDK link's recipients, the inbound routing
// rules and the copy of local users' messages for the 2-way commands.
//
// Subtle: "SenderAddress" is also a member of the SMPP connection's settings; it is declared
// here, on the lowest floor that reads it, and the SMPP table takes this row.
#pragma once

#include <span>
#include <string_view>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "platform/settings/setting_rows.h"

// ---- A connection's section ---------------------------------------------------------------

inline constexpr SettingDecl kRouteSetting =
    TextSetting(kConnectionSection, "Route%u", 150, "",
                "Routing entries of this connection: a recipient pattern such as 44*, with ! before it to "
                "refuse those recipients, or a service type entry holding =; the list ends at the first "
                "number without one.")
        .Numbered(1, 10000)
        .EachCall();

inline constexpr SettingDecl kRoutePrefOnlySetting =
    YesNoSetting(kConnectionSection, "RoutePrefOnly", "No",
                 "This connection sends only what its routing entries or bound senders give it, never as a "
                 "route open to all.")
        .EachCall();

inline constexpr SettingDecl kAllowedUserOnlySetting =
    YesNoSetting(kConnectionSection, "AllowedUserOnly", "No",
                 "Only the accounts of AllowedUser1, AllowedUser2, ... send through this connection.")
        .EachCall();

inline constexpr SettingDecl kAllowedUserSetting =
    TextSetting(kConnectionSection, "AllowedUser%u", kSettingTextSize, "",
                "An account that may send through this connection (localsystem admits the system's own "
                "messages); the list ends at the first number without one.")
        .Numbered(1, 10000)
        .EachCall();

// The message kinds "BinaryOrTextOnly" lets through.
enum BinaryOrTextOnly : int { kBinaryAndText = 0, kBinaryOnly = 1, kTextOnly = 2 };
inline constexpr SettingChoice kBinaryOrTextOnlyChoices[] = {
    {"Both", kBinaryAndText}, {"Binary", kBinaryOnly}, {"Text", kTextOnly}};

inline constexpr SettingDecl kBinaryOrTextOnlySetting =
    ChoiceSetting(kConnectionSection, "BinaryOrTextOnly", "Both", kBinaryOrTextOnlyChoices,
                  "The kind of message this connection sends.")
        .EachCall();

// ---- Named sections and [TOLLAN] ----------------------------------------------------------

inline constexpr SettingDecl kSdkLinkRecipientsSetting =
    SectionSetting("SDKLink",
                   "Recipients the SDK link takes while SDKLinkEnabled, one key each: the number, with any "
                   "value that is not empty.");

inline constexpr SettingDecl kInboundSmsRoutingSetting =
    SectionSetting("Inbound SMS Routing",
                   "Received messages for local accounts, one line each: account=recipient patterns, "
                   "separated by commas (! before one excludes it, service_type= matches the service "
                   "type).");

inline constexpr SettingDecl kDuplicateUserMessagesFor2WaySetting =
    YesNoSetting(kTollanSection, "DuplicateUserMessagesFor2Way", "No",
                 "A message for a local account is also handed to the 2-way commands.")
        .EachCall();

// Where the rows of a connection's section are read: its section named by EncodeConnectionName
// (a connection typed without a link prefix, "COM1", is read from "Modem - COM1").
std::span<const SettingDecl* const> RoutingSettingDecls();
