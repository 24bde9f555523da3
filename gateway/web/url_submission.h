// One request of the web ports and the URL interface: the connection it came on, the request
// text, what the access checks found out about the client, the send-message parameters and
// the results of the submission. The request processor fills the first half, the parameter
// reader the second, the submission the results; each stage passes the same record on.
//
// Subtle: the request buffer is a GWmalloc block owned by the record (the parameter reader
// may replace it with the rewritten multipart form); the string lists are owned too and are
// freed when the record goes, so an early error page never leaks them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/http/server/request_params.h"
#include "foundation/text/string_list.h"

struct UserState;

// The web connection a request arrived on.
struct WebConnection {
  int socket = -1;
  void* tls = nullptr;      // the SSL session, null on the plain port
  std::string peerAddress;  // dotted IPv4 (also for IPv4-mapped peers) or IPv6 text
};

// The files a request's multipart form saved in the TEMP folder, removed when the request
// ends so that uploads never pile up (files a crash leaves behind go with the TEMP folder's
// hourly retention). A stage that needs an upload later copies it.
struct RequestUploads {
  RequestUploads() = default;
  RequestUploads(const RequestUploads&) = delete;
  RequestUploads& operator=(const RequestUploads&) = delete;
  ~RequestUploads();
  std::vector<std::string> paths;
};

// A schedule given with "DelayUntil"; year 0 = not scheduled.
struct SubmissionSchedule {
  uint16_t year = 0;
  uint16_t month = 0;
  uint16_t day = 0;
  uint16_t hour = 0;
  uint16_t minute = 0;
};

// Largest values kept (bytes, terminator excluded); longer request values are cut.
constexpr size_t kSubmitUserLength = 250;
constexpr size_t kTextLength = 8191;
constexpr size_t kUdhLength = 499;
constexpr size_t kSenderLength = 149;
constexpr size_t kValidityLength = 49;
constexpr size_t kServiceTypeLength = 99;
constexpr size_t kBillingInfoLength = 99;
constexpr size_t kAcctInfoLength = 99;
constexpr size_t kSmscRouteLength = 99;
constexpr size_t kOrlixRouteLength = 249;
constexpr size_t kReceiptMessageIdLength = 99;
constexpr size_t kReceiptDoneDateLength = 99;
constexpr size_t kReceiptFailedStatusLength = 49;
constexpr size_t kLocalUserLength = 99;
constexpr size_t kContinueUrlLength = 1023;
constexpr size_t kSmppOptionsLength = 499;
constexpr size_t kRouteOverrideLength = 255;

struct UrlSubmission {
  UrlSubmission() = default;
  UrlSubmission(const UrlSubmission&) = delete;
  UrlSubmission& operator=(const UrlSubmission&) = delete;
  ~UrlSubmission();

  // ---- The request (request processor) ----
  char* request = nullptr;  // GWmalloc block, zero-terminated; owned
  unsigned requestLength = 0;
  unsigned headerLength = 0;  // GetHeaderBlockLength of the request
  // Replaces the request buffer (frees the old one); used for the rewritten multipart form.
  void ReplaceRequest(char* buffer, unsigned length);
  // The request's parameters, read on first use and kept until ReplaceRequest: the
  // send-message interface asks for some forty names per request.
  const RequestParameterTable& Parameters();

  // ---- Set by the access checks (request processor) ----
  std::string peerAddress;
  std::string submitUser;    // empty: no account in use
  std::string forcedSender;  // comma list of allowed senders, first = the forced one
  uint8_t accountWebOptions = 0;
  uint8_t accountAdminEnabled = 0;
  uint8_t accountReceiveEnabled = 0;
  UserState* userState = nullptr;  // not owned: the records live as long as the program
  bool isBrowser = false;
  bool http11 = false;
  bool keepAlive = true;
  bool handled = false;  // an answer has been sent
  bool isPost = false;
  bool isSsl = false;    // arrived on the SSL web port
  // Decided from the line and headers before the body was read (the head screen): the
  // checks of the client, and the login.
  bool headChecked = false;
  bool loginDecided = false;

  // ---- Set by the send-message parameters ----
  RequestUploads uploads;  // the multipart form's saved files
  StringList* recipients = nullptr;
  std::string recipientSuffix;  // the text after ':' of the first recipient that had one
  // Filled by the accounting pre-authorisation, parallel to recipients (may stay null).
  StringList* recipientRoutes = nullptr;
  StringList* recipientCharges = nullptr;
  StringList* recipientUserData = nullptr;
  std::string routeOverride;

  std::string text;  // UTF-8 text, or hexadecimal user data when binary
  bool binary = false;
  std::string udh;   // hex digits, the first octet the UDH length
  uint8_t pid = 0;
  uint8_t dcs = 0;
  unsigned textCodePage = 0;  // 0 = UTF-8

  std::string sender;
  uint16_t sourcePort = 0;
  uint16_t destPort = 0;
  unsigned segRef = 0;
  unsigned segNum = 0;
  unsigned segCount = 0;
  std::string validity;
  std::string serviceType;
  std::string billingInfo;
  std::string acctInfo;
  std::string smscRoute;
  std::string orlixRoute;

  bool replyRequested = false;
  bool receiptRequested = false;
  bool receiptDelivered = false;
  bool receiptFailed = false;
  bool receiptIntransit = false;
  std::string receiptMessageId;
  std::string receiptDoneDate;
  std::string receiptFailedStatus;

  std::string localUser;
  bool deliverLocally = false;

  SubmissionSchedule delayUntil;
  std::string delayUntilText;  // "%04d%02d%02d%02d%02d" when scheduled, else empty

  bool viewXml = false;
  std::string continueUrl;  // the answer page's link, already checked; never empty once read
  std::string smppOptions;

  // ---- Results (submission and the message branches) ----
  StringList* submitInfo = nullptr;  // "MessageID=%s, Recipient=%s" per file
  std::string errorText;

 private:
  std::optional<RequestParameterTable> parameters_;  // of request; see Parameters()
};

// The default link of the answer pages ("ContinueURL" absent, empty or refused).
constexpr char kDefaultContinueUrl[] = "javascript:history.back()";

// ---- Answers shared by every stage (url_answers.cpp) ----

// "HTTP/1.1" when the request said so, else "HTTP/1.0".
const char* ResponseProtocol(const UrlSubmission& submission);
// "Connection: Keep-Alive\r\n" while the connection stays open, else "Connection: close\r\n".
const char* ConnectionLine(const UrlSubmission& submission);
// "Expires: Tue, 01 Jan 1980 1:00:00 GMT\r\nCache-Control: no-cache\r\n".
extern const char kNoCacheLines[];

// The error page of the URL interface. status is e.g. "400 Bad Request" or
// "503 Service Unavailable"; it becomes "200 OK" when the client is a browser. Title,
// heading and detail are written HTML-escaped. Sets handled. False when the send failed.
bool UrlErrorPage(const WebConnection& connection, UrlSubmission& submission, const char* status,
                  std::string_view title, std::string_view heading, std::string_view detail);

// The same page with the heading as it is, without "Error:  " in front of it.
bool UrlErrorPageWithoutPrefix(const WebConnection& connection, UrlSubmission& submission, const char* status,
                               std::string_view title, std::string_view heading, std::string_view detail);

// "%s 404 Not Found\r\n%sContent-Length: 0\r\n\r\n". Sets handled.
bool SendNotFound(const WebConnection& connection, UrlSubmission& submission);

// ---- The stages (each in its own file) ----

// The send-message URL interface (send_parameters.cpp): reads the parameters, checks them,
// selects the message branch and ends with the submission or an error page. Called by the
// request processor when the request carries "Phone", "PhoneNumber" or "ReceiptMessageId".
void ProcessSendMessageRequest(const WebConnection& connection, UrlSubmission& submission);
