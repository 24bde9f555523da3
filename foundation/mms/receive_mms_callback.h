// The callback both programs run for each MMS they hand to the gateway's MMS-IN folder: the
// gateway for MMS received on its connections, the relay for messages routed to the inbox.
#pragma once

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kReceiveMmsCallbackSetting =
    TextSetting(kTollanSection, "ReceiveMMSCallback", 500, "",
                "Run for each MMS stored in MMS-IN: an http://, https://, httppost:// or httpspost:// URL, "
                "or a command line; @@Filename@@ is replaced by the header file's name.")
        .EachCall();

// Runs [TOLLAN] "ReceiveMMSCallback" for one stored message: a URL is fetched (or posted)
// with "@@Filename@@" replaced by the URL-encoded bare file name; anything else is a command
// line split into words, the bare file name filling the token inside its word.
void ExecReceiveMMSCallback(const char* headerPath);
