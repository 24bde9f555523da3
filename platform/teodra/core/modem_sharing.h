// Sharing a modem between its SMS link and data users (MMS retrieval): one holder at a time
// per modem name (ASCII case ignored), a waiter that asks for the modem marks it requested so
// the holder can see it is wanted, and a release wakes the waiters.
//
// Subtle: the arbiter lives in the module, so every user of a modem in the program (the
// inbound MMS thread and the GSM modem link) shares it through the same calls; a wait never
// outlasts its limit and ends at once when the caller's stop flag is set.
#pragma once

#include <cstdint>

// A non-zero handle when the modem is free or becomes free within waitSeconds (polled every
// 100 ms; 0 seconds does not wait); 0 when it stays busy or *stopFlag (may be null) is set.
uintptr_t AllocateSharedModem(const char* modemName, unsigned waitSeconds, const volatile int* stopFlag);
// True when another user asked for the modem since this handle got it.
bool SharedModemRequested(uintptr_t handle);
// Gives the modem back and wakes the waiters; an unknown handle does nothing.
void ReleaseSharedModem(uintptr_t handle);
