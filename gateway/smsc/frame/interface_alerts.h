// The operator alerts of an SMS centre connection: "not available" after repeated failures
// and "resolved" when it connects again (event log, syslog and alert e-mail).
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

void ReportSMSCInterfaceError(const char* connectionName);
void ReportSMSCInterfaceResolved(const char* connectionName);

// The texts of the two reports (for the reporting above and for tests).
std::string SMSCInterfaceErrorText(const char* connectionName);
std::string SMSCInterfaceResolvedText(const char* connectionName);

// A bound link (its bind named: "" for the seat's own, "receiver" for its receiver thread's)
// that ended by itself, with the reason, and the same bind logged on again after such an
// end: one event each (event log, syslog and, when its kind is switched on, alert mail).
void ReportSMSCLinkDropped(const char* connectionName, const char* bind, const std::string& reason);
void ReportSMSCLinkBoundAgain(const char* connectionName, const char* bind, int64_t downSeconds,
                              const std::string& reason);
std::string SMSCLinkDroppedText(const char* connectionName, const char* bind, const std::string& reason);
std::string SMSCLinkBoundAgainText(const char* connectionName, const char* bind, int64_t downSeconds,
                                   const std::string& reason);

// What a bind keeps of its last end by itself, until it logs on again: one event at the end
// and one at the next log-on, which says how long it was down and why.
struct LinkDropMemory {
  bool dropped = false;
  time_t at = 0;  // platform clock, seconds
  std::string reason;

  // The bind ended by itself: remembered, and its event.
  void Dropped(const char* connectionName, const char* bind, const std::string& why);
  // The bind logged on: the event of its return when it had dropped.
  void LoggedOn(const char* connectionName, const char* bind);
};
