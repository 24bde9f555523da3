// The relay's options as loaded: one immutable snapshot, replaced whole at each reload, so a
// reader holding it never sees half a text or list.
#pragma once

#include <memory>
#include <string>

#include "foundation/settings/relay_settings_table.h"

using RelayOptionsPtr = std::shared_ptr<const RelayOptions>;

// The current options (never null; defaults before the first load).
RelayOptionsPtr RelaySettings();
// Publishes a snapshot (null: the defaults) and pushes the debug log's switches.
void PublishRelayOptions(RelayOptionsPtr options);

// Reads [ORLIX] of ORLIX.INI and the shared [TOLLAN] keys, and publishes them; the rows read
// only at start keep the values of the first load.
void LoadServerSettings();

// The folder of the relay's user database (ORLIXUsers.DB), ending with "/": [ORLIX]
// "ORLIXUsersDir", else the data folder. Not created.
std::string GetMMSUsersDir();
