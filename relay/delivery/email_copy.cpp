// The e-mail copy of a multimedia message for the outbound mail worker.
#include "relay/delivery/email_copy.h"

#include "foundation/base/debug_log.h"

bool WriteEmailCopy(const MmsDeliveryCall& call) {
  (void)call;
  WriteDebugLog("DeliverMMSMessage", "E-mail copy is not available in this build");
  return false;
}
