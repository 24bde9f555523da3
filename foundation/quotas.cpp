// Quotas and credits. Their cached files come with the accounting work; until then there is
// nothing cached to flush.
#include "foundation/quotas.h"

void FlushUserQuotaCounters() {}
void FlushUserCreditBalances() {}
