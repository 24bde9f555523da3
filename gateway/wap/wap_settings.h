// Settings the WAP push intake and the MMS store read where they use them.
#pragma once

#include <span>

#include "foundation/mms/receive_mms_callback.h"
#include "foundation/settings/gateway/embed_sender_settings.h"  // kEmbedSenderAddressSetting, kEmbedSenderDomainSetting
#include "foundation/settings/gateway/handset_identity_settings.h"  // kMmsUserAgentSetting, kMmsProfileSetting
#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kMmsRoutingSetting =
    TextSetting(kConnectionSection, "MMSRouting", kSettingTextSize, "",
                "Where MMS delivery and read reports that come in on this connection go when no sent MMS "
                "tells: a VASP, an e-mail address or localuser:<name>.")
        .EachCall();

inline constexpr SettingDecl kTwoWayMmsPostUrlSetting =
    TextSetting(kTollanSection, "2WayMMSPostURL", 500, "",
                "With ReceiveMMS: each MMS stored in MMS-IN is posted as a form upload to this URL "
                "(http://, https://, or host[:port]/path as plain HTTP).")
        .EachCall();
inline constexpr SettingDecl kTwoWayMmsToSmsSetting =
    YesNoSetting(kTollanSection, "2WayMMSToSMS", "No",
                 "Without a 2WayMMSPostURL: each MMS stored in MMS-IN becomes a received text message "
                 "(its text, and its files as attachments) for the 2-way rules.")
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

inline constexpr SettingDecl kWapGatewaySetting =
    TextSetting(kConnectionSection, "WAPGatewayIP", 100, "",
                "WAP gateway for this connection's MMS fetches: host:port of an HTTP proxy, or a host alone "
                "for WSP over UDP to the gateway's port 9201; empty: fetched over plain HTTP.")
        .EachCall();

inline constexpr SettingDecl kMmsApnSetting =
    TextSetting(kConnectionSection, "APN", 150, "", "Access point name dialled for MMS fetches.").EachCall();

inline constexpr SettingDecl kMmsApnLoginSetting =
    TextSetting(kConnectionSection, "APNLogin", 100, "", "User name of the access point.").EachCall();

inline constexpr SettingDecl kMmsApnPasswordSetting =
    TextSetting(kConnectionSection, "APNPass", 100, "", "Password of the access point.").EachCall();

inline constexpr SettingDecl kMmsUseDialSetting =
    YesNoSetting(kConnectionSection, "UseDial", "No",
                 "Dial a data connection before each MMS fetch (dial-up is not offered on this system, so "
                 "such fetches are retried and finally given up).")
        .EachCall();

inline constexpr SettingDecl kMmsDialUpProfileSetting =
    TextSetting(kConnectionSection, "DialUpProfile", 100, "", "Dial-up profile of the MMS fetches (with UseDial).")
        .EachCall();

inline constexpr SettingDecl kMmsUseModemSetting =
    TextSetting(kConnectionSection, "UseModem", 100, "",
                "The modem connection whose modem carries the dial-up (with UseDial); shared with its SMS "
                "link.")
        .EachCall();

inline constexpr SettingDecl kWapPushWbxmlVersionSetting =
    TextSetting(kTollanSection, "WAPPushWBXMLVersion", 20, "",
                "WBXML version of compiled SI, SL and CO documents as major.minor (1.3); empty: 1.2.")
        .EachCall();

inline constexpr SettingDecl kWapPushUseUtf8Setting =
    YesNoSetting(kTollanSection, "WAPPushUseUTF8", "Yes",
                 "Compiled SI, SL and CO documents carry UTF-8 text; No: ISO-8859-1 and the document's code page.")
        .EachCall();

inline constexpr SettingDecl kWapPushInitiatorUriSetting =
    TextSetting(kTollanSection, "WAPPushInitiatorURI", 250, "",
                "X-Wap-Initiator-URI of WAP push and OTA messages built from hex text; empty: none.")
        .EachCall();

inline constexpr SettingDecl kWapPushFlagSetting =
    TextSetting(kTollanSection, "WAPPushFlag", 50, "",
                "Push-Flag of WAP push and OTA messages built from hex text: one hex digit or two; empty: none.")
        .EachCall();

inline constexpr SettingDecl kWapPushIncludeDateSetting =
    YesNoSetting(kTollanSection, "WAPPushIncludeDate", "No",
                 "Add a Date header with the current time to WAP push and OTA messages built from hex text.")
        .EachCall();

inline constexpr SettingDecl kUseOmaProvCont12Setting =
    YesNoSetting(kTollanSection, "UseOMAProvCont12", "No",
                 "Compile OMA provisioning documents with the Provisioning Content 1.2 tokens (a version "
                 "attribute of 1.2 or higher turns them on for that document).")
        .EachCall();

inline constexpr SettingDecl kDisableOmaCodePageSwitchSetting =
    YesNoSetting(kTollanSection, "DisableOMACodePageSwitch", "No",
                 "Compile OMA provisioning documents on code page 0 only: page-1 names go out as text.")
        .EachCall();

inline constexpr SettingDecl kOtaUseWbxmlStringTableSetting =
    YesNoSetting(kTollanSection, "OTAUseWBXMLStringTable", "Yes",
                 "Put attribute values that occur twice in an OMA provisioning document into the WBXML "
                 "string table.")
        .EachCall();

std::span<const SettingDecl* const> WapSettingDecls();
