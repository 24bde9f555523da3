// The relay's permanent service threads: the join of SMS segments in the mailboxes of the
// gateway accounts that collect their messages by mail, and the SQL bridge's time slices.
#pragma once

// One pass over the gateway's SMS accounts: each account with mail login has its queue
// folder (and sub-folders) joined in MMS-notification mode. Returns the accounts scanned;
// -1 when the user file cannot be opened (the pass is skipped).
int RecombineMailAccountSegments();

// Thread entries: a pass every 2 s / a bridge yield every 100 ms until the stop request;
// each ends with "Thread exited".
void ThreadRecombineSARMessages(void*);
void ThreadSqlYield(void*);
