#include "relay/foundation/relay_jobs.h"

#include "foundation/settings/library_binding.h"

// The jobs of subsystems still to come are empty; the main loop already calls each at its time.
// The preferred-sender jobs live with the routing (relay/delivery), the retention jobs in
// relay_retention.cpp.
void ShortURLCleanUp() {
  // The short links live in the SQL bridge's store; without the bridge there are none.
  if (auto cleanUp = ModuleEntryAs<void (*)()>(BoundModule::kVeldra, "sqlShortURLCleanUp")) cleanUp();
}

