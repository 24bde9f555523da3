// The pages the administration dispatcher leads to, each answering one request whole.
#pragma once

#include <string>

#include "gateway/admin/admin_page.h"

// The start page and its selection form.
void ProcessAdminRequestIndex(const AdminRequest& request);
void ProcessAdminRequestPostIndex(const AdminRequest& request);

// SMS accounts: the list (groupTop: the first account shown; selected may be empty), the
// POST actions.
void ProcessAdminRequestSMSUsers(const AdminRequest& request, unsigned groupTop, const std::string& selected,
                                 const std::string& errorMessage);
void ProcessAdminRequestPostSMSUsers(const AdminRequest& request);

// Relay accounts: the list (groupTop: the first account shown; selected may be empty), the
// POST actions.
void ProcessAdminRequestUsers(const AdminRequest& request, unsigned groupTop, const std::string& selected,
                              const std::string& errorMessage);
void ProcessAdminRequestPostUsers(const AdminRequest& request);

// Status, XML status, log files, event log, activity.
void ProcessAdminRequestStatus(const AdminRequest& request);
void ProcessAdminRequestXMLStatus(const AdminRequest& request);
void ProcessAdminRequestLogFiles(const AdminRequest& request);
void ProcessAdminRequestEventLog(const AdminRequest& request);
void ProcessAdminRequestActivity(const AdminRequest& request);

// The outbound queue page.
void ProcessMessageQueueRequest(const AdminRequest& request);

// "/ADMIN/<name>": a program of [AdminCommands], else a file of the WEBADMIN folder.
void ProcessAdminCommand(const AdminRequest& request, const std::string& name, const std::string& program);
void ProcessAdminStaticFile(const AdminRequest& request, const char* afterFirstSegment);

// Content type of an extension (".jpg", "jpg") or a content type (kept as it is).
std::string GetContentTypeForExtension(std::string_view value);
