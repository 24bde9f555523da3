// extern "C" forms of foundation calls for loadable modules.
#include "foundation/settings/module_exports.h"

#include <cstring>

#include "foundation/http/http_client.h"
#include "foundation/settings/connection_names.h"
#include "foundation/text/phone_numbers.h"

unsigned ModuleEncodeConnectionName(const char* name, char* out, unsigned size) {
  if (out == nullptr || size == 0) return 0;
  EncodeConnectionName(name != nullptr ? name : "", out, size);
  return static_cast<unsigned>(strlen(out));
}

int ModuleParseValidityPeriod(const char* text, unsigned* days, unsigned* hours,
                              unsigned* minutes) {
  return ParseValidityPeriod(text, days, hours, minutes) ? 1 : 0;
}

unsigned ModuleHttpResponseWait(int socket, char** buffer, unsigned timeoutSeconds) {
  if (buffer == nullptr) return 0;
  *buffer = nullptr;
  return HttpResponseWait(socket, nullptr, buffer, false, timeoutSeconds);
}
