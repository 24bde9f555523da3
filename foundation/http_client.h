// The HTTP client's keep-alive pool of accounting connections.
#pragma once

// Takes one kept-alive accounting connection out of the pool: true with its socket (and
// TLS session, or null) while the pool holds any.
bool GetAccountingKeepAlive(int* socket, void** tlsSession);
