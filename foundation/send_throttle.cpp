// Send pacing. The pacing itself comes with the messaging core; until then nothing is paced.
#include "foundation/send_throttle.h"

void ClearSendPacingStamps() {}
void ThrottleCheckSend() {}
