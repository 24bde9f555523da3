// libteodra.so: the WSP and dial-up module, loaded by name from the program folder. On this
// system it offers modem sharing; dial-up networking and WSP sessions are not available, so
// every dial reports a dial-up error and every connect reports no session, and a message
// configured for those roads is retried and finally given up by its caller.
#pragma once

#include <cstdint>

extern "C" {

// 2: dial-up networking is not available (no RAS error number).
int WSPRasDial(const char* profile, const char* apn, const char* apnLogin, const char* apnPassword,
               const char* wapGateway);
void WSPRasHangUp(const char* profile);
// The text of a dial-up error code; the length written.
unsigned WSPRasGetErrorString(unsigned code, char* text, unsigned size);
// 0: no session.
int WSPConnect(int* socket, const char* wapGateway, const char* headerLines, void* session, const char* profile);
// 0: no response (*response null, *responseLength 0).
int WSPRequest(int* socket, const char* wapGateway, void* session, const char* request, unsigned length,
               char** response, unsigned* responseLength, const char* profile);
void WSPDisconnect(int* socket, const char* wapGateway, void* session, const char* profile);
// Nothing available: an empty list, no user, no modem name (0 each).
int RasLoadListOrComboBox(char* list, unsigned size);
int RasGetUserAndPassword(const char* profile, char* user, unsigned userSize, char* password, unsigned passwordSize);
int RasGetModemName(const char* profile, char* modemName, unsigned size);
// 0: not found, nothing changed.
int ModemGetCIDForAPN(const char* modemName, const char* apn, unsigned* cid);
int ModemDriverUpdateInitStrings(const char* modemName, const char* apn);
// Modem sharing (core/modem_sharing.h).
uintptr_t ModemAllocate(const char* modemName, unsigned waitSeconds, const volatile int* stopFlag);
int ModemRequested(uintptr_t handle);
void ModemRelease(uintptr_t handle);
// No owner registers a reset on this system: 0 (failed), nothing done.
int ModemReset(const char* modemName);

}  // extern "C"
