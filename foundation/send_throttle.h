// Gateway-wide send pacing ("MessageThrottleDelay").
#pragma once

void ClearSendPacingStamps();
void ThrottleCheckSend();
