// The module's entry points: modem sharing through the arbiter, and the answers of a system
// without dial-up networking. The HTTP-proxy calls are in proxy_session.cpp.
//
// Subtle: every output buffer is left as an empty text when its room allows, so a caller
// that reads it without looking at the result reads nothing stale.
#include "platform/teodra/teodra.h"

#include <cstring>
#include <string>

#include "platform/teodra/core/modem_sharing.h"
#include "platform/teodra/program_log.h"

namespace {

constexpr int kDialUpNotAvailable = 2;
constexpr const char* kDialUpText = "Dial-up networking is not available";

void Empty(char* text, unsigned size) {
  if (text != nullptr && size > 0) text[0] = '\0';
}

}  // namespace

extern "C" {

int WSPRasDial(const char*, const char*, const char*, const char*, const char*) { return kDialUpNotAvailable; }

void WSPRasHangUp(const char*) {}

unsigned WSPRasGetErrorString(unsigned, char* text, unsigned size) {
  if (text == nullptr || size == 0) return 0;
  const unsigned length = static_cast<unsigned>(std::strlen(kDialUpText));
  const unsigned written = length < size ? length : size - 1;
  std::memcpy(text, kDialUpText, written);
  text[written] = '\0';
  return written;
}

int RasLoadListOrComboBox(char* list, unsigned size) {
  Empty(list, size);
  return 0;
}

int RasGetUserAndPassword(const char*, char* user, unsigned userSize, char* password, unsigned passwordSize) {
  Empty(user, userSize);
  Empty(password, passwordSize);
  return 0;
}

int RasGetModemName(const char*, char* modemName, unsigned size) {
  Empty(modemName, size);
  return 0;
}

int ModemGetCIDForAPN(const char*, const char*, unsigned*) { return 0; }

int ModemDriverUpdateInitStrings(const char*, const char*) { return 0; }

uintptr_t ModemAllocate(const char* modemName, unsigned waitSeconds, const volatile int* stopFlag) {
  return AllocateSharedModem(modemName, waitSeconds, stopFlag);
}

int ModemRequested(uintptr_t handle) { return SharedModemRequested(handle) ? 1 : 0; }

void ModemRelease(uintptr_t handle) { ReleaseSharedModem(handle); }

int ModemReset(const char* modemName) {
  TeodraLog("ModemReset", std::string("No reset registered for modem ") + (modemName != nullptr ? modemName : ""));
  return 0;
}

}  // extern "C"
