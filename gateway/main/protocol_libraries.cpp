/*
 * Binds the three protocol engines and hands each its debug switch through entry points looked up
 * by name. An engine that does not bind is skipped, and an entry that is not found is passed over,
 * so the remaining steps still run. The SMPP engine also receives the two functions through which
 * it calls back into the gateway.
 */
#include "gateway/main/protocol_libraries.h"

#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "gateway/smsc/smpp_server/smpp_server.h"

void BindProtocolLibraries() {
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  // Taken from one snapshot, so the three engines get the same value.
  const int debugMode = (options->debug && !options->noDebugProtocol) ? 1 : 0;
  using SetDebugMode = void (*)(int);

  if (BindSmppLibrary() != nullptr) {
    if (auto set = ModuleEntryAs<SetDebugMode>(BoundModule::kPondrel, "SMPPSetDebugMode")) {
      set(debugMode);
    }
    using ReceiveCallback = decltype(&SMPPServerReceiveMessageCallback);
    using ActivityCallback = decltype(&SMPPServerActivityCallback);
    if (auto setReceive = ModuleEntryAs<void (*)(ReceiveCallback)>(
            BoundModule::kPondrel, "SMPPServerSetReceiveMessageCallback")) {
      setReceive(&SMPPServerReceiveMessageCallback);
    }
    if (auto setActivity = ModuleEntryAs<void (*)(ActivityCallback)>(
            BoundModule::kPondrel, "SMPPServerSetActivityCallback")) {
      setActivity(&SMPPServerActivityCallback);
    }
  }
  if (BindUcpLibrary() != nullptr) {
    if (auto set = ModuleEntryAs<SetDebugMode>(BoundModule::kBrenta, "UCPSetDebugMode")) {
      set(debugMode);
    }
  }
  if (BindCimdLibrary() != nullptr) {
    if (auto set = ModuleEntryAs<SetDebugMode>(BoundModule::kTovrin, "CIMDSetDebugMode")) {
      set(debugMode);
    }
  }
}
