// The entries of the web ports into the administration: "/ADMIN", "/PROVISION" and the
// logged-in account's "/INBOX", "/USERACTIVITY" and "/LOGFILE" pages. Each answers the
// request completely; the caller ends the connection afterwards.
#pragma once

#include <string>

// socket and tls: the connection (tls null on the plain port); request: the zero-terminated
// request text; headerLength and requestLength as the request processor read them;
// peerAddress: the client's address as text.
void ProcessAdminRequest(int socket, void* tls, char* request, unsigned headerLength, unsigned requestLength,
                         const std::string& peerAddress);
void ProcessProvisionRequest(int socket, void* tls, char* request, unsigned headerLength, unsigned requestLength,
                             const std::string& peerAddress);

// The checks of an "/ADMIN" or "/PROVISION" request that its line and headers decide, made
// before its body is read: the address list, another site's request and, for the
// administration when the head holds the credentials, the administrator's login. The entries
// above make the same checks again on the whole request.
enum class AdminEntry { kAdministration, kProvisioning };
enum class AdminHead {
  kRefused,      // answered
  kAdmitted,     // the head passed every check it can decide
  kLoginInBody,  // passed so far; its login (or, for provisioning, whether it needs one) is in the body
};
AdminHead AdmitAdminRequestHead(int socket, void* tls, char* head, const std::string& peerAddress, AdminEntry entry);

// The account pages; account is the logged-in SMS account (null on the administrator's
// inbox).
void ProcessInboxRequest(int socket, void* tls, const char* account, char* request, unsigned headerLength,
                         unsigned requestLength);
void ProcessUserActivityRequest(int socket, void* tls, const char* account, char* request, unsigned headerLength);
void ProcessUserLogFilesRequest(int socket, void* tls, const char* account, char* request, unsigned headerLength);
