// QUILLON: the support library both programs link. Settings files, the data folders, the
// SMS user file, the message-identifier and MMS notification stores, named interface
// events and IPv6-capable sockets.
//
// Every name is extern "C" so that loaded modules can find the same calls by name.
// Folder outputs are caller buffers of at least kQuillonPathSize bytes and end with "/".
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "platform/clock/clock.h"
#include "platform/events/events.h"

constexpr unsigned kQuillonPathSize = 260;
// Size of each text output of the message-identifier store (callers' buffers hold at least this).
constexpr unsigned kMessageIdFieldSize = 256;
// Size of the SMS account record exchanged with the user file.
constexpr unsigned kSmsAccountRecordSize = 512;

struct SmsUserFile;

extern "C" {

// ---- Settings files -------------------------------------------------------------------
// Bind TOLLAN.INI / ORLIX.INI (before any read). Reads before binding give the default.
void SMSIniSetFilename(const char* path);
void ORLIXIniSetFilename(const char* path);

// Copy the value (else the default) cut to size - 1 bytes; returns the length copied.
// A key present with an empty value gives "". Section and key ignore ASCII case.
unsigned SMSIniGetProfileString(const char* section, const char* key, const char* defaultValue,
                                char* buffer, unsigned size);
// Every "key=value" of a TOLLAN.INI section in file order, each ended by a zero byte, the
// list by one more (only whole items that fit). Returns the bytes used without the last zero.
unsigned SMSIniGetProfileSection(const char* section, char* buffer, unsigned size);
// Sets [section] key=value of the bound TOLLAN.INI (a null value deletes the key) with the
// INI layer's atomic write; 0 when unbound or refused (see IniWriteString).
int SMSIniWriteProfileString(const char* section, const char* key, const char* value);
unsigned ORLIXIniGetProfileString(const char* section, const char* key, const char* defaultValue,
                                  char* buffer, unsigned size);
// Sets [section] key=value of the bound ORLIX.INI as SMSIniWriteProfileString does TOLLAN.INI.
int ORLIXIniWriteProfileString(const char* section, const char* key, const char* value);
// The same list for a section of ORLIX.INI.
unsigned ORLIXIniGetProfileSection(const char* section, char* buffer, unsigned size);
// SHAREDVOLUME.INI in the private data folder (absent = defaults).
unsigned SharedVolumeIniGetProfileString(const char* section, const char* key,
                                         const char* defaultValue, char* buffer, unsigned size);
// Any INI file, cached by canonical path; a call without a section drops that file's cache.
unsigned CachedIniGetProfileString(const char* section, const char* key, const char* defaultValue,
                                   char* buffer, unsigned size, const char* file);

// ---- Folders (each ends with "/") ------------------------------------------------------
void GetProgramDataDirectory(char* buffer);
void GetPrivateDataDirectory(char* buffer);
void GetRealProgramDirectory(char* buffer);
void GetLogDirectory(char* buffer);
void GetDebugLogDirectory(char* buffer);
void GetORLIXLogDirectory(char* buffer);
void GetORLIXDebugLogDirectory(char* buffer);

// ---- SMS user file (records of kSmsAccountRecordSize bytes) ----------------------------
int SMSOpenUserFile(SmsUserFile** handle, int readWrite);
int SMSFindUserRecord(SmsUserFile* handle, const char* account, unsigned char* record);
int SMSGetUserRecord(SmsUserFile* handle, unsigned index, unsigned char* record);
int SMSGetRecordCount(SmsUserFile* handle);
int SMSAddUser(SmsUserFile* handle, const unsigned char* record);
int SMSDeleteUser(SmsUserFile* handle, const char* account);
void SMSCloseUserFile(SmsUserFile* handle);

// ---- Named interface events ------------------------------------------------------------
// Create gives null when the event exists already (callers then open it).
EventHandle CreateEventForInterface(const char* word, const char* name);
EventHandle OpenEventForInterface(const char* word, const char* name);
// Wakes one waiter of either program; a set that nobody waits for is a harmless no-op.
// While this program holds the event and none of its threads waits, the set writes nothing
// and this program's next wait returns at once: only this program may wait on an event it
// holds.
int SetEventForInterface(const char* word, const char* name);
// Closes a handle of the two calls above (null is ignored).
void CloseEventForInterface(EventHandle event);
// For modules: waits at most timeoutMs for the socket (readable, hung up or failed; -1 for
// none) or the event (null for none; its signal is consumed). 1 socket, 2 event, 0 time-out,
// -1 failure.
int WaitForSocketOrInterfaceEvent(int socket, EventHandle event, unsigned timeoutMs);

// ---- Time ------------------------------------------------------------------------------
// Steady milliseconds on the program's clock (tests move it), for modules' time-outs.
int64_t QuillonMonotonicMs(void);
// Wall time on the program's clock, nanoseconds since 1970-01-01 UTC, for modules that keep
// times or expire what they store.
int64_t QuillonRealtimeNs(void);

// ---- Message-identifier store ----------------------------------------------------------
int SMSCMessageIdAdd(const char* connection, const char* key, const char* localId,
                     const char* account, const char* sender, const char* recipient);
// recipient is in and out: the stored recipient is written over it.
int SMSCMessageIdGet(const char* connection, const char* key, char* localId, char* account,
                     char* sender, char* recipient);
// added may be null; else it receives the time the entry was stored.
int SMSCMessageIdGet2(const char* connection, const char* key, char* localId, char* account,
                      char* sender, char* recipient, FileTime* added);

// ---- MMS notification store ------------------------------------------------------------
int MMSNotificationExist(const char* connection, const char* contentLocation);
int MMSNotificationAdd(const char* connection, const char* contentLocation);

// ---- Sockets ---------------------------------------------------------------------------
int TestIPV6(void);
// localAddress in network byte order (0 = any); port 0 = any. A bound TCP socket or -1.
int IPV6OpenSocket(uint32_t localAddress, unsigned short port);
// 0 when connected.
int IPV6ConnectToINetServer(int socket, const char* host, unsigned short port);
// Text of a peer address (text holds at least INET6_ADDRSTRLEN bytes); returns text.
char* IPV6inet_ntoa(const struct sockaddr_storage* address, char* text);

// ---- GSM text --------------------------------------------------------------------------
// Packed GSM 7-bit hex data behind a UDH (hex, with its length octet; "" or null for none)
// to UTF-8 text in output (8192 bytes, may be the same buffer as packedHex). Returns the
// bytes written. Defined with the character sets (foundation/charset_quillon.cpp).
int GSM7ToUTF8String(const char* udhHex, const char* packedHex, char* output);

}  // extern "C"
