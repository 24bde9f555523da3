// The thread of one connection seat (connection n, thread t).
#pragma once

struct LinkKind;

// argument: a GWmalloc text "<seat lock file>,<n>,<t>" that the thread owns and frees, or
// null for the SDK link connection.
void ThreadProcessModem(void* argument);

// For tests: names beginning with prefix (ASCII case ignored) are served by kind, ahead of
// the built-in kinds; a null kind removes the prefix again. The kind must outlive its use.
void SetLinkKindForTest(const char* prefix, const LinkKind* kind);
