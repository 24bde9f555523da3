// The operator alerts of an SMS centre connection that cannot be reached, and of its
// recovery. They take the gateway's general event path (event log, syslog, alert mail).
//
// Subtle: operators' mail filters and monitoring rules match these texts exactly, so a change
// of their words is a change for them.
#include "gateway/smsc/frame/interface_alerts.h"

#include "foundation/log/event_log.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/routing/route_choice.h"
#include "platform/clock/clock.h"

namespace {

// "'route'" and, when the route is another name than the connection, " (connection)".
std::string InterfaceNaming(const char* connectionName) {
  const char* connection = connectionName != nullptr ? connectionName : "";
  const std::string route = GetRouteName(connection);
  std::string naming = "'" + route + "'";
  if (!EqualsNoCase(route, connection)) naming += std::string(" (") + connection + ")";
  return naming;
}

}  // namespace

std::string SMSCInterfaceErrorText(const char* connectionName) {
  return "Error initializing SMSC Interface " + InterfaceNaming(connectionName) +
         ".  Interface is not available.";
}

std::string SMSCInterfaceResolvedText(const char* connectionName) {
  return "SMSC Interface " + InterfaceNaming(connectionName) +
         " successfully initialized.  Error condition resolved.";
}

// ReportEvent honours "DisableEventLog" and still mails when the event log cannot be written.
void ReportSMSCInterfaceError(const char* connectionName) {
  ReportEvent(kEventError, SMSCInterfaceErrorText(connectionName).c_str());
}

void ReportSMSCInterfaceResolved(const char* connectionName) {
  ReportEvent(kEventInformation, SMSCInterfaceResolvedText(connectionName).c_str());
}

namespace {

// "SMSC connection 'route' (connection)" and, for a bind of its own, " receiver bind".
std::string LinkNaming(const char* connectionName, const char* bind) {
  std::string naming = "SMSC connection " + InterfaceNaming(connectionName);
  if (bind != nullptr && *bind != '\0') naming += std::string(" ") + bind + " bind";
  return naming;
}

std::string ReasonOrUnknown(const std::string& reason) {
  return reason.empty() ? std::string("the link was found broken") : reason;
}

}  // namespace

std::string SMSCLinkDroppedText(const char* connectionName, const char* bind, const std::string& reason) {
  return LinkNaming(connectionName, bind) + " dropped: " + ReasonOrUnknown(reason) + ".";
}

std::string SMSCLinkBoundAgainText(const char* connectionName, const char* bind, int64_t downSeconds,
                                   const std::string& reason) {
  return LinkNaming(connectionName, bind) + " bound again after " + std::to_string(downSeconds) +
         " s down (" + ReasonOrUnknown(reason) + ").";
}

void ReportSMSCLinkDropped(const char* connectionName, const char* bind, const std::string& reason) {
  ReportEvent(kEventWarning, SMSCLinkDroppedText(connectionName, bind, reason).c_str());
}

void ReportSMSCLinkBoundAgain(const char* connectionName, const char* bind, int64_t downSeconds,
                              const std::string& reason) {
  ReportEvent(kEventInformation,
              SMSCLinkBoundAgainText(connectionName, bind, downSeconds, reason).c_str());
}

void LinkDropMemory::Dropped(const char* connectionName, const char* bind, const std::string& why) {
  dropped = true;
  at = CurrentPosixTime();
  reason = why;
  ReportSMSCLinkDropped(connectionName, bind, reason);
}

void LinkDropMemory::LoggedOn(const char* connectionName, const char* bind) {
  if (!dropped) return;
  dropped = false;
  ReportSMSCLinkBoundAgain(connectionName, bind, CurrentPosixTime() - at, reason);
}
