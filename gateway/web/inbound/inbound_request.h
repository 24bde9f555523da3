// inbound/: messages and receipts handed in over HTTP, the device port's connections and the connection keys.
// Received messages and receipts handed in over HTTP at "/INBOUNDSMS/<type>": by companion
// devices (type "SarvoSMSModem") on the device port or the web ports, and by HTTP SMS centres
// in the shape their template describes (form fields, JSON or XML). Each message enters the
// gateway through ProcessInboundSMS like one from any other link.
//
// Subtle: the answer is what makes the sender keep or drop its copy. 503 when any message of
// the request could not be stored (the sender must send again, so its id is not recorded as
// received either), 200 when a connection took the request, even if every message was
// ignored, refused or a duplicate, and 404 when no connection is of that type or device.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "foundation/http/door/door.h"

// Serves the units the door hands over for a device-port connection: keep-alive and pipelining
// as on the web ports, "/INBOUNDSMS/" paths to ProcessInboundRequest, every other path the
// empty 404.
void ThreadProcessInboundConnection(std::unique_ptr<DoorConnection> connection);

// Answers one request whose path begins with "/INBOUNDSMS/" (any case); the body is
// request[bodyStart, bodyEnd). Returns without an answer for any other path. The request
// text may be changed in place (a scrambled body is unscrambled).
void ProcessInboundRequest(int socket, void* tls, char* request, unsigned bodyStart, unsigned bodyEnd,
                           bool http11, bool keepAlive);

// Who handed the message in, as the request says.
struct InboundSender {
  bool deviceMode = false;  // the companion device ("SarvoSMSModem")
  std::string serverType;   // the path's type
  std::string deviceName;   // X-SarvoSMS-DeviceName
  std::string deviceId;     // X-SarvoSMS-DeviceID
};

// The connection ([TOLLAN] "Modem%u" value) a message belongs to, "" for none. userName and
// recipient are the message's own (empty when it gave none).
std::string ChooseInboundConnection(const InboundSender& sender, std::string_view userName,
                                    std::string_view recipient);

// The recipient of a message that came without one: the first of the connection's
// "SenderAddress" list, for a companion device then its "PhoneNumber", then its "DeviceID".
std::string DefaultInboundRecipient(const std::string& connection, bool deviceMode);
