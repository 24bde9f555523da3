// TAPI-named modems. Linux has no TAPI: such modems are opened as serial devices through
// their "DevicePath", and these calls keep the shape of a telephony session that does no
// telephony work (an initialised instance, nothing to wait for).
#pragma once

#include <cstdint>

struct TapiInstance {
  uint32_t application = 0;  // 0: not initialised
  uint32_t deviceCount = 0;
  uint32_t version = 0x00020002;
  int32_t event = -1;
};

void ShutdownTAPI();
bool InitTAPIGlobal(uint32_t* application, uint32_t* deviceCount, uint32_t* version, int32_t* event);
bool InitTAPIThread(TapiInstance* instance);
void ShutdownTAPIThread(TapiInstance* instance);
bool GetTAPIThreadInstance(const TapiInstance* instance, uint32_t* application, uint32_t* deviceCount,
                           uint32_t* version, int32_t* event);
// Nothing is ever pending: both return at once.
void ProcessTAPIMessage(uint32_t application, unsigned seconds);
void WaitTAPIReply(TapiInstance* instance, unsigned seconds);
