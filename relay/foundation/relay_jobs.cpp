#include "relay/foundation/relay_jobs.h"

#include "foundation/settings/modules/library_binding.h"

// The preferred-sender jobs, the notification retries, the re-sends by SMS and the non-delivery
// reports live with the delivery (relay/delivery), the retention jobs in relay_retention.cpp.
void ShortURLCleanUp() {
  // The short links live in the SQL bridge's store; without the bridge there are none.
  if (auto cleanUp = ModuleEntryAs<void (*)()>(BoundModule::kVeldra, "sqlShortURLCleanUp")) cleanUp();
}

