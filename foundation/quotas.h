// Account quotas and prepaid credits.
#pragma once

void FlushUserQuotaCounters();
void FlushUserCreditBalances();
