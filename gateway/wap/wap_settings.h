// Settings the WAP push intake and the MMS store read where they use them.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kMmsRoutingSetting =
    TextSetting(kConnectionSection, "MMSRouting", kSettingTextSize, "",
                "Where MMS delivery and read reports that come in on this connection go when no sent MMS "
                "tells: a VASP, an e-mail address or localuser:<name>.")
        .EachCall();

inline constexpr SettingDecl kReceiveMmsCallbackSetting =
    TextSetting(kTollanSection, "ReceiveMMSCallback", 500, "",
                "Run for each MMS stored in MMS-IN: an http://, https://, httppost:// or httpspost:// URL, "
                "or a command line; @@Filename@@ is replaced by the header file's name.")
        .EachCall();

inline constexpr SettingDecl kEmbedSenderAddressSetting =
    YesNoSetting(kOrlixSection, "EmbedSenderAddressEnabled", "No",
                 "Route a received MMS whose Subject holds \"(FM: address)\" to that e-mail address.")
        .EachCall();

inline constexpr SettingDecl kEmbedSenderDomainSetting =
    TextSetting(kOrlixSection, "EmbedSenderDefaultDomain", 150, "",
                "Mail domain added to an embedded sender address without \"@\"; empty: DomainName.")
        .EachCall();

inline constexpr SettingDecl kMmsAckUrlSetting =
    TextSetting(kConnectionSection, "MMSURL", 250, "",
                "The MMS centre's address for the acknowledgements of fetched MMS (host[:port]/path).")
        .EachCall();

inline constexpr SettingDecl kCompanionMmsUrlSetting =
    TextSetting(kConnectionSection, "SarvosmsModemMMSURL", 150, "",
                "Companion device: the MMS centre's address the device acknowledges fetched MMS to.")
        .EachCall();

inline constexpr SettingDecl kCompanionMmsProxySetting =
    TextSetting(kConnectionSection, "SarvosmsModemMMSProxy", 150, "",
                "Companion device: the HTTP proxy the device fetches MMS through; empty: none.")
        .EachCall();

// The handset the gateway presents itself as when it fetches MMS.
inline constexpr const char* kDefaultMmsUserAgent = "iPhoneOS/4.2.1 (8C148)";
inline constexpr const char* kDefaultMmsProfile = "http://www.apple.com/mms/uaprof.rdf";

inline constexpr SettingDecl kMmsUserAgentSetting =
    TextSetting(kOrlixSection, "HeaderUserAgent", 250, kDefaultMmsUserAgent,
                "User-Agent of the gateway's MMS fetches and acknowledgements.")
        .EmptyIsDefault()
        .EachCall();

inline constexpr SettingDecl kMmsProfileSetting =
    TextSetting(kOrlixSection, "HeaderProfile", 250, kDefaultMmsProfile,
                "UAProf URL sent with the gateway's MMS fetches; present but empty: none sent.")
        .EachCall();

inline constexpr SettingDecl kWapPushWbxmlVersionSetting =
    TextSetting(kTollanSection, "WAPPushWBXMLVersion", 20, "",
                "WBXML version of compiled SI, SL and CO documents as major.minor (1.3); empty: 1.2.")
        .EachCall();

inline constexpr SettingDecl kWapPushUseUtf8Setting =
    YesNoSetting(kTollanSection, "WAPPushUseUTF8", "Yes",
                 "Compiled SI, SL and CO documents carry UTF-8 text; No: ISO-8859-1 and the document's code page.")
        .EachCall();

std::span<const SettingDecl* const> WapSettingDecls();
