// Pending lock deletions. Segment groups come with the messaging core; until then none is
// ever pending.
#include "gateway/messaging/segment_locks.h"

void CheckPendingLockDeletes(bool) {}
