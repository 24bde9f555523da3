// Keep-alive pool. Accounting connections come with the HTTP client; until then the pool is
// always empty.
#include "foundation/http_client.h"

bool GetAccountingKeepAlive(int* socket, void** tlsSession) {
  if (socket != nullptr) *socket = -1;
  if (tlsSession != nullptr) *tlsSession = nullptr;
  return false;
}
