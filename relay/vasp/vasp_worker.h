// A VASP queue worker: one slot of one outbound route. It scans the VASP queue for entries
// that hold recipients for its route, prepares each (retry gate, recipient selection,
// down-sizing), hands it in batches to the protocol branch of the route, settles it and
// deletes it once no recipient is left; idle, it waits for the route's "VASPOut" event.
//
// Subtle: the worker's lock file (VASPLOCK/<route><slot>.LCK) is held with flock for the
// worker's whole life; the starter removes it only when nobody holds it, so a slot never
// gets two workers and a dead worker's slot is free again at the starter's next look.
#pragma once

#include <string>
#include <string_view>

#include "relay/vasp/vasp_worker_state.h"

// Thread body. argument: a heap std::string ("route" or "route,slot") that the worker takes
// over; null ends at once.
void ThreadProcessVASPQ(void* argument);
// The worker text of a slot: the route alone for slot 0, else "route,slot".
std::string VaspWorkerArgumentText(std::string_view route, unsigned slot);
// Splits a worker text at its first ','; the slot is the decimal number after it (0 without).
void SplitVaspWorkerArgument(std::string_view text, std::string* route, unsigned* slot);

// The folder VASPLOCK in the private data folder (created when missing), with "/" at the end.
std::string GetVASPLockDirectory();
// VASPLOCK/<route>.LCK for slot 0, VASPLOCK/<route><slot>.LCK otherwise.
std::string GetVASPLockFileName(std::string_view route, unsigned slot);

// True when the route's VASP.INI exists and its Protocol is MM1, MM4, MM7, EricssonMM7 or
// EAIF (any case); otherwise the route is logged under "InvalidMMSRoute".
bool IsValidMMSRoute(std::string_view route);

// One scan pass of a worker over the whole queue (folder and bulk sub-folders): each entry
// holding recipients for the worker's route is sent and settled. Used by the cycle and by
// tests that drive a worker without its thread.
void ProcessVaspQueuePass(VaspWorkerState& worker);
// The route's settings as of now (loads VASP.INI when its time stamp changed). False when
// the worker's slot is not below the route's ThreadCount: the worker must end.
bool RefreshVaspWorkerSettings(VaspWorkerState& worker);

// True once the relay stops or the worker was asked to end (every wait of a worker ends on it).
bool VaspWorkerStopping(const VaspWorkerState& worker);

// Tests: makes the live worker of a slot end at its next look at the stop flag, as if its
// thread had died (its lock file is left behind, as a crash would leave it).
void EndVaspWorkerForTest(std::string_view route, unsigned slot);
// Tests: the number of worker threads running now.
int RunningVaspWorkerCount();
