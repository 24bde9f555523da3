// The HTTP call of the loadable modules' surface (declared with the others in
// foundation/settings/modules/module_exports.h): it lives on the HTTP floor it calls.
#include "foundation/http/client/http_client.h"
#include "foundation/settings/modules/module_exports.h"

unsigned ModuleHttpResponseWait(int socket, char** buffer, unsigned timeoutSeconds) {
  if (buffer == nullptr) return 0;
  *buffer = nullptr;
  return HttpResponseWait(socket, nullptr, buffer, false, timeoutSeconds);
}
