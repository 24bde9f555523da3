// The SMTP side of the MM4 branch, on the relay's SMTP client conversation.
#include "relay/vasp/mm4/mm4_out_session.h"

#include <strings.h>

#include "foundation/base/debug_log.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "relay/email/smtp_client.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mm7/mm7_exchange.h"

namespace {

constexpr char kMm4OutSessionTag[] = "MM4Out";
constexpr uint16_t kSmtpPort = 25;

// The Server text without its scheme, up to its first '/' or '\'.
std::string ServerHostText(std::string_view server) {
  for (const char* scheme : {"http://", "https://"}) {
    const std::string_view prefix(scheme);
    if (server.size() >= prefix.size() && strncasecmp(server.data(), scheme, prefix.size()) == 0) {
      server.remove_prefix(prefix.size());
      break;
    }
  }
  return std::string(server.substr(0, server.find_first_of("/\\")));
}

Mm4SessionVerdict VerdictOf(const SmtpOutcome& outcome) {
  switch (outcome.result) {
    case SmtpResult::kDelivered: return Mm4SessionVerdict::kDelivered;
    case SmtpResult::kPermanent: return Mm4SessionVerdict::kRefused;
    case SmtpResult::kTemporary: break;
  }
  return Mm4SessionVerdict::kRetry;
}

}  // namespace

void ParseMm4Server(std::string_view server, std::string* host, uint16_t* port) {
  *port = kSmtpPort;
  ParseHostAndPort(ServerHostText(server), host, port, false);
}

Mm4SessionResult SendMm4OutMail(KeptHttpConnection* kept, const Mm4SessionRoute& route, const Mm4OutMessage& message) {
  Mm4SessionResult result;
  const SmtpClientChoices choices =
      SmtpClientChoicesFor(SmtpClientUser::kMm4Output, route.userName, route.password, false);
  std::string host;
  uint16_t port = kSmtpPort;
  ParseMm4Server(route.server, &host, &port);

  // The session logs in: a changed account needs a session of its own, like a changed server.
  const std::string target = KeptConnectionTarget({.host = host, .port = port, .tls = choices.tls,
                                                   .verified = false, .via = {}, .account = choices.user});
  SmtpClientConnection connection;
  if (ReuseKeptVaspConnection(route.useKeepAlive, target, kept)) {
    connection.Adopt(kept->socket, kept->tls, host, choices);
    *kept = KeptHttpConnection();
    result.reused = true;
    result.opened = true;
  }
  if (!connection.IsOpen()) {
    SmtpOutcome opening;
    if (!connection.Open(host, port, choices, &opening)) {
      if (opening.failedStep == SmtpStep::kConnect) {
        result.verdict = Mm4SessionVerdict::kUnreachable;
        result.errorText = "MM4 - unable to connect to server " + ServerHostText(route.server);
      } else {
        result.verdict = Mm4SessionVerdict::kRetry;
        result.reply = opening.reply;
      }
      return result;
    }
    result.opened = true;
  }

  if (RelaySettings()->debugFull) WriteDebugLog(kMm4OutSessionTag, message.text.c_str());
  const SmtpOutcome outcome = connection.SendMessage(message.mailFrom, message.rcptTo, message.text);
  result.verdict = VerdictOf(outcome);
  result.reply = outcome.reply;
  if (result.verdict != Mm4SessionVerdict::kDelivered) return result;  // the connection closes with it

  if (!route.useKeepAlive) {
    connection.Quit();
  } else if (connection.Reset() && IsSocketConnected(connection.Socket())) {
    connection.Release(&kept->socket, &kept->tls);
    kept->target = target;
  }
  return result;
}
