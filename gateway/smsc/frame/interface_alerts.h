// The operator alerts of an SMS centre connection: "not available" after repeated failures
// and "resolved" when it connects again (event log, syslog and alert e-mail).
#pragma once

#include <string>

void ReportSMSCInterfaceError(const char* connectionName);
void ReportSMSCInterfaceResolved(const char* connectionName);

// The texts of the two reports (for the reporting above and for tests).
std::string SMSCInterfaceErrorText(const char* connectionName);
std::string SMSCInterfaceResolvedText(const char* connectionName);
