// There is no global TAPI instance on Linux (TAPI-named modems are serial devices), so there
// is nothing to shut down.
#include "gateway/smsc/tapi.h"

void ShutdownTAPI() {}
