// What every administration page shares: the request it answers, the fixed answer heads,
// the templates of the WEBADMIN folder, the login and the password checks of the actions.
//
// Subtle: a page answers completely and exactly once; the caller ends the connection.
#pragma once

#include <string>
#include <string_view>

#include "foundation/files/page_template.h"
#include "foundation/http/access/cross_site.h"  // IsCrossSiteRequest

// One administration or provisioning request.
struct AdminRequest {
  int socket = -1;
  void* tls = nullptr;
  char* request = nullptr;  // zero-terminated request text
  unsigned headerLength = 0;
  unsigned requestLength = 0;
  std::string peerAddress;
};

// Answer heads of the template pages.
inline constexpr char kPageHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\n"
    "Cache-Control: no-cache\r\n\r\n";
inline constexpr char kFormPageHead[] =
    "HTTP/1.0 200 OK\r\nExpires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n"
    "Content-Type: text/html\r\n\r\n";
inline constexpr char kStatusPageHead[] =
    "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nExpires: Tue, 01 Jan 1980 12:00 GMT\r\n"
    "Cache-Control: max-age=0\r\nCache-Control: must-revalidate\r\n\r\n";
inline constexpr char kUserPageMissing[] = "HTTP/1.0 404 Not Found\r\n\r\n";
inline constexpr char kPageMissing[] = "HTTP/1.0 404 File Not Found\r\n\r\n";

// The WEBADMIN folder of the program folder, ending with "/".
std::string AdminTemplateFolder();
// Loads WEBADMIN/<name> (looked up exactly, then ignoring case). False when missing.
bool LoadAdminTemplate(std::string_view name, PageTemplate* page);

// Sends text whole.
void SendText(const AdminRequest& request, std::string_view text);
// Sends head then the page in one send (through the page buffer).
void SendPage(const AdminRequest& request, std::string_view head, const PageWriter& page);

// The credentials of a request: "Authorization: Basic", else the "User" (else "UserName")
// and "Password" parameters; each cut to 99 characters.
struct AdminCredentials {
  std::string user;
  std::string password;
};
AdminCredentials GetRequestCredentials(char* request);

// The address allow-list ("AdminIPAddressList").
bool IsAdminAddressAllowed(std::string_view peerAddress);
// The login rule of /ADMIN and /PROVISION.
bool IsAdministratorLogin(const AdminCredentials& credentials, std::string_view peerAddress);

// The client checks of /ADMIN and /PROVISION: the address list ([TOLLAN]
// "AdminIPAddressList") and any request of another site. False after the 403, with its debug
// line under tag.
bool AdmitAdminPeer(const AdminRequest& request, const char* tag);

// The login of /ADMIN and /PROVISION with its failure handling: a refused name waits the
// peer's failed-login delay, writes an event-log line (at most one a minute per peer, with the
// count of those held back; the name tried, never the password) and gets the 401; a login
// that passes forgets the peer's failures at its name.
bool CheckAdministratorLogin(const AdminRequest& request);

// The 403 page of a refused address, with its debug line under tag.
void SendAddressRefused(const AdminRequest& request, const char* tag);
// The 403 page of a cross-site request.
void SendCrossSiteRefused(const AdminRequest& request, const char* tag);
// "401 Auth Required" with the realm "SarvoSMS Administration" + realmSuffix.
void SendAuthRequired(const AdminRequest& request, std::string_view realmSuffix);

// The extra password of deleting or changing accounts: true when the setting is empty or
// the request's password equals it (letter case ignored); otherwise sends the 401 with its
// realm and returns false.
enum class ExtraPassword { kDelete, kModify };
bool PassesExtraPassword(const AdminRequest& request, ExtraPassword which);

// A form button: present under its name, or (image buttons) its name + ".x".
bool HasBodyButton(char* request, const char* name, bool imageToo);
// A body parameter's value ("" when absent), at most size - 1 bytes.
std::string BodyValue(char* request, const char* name, size_t size = 1024);
// A request parameter's value ("" when absent), at most size - 1 bytes.
std::string RequestValue(char* request, const char* name, size_t size = 1024);
// The text before the first " - " (list entries show "name - full name").
std::string CutAtDash(std::string_view value);

// "12.5" → 12500 thousandths; empty or blank → 0.
int64_t ParseCreditsToAdd(std::string_view text);
// A provisioning request's account password: the second "name" parameter when the request
// carries a "User" parameter (the first is the login's), else the first.
std::string GetAccountPasswordParameter(char* request, const char* name, size_t size);
