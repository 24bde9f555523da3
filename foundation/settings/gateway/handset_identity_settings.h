// The handset the gateway and the relay present themselves as towards an MMS centre: the
// gateway when it fetches MMS, the relay's MM1 routes when they submit as a handset.
#pragma once

#include "platform/settings/setting_rows.h"

// The handset presented over HTTP (directly or through a WAP gateway that is an HTTP proxy).
inline constexpr const char* kDefaultMmsUserAgent = "iPhoneOS/4.2.1 (8C148)";
inline constexpr const char* kDefaultMmsProfile = "http://www.apple.com/mms/uaprof.rdf";
// Through a WAP gateway over WSP a WAP handset is presented instead.
inline constexpr const char* kDefaultWspUserAgent = "SonyEricssonW800i/R1L";
inline constexpr const char* kDefaultWspProfile = "http://wap.sonyericsson.com/UAprof/W800iR101.xml";

inline constexpr SettingDecl kMmsUserAgentSetting =
    TextSetting(kOrlixSection, "HeaderUserAgent", 250, kDefaultMmsUserAgent,
                "User-Agent of the gateway's MMS fetches and acknowledgements and of the relay's MM1 routes.")
        .EmptyIsDefault()
        .EachCall();

inline constexpr SettingDecl kMmsProfileSetting =
    TextSetting(kOrlixSection, "HeaderProfile", 250, kDefaultMmsProfile,
                "UAProf URL sent with the gateway's MMS fetches and the relay's MM1 routes; present but empty: none sent.")
        .EachCall();
