// Activity logs. The log writers come with the messaging core; until then no activity log
// is open and closing them has nothing to do.
#include "foundation/activity_logs.h"

void OpenSMSOutLog() {}
void CloseSMSOutLog() {}
void CloseSMSInLog() {}
void CloseSMSWebLog() {}
void CloseUserSMSLog() {}
