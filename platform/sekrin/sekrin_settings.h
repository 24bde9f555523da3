// The TLS module's server files: [TOLLAN] keys read at each new server session, so a
// certificate or key replaced on disk (or a changed path) is taken by the next connection.
// The programs' settings tables take these rows, so the keys are declared once.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingDecl kSslCertificateFileSetting =
    TextSetting(kTollanSection, "SSLCertificateFile", 260, "SSL/server.crt",
                "The certificate chain (PEM) the SSL ports present; a relative path is under the private data folder.")
        .EachCall();
inline constexpr SettingDecl kSslKeyFileSetting =
    TextSetting(kTollanSection, "SSLKeyFile", 260, "SSL/server.key",
                "The private key (PEM) of that certificate; a relative path is under the private data folder.")
        .EachCall();

inline std::span<const SettingDecl* const> TlsServerSettingDecls() {
  static constexpr const SettingDecl* kDecls[] = {&kSslCertificateFileSetting, &kSslKeyFileSetting};
  return kDecls;
}
