// This folder: route names, the settings that name routes, and connection names as section and file names.
// MMS route names and the phone-number test of sender texts: a route name of a request
// ("VASP:name", "Direct", "WAPPush", "SMSPush") resolved to the recipient type the relay
// uses, the folder of the relay's VASP settings, and whether a text is a number.
//
// Subtle: a route name comes from a request and picks a settings folder, so a VASP name that
// is empty, ".", "..", or holds a separator or control byte is simply unknown: nothing
// outside VASPOUT is ever read.
#pragma once

#include <cstddef>
#include <string>

// Longest route text kept by ResolveVASPRoute.
constexpr size_t kMaxVASPRouteLength = 499;

// In and out: "VASP:" removed; "Direct" gives "", "WAPPush" "WAPP", "SMSPush" "SMSP";
// any other name must be a VASP whose VASP.INI [VASP] "Protocol" is set and not "SMS"
// (a protocol "Direct", "WAPPush", "BlockMessage" or "SMSPush" replaces the route, others
// keep it); the result is mapped again, other routes becoming "VASP:" + route. Returns 1
// when the route is known, 0 when not (the route is then left as given).
int ResolveVASPRoute(std::string* route);
// C form over a buffer of size bytes (the result cut to fit).
int ResolveVASPRoute(char* route, size_t size);

// [ORLIX] "VASPConfigDir" ("\" as "/", relative under the program data folder, "/" added),
// else the program data folder.
std::string GetVASPConfigDirectory();
// C form: out holds at least kQuillonPathSize bytes.
void GetVASPConfigDirectory(char* out);

// 0 when the text is a phone number: an optional "+", then digits with at most one ":"
// among them (a second ":" ends the test as a number, whatever follows); non-zero for a ":"
// right after the optional "+" or any other character. The empty text is a number.
int CheckPhoneNumberSyntax(const char* text);
