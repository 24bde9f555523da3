// The message-ID dot forms at the relay's own host name (the HostName setting).
#include "relay/content/mm7_recipients.h"
#include "relay/foundation/relay_getters.h"

std::string MessageIDToDotForm(std::string_view address) { return MessageIDToDotForm(address, GetMMSHostName()); }

std::string MessageIDFromDotForm(std::string_view address) {
  return MessageIDFromDotForm(address, GetMMSHostName());
}
