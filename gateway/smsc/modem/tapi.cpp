// There is no telephony session on Linux (TAPI-named modems are serial devices), so an
// instance is initialised by marking it so, and there is nothing to shut down or wait for.
#include "gateway/smsc/modem/tapi.h"

namespace {
constexpr uint32_t kApplication = 1;
}  // namespace

void ShutdownTAPI() {}

bool InitTAPIGlobal(uint32_t* application, uint32_t* deviceCount, uint32_t* version, int32_t* event) {
  *application = kApplication;
  *deviceCount = 0;
  *version = 0x00020002;
  *event = -1;
  return true;
}

bool InitTAPIThread(TapiInstance* instance) {
  instance->application = kApplication;
  return true;
}

void ShutdownTAPIThread(TapiInstance* instance) { *instance = TapiInstance{}; }

bool GetTAPIThreadInstance(const TapiInstance* instance, uint32_t* application, uint32_t* deviceCount,
                           uint32_t* version, int32_t* event) {
  if (instance->application == 0) return false;
  *application = instance->application;
  *deviceCount = instance->deviceCount;
  *version = instance->version;
  *event = instance->event;
  return true;
}

void ProcessTAPIMessage(uint32_t, unsigned) {}

void WaitTAPIReply(TapiInstance*, unsigned) {}
