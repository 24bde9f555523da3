// Bringing up the real TLS module for tests (see tls_test_module.h).
#include "tests/support/tls_test_module.h"
#include "tests/support/build_paths.h"

#include <stdlib.h>

#include "foundation/state/gateway_state_types.h"
#include "foundation/settings/modules/library_binding.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/sekrin/sekrin.h"

bool StartTlsModuleForTest(const std::string& trustedCa, std::string* error) {
  // Binding happens once per process; the folder must be right before the first try.
  setenv("SARVO_PROGRAM_DIR", BuildBinDir().c_str(), 1);
  ResetDataDirectoriesForTest();
  if (BindSslLibrary() == nullptr) {
    *error = std::string("libsekrin.so not bound from ") + BuildBinDir() +
             " (build the sekrin target)";
    return false;
  }
  auto initLib = ModuleEntryAs<SslInitLibFn>(BoundModule::kSekrin, "sslInitLib");
  auto termLib = ModuleEntryAs<SslTermLibFn>(BoundModule::kSekrin, "sslTermLib");
  if (trustedCa.empty()) {
    unsetenv("SSL_CERT_FILE");
  } else {
    setenv("SSL_CERT_FILE", trustedCa.c_str(), 1);
  }
  termLib();
  if (initLib() == 0) {
    *error = "sslInitLib failed";
    return false;
  }
  g_Gateway.sslAvailable = true;
  return true;
}

void StopTlsModuleForTest() {
  g_Gateway.sslAvailable = false;
  if (auto termLib = ModuleEntryAs<SslTermLibFn>(BoundModule::kSekrin, "sslTermLib")) termLib();
  unsetenv("SSL_CERT_FILE");
}
