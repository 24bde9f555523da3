// Segment group locks and lock files whose deletion had to wait.
#pragma once

// finalMode: at shutdown every pending deletion is tried one last time.
void CheckPendingLockDeletes(bool finalMode);
