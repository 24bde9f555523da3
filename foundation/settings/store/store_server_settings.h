// This folder: where the shared stores live, SQLite files in the data folder or tables on a PostgreSQL server.
// Where the shared stores live: the SQL bridge's stores, the SMS user store and the relay's
// user store are SQLite files in the data folder, or, with [SQL] "Connection", tables on a
// PostgreSQL server that several machines sharing one data folder use together.
#pragma once

#include <span>

#include "platform/settings/setting_rows.h"

inline constexpr SettingSection kSqlSection{SettingsFile::kTollan, "SQL"};
inline constexpr SettingDecl kSqlConnectionSetting =
    TextSetting(kSqlSection, "Connection", kSettingTextSize, "",
                "libpq connection string of the PostgreSQL server holding the shared stores "
                "(bridge stores, SMS and relay users), for several machines on one data folder; "
                "empty: SQLite files in the data folder.")
        .EachCall();

std::span<const SettingDecl* const> StoreServerSettingDecls();

// Makes the stores read the row at each use (the program's stores and the bridge module's
// alike), and their event-log lines reach the program's event log through eventReport.
void InstallStoreServerSetting(void (*eventReport)(int kind, const char* text));
