// The starter of the VASP queue workers: once a second it looks at the outbound routes
// (folders of VASPOUT) and starts a worker for every slot of a sending or SMS-link route
// that has none.
#pragma once

// Thread body: until the relay stops, a pass every second.
void ThreadStartVASPQ(void*);
// One pass: the workers started (tests call it without the thread).
unsigned StartMissingVaspWorkers();
