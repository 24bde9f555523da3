// The MM4 acknowledgement workers.
#include "relay/email/mm4_ack_out.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/http/socket/host_and_port.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/state/thread_frame.h"
#include "platform/clock/clock.h"
#include "relay/delivery/routing/recipient_addresses.h"
#include "relay/email/mail_queue.h"
#include "relay/foundation/relay_main.h"

namespace {

constexpr char kMm4AckOutTag[] = "ThreadRouteORLIXAck";
constexpr int64_t kIdleSeconds = 60;
constexpr size_t kToMax = 499;

bool Mm4AckOutEqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

int64_t NowSeconds() { return MonotonicMs() / 1000; }

bool StillConnected(const Mm4AckWorker& worker) {
  return worker.connection.IsOpen() && IsSocketConnected(worker.connection.Socket());
}

void Forget(Mm4AckWorker* worker) {
  worker->connection.Close();
  worker->server.clear();
  worker->user.clear();
  worker->password.clear();
}

struct AckHeaders {
  std::string from;
  std::string sender;
  std::string to;
  Mm4Route route;
};

AckHeaders ReadAckHeaders(std::string_view text) {
  AckHeaders headers;
  for (const std::string& line : ReadHeaderBlock(text)) {
    if (HeaderNameIs(line, "From:")) {
      headers.from = ExtractEMailAddress(HeaderValueOf(line, "From:"));
    } else if (HeaderNameIs(line, "Sender:")) {
      headers.sender = ExtractEMailAddress(HeaderValueOf(line, "Sender:"));
    } else if (HeaderNameIs(line, "To:")) {
      std::string_view value = HeaderValueOf(line, "To:");
      size_t end = value.find_last_not_of(" \t");
      headers.to = std::string(end == std::string_view::npos ? std::string_view() : value.substr(0, end + 1));
      if (headers.to.size() > kToMax) headers.to.resize(kToMax);
    } else if (HeaderNameIs(line, kEnvMm4RouteInfo)) {
      headers.route = ParseMm4RouteInfo(HeaderValueOf(line, kEnvMm4RouteInfo));
    }
  }
  return headers;
}

enum class AckResult { kDelivered, kPermanent, kTemporary };

// Opens (or reuses) the connection for the route and sends the message; the connection is
// kept after a delivery that RSET confirms.
AckResult SendAck(Mm4AckWorker* worker, const AckHeaders& headers, std::string_view text) {
  if (!worker->connection.IsOpen()) {
    std::string host;
    uint16_t port = 0;
    ParseHostAndPort(headers.route.server, &host, &port, false);
    if (port == 0) port = 25;
    SmtpOutcome opened;
    SmtpClientChoices choices =
        SmtpClientChoicesFor(SmtpClientUser::kMm4Ack, headers.route.user, headers.route.password, false);
    choices.tag = kMm4AckOutTag;
    if (!worker->connection.Open(host, port, choices, &opened)) {
      Forget(worker);
      return AckResult::kTemporary;
    }
    worker->server = headers.route.server;
    worker->user = headers.route.user;
    worker->password = headers.route.password;
  }
  const std::string from = headers.sender.empty() ? headers.from : headers.sender;
  const SmtpOutcome outcome = worker->connection.SendMessage(from, {headers.to}, text);
  if (outcome.result == SmtpResult::kDelivered) {
    IncrementStatCounter(StatCounter::MMSOUT_SMTP);
    WriteDebugLog(kMm4AckOutTag, "RSET");
    if (worker->connection.Reset()) {
      WriteDebugLog(kMm4AckOutTag, "Saving Keep-Alive Socket");
      worker->lastUse = NowSeconds();
    } else {
      Forget(worker);
    }
    return AckResult::kDelivered;
  }
  if (outcome.failedStep == SmtpStep::kMailFrom && outcome.result == SmtpResult::kPermanent) {
    WriteDebugLog(kMm4AckOutTag, "Sender rejected");
  }
  if (outcome.failedStep == SmtpStep::kRcptTo && outcome.result == SmtpResult::kPermanent) {
    WriteDebugLog(kMm4AckOutTag, "Recipient rejected");
  }
  if (StillConnected(*worker)) {
    WriteDebugLog(kMm4AckOutTag, "QUIT 1");
    worker->connection.Quit();
  }
  Forget(worker);
  return outcome.result == SmtpResult::kPermanent ? AckResult::kPermanent : AckResult::kTemporary;
}

}  // namespace

void EndMm4AckConnection(Mm4AckWorker* worker, const char* word) {
  if (StillConnected(*worker)) {
    WriteDebugLog(kMm4AckOutTag, word);
    worker->connection.Quit();
  }
  Forget(worker);
}

void RouteMm4AckFile(Mm4AckWorker* worker, const std::string& path) {
  SharedFile file;
  if (ClaimMailQueueFile(path, &file) != FileStatus::kOk) return;
  const std::string iniPath = CompanionIniPath(path);
  SharedFile iniFile;
  MemIniText ini;
  if (ClaimFile(iniPath, &iniFile) == FileStatus::kOk) {
    if (!ReadWholeFileContents(iniFile.Fd(), &ini.text)) return;
  } else if (PathExists(iniPath)) {
    return;  // another worker holds it
  } else {
    ini.text = "[Routing]\r\n";
  }
  const MailRetryGate gate = CheckMailRetry(ini.text);
  if (!gate.due) return;

  WriteDebugLogF(kMm4AckOutTag, "%s", EscapeLineValue(path).c_str());
  std::string text;
  if (!ReadWholeFileContents(file.Fd(), &text)) return;
  const AckHeaders headers = ReadAckHeaders(text);

  if (worker->connection.IsOpen()) {
    const bool sameRoute = StillConnected(*worker) && Mm4AckOutEqualsNoCase(worker->server, headers.route.server) &&
                           Mm4AckOutEqualsNoCase(worker->user, headers.route.user) &&
                           Mm4AckOutEqualsNoCase(worker->password, headers.route.password);
    if (!sameRoute) EndMm4AckConnection(worker, "QUIT");
  }

  AckResult result = AckResult::kDelivered;
  if (!headers.to.empty() && !headers.route.server.empty()) result = SendAck(worker, headers, text);

  if (result != AckResult::kTemporary || gate.giveUp) {
    iniFile.Close();
    unlink(iniPath.c_str());
    if (ftruncate(file.Fd(), 0) != 0) WriteDebugLogF(kMm4AckOutTag, "Unable to empty %s", EscapeLineValue(path).c_str());
    unlink(path.c_str());
    return;
  }
  WriteDebugLogF(kMm4AckOutTag, "Outbound route SMTP:  setting retry for %s", EscapeLineValue(path).c_str());
  RecordFailedMailPass(&ini);
  if (!SaveIniData(iniPath, &ini.text)) return;
  chmod(iniPath.c_str(), 0600);
}

void RouteMm4AckPass(Mm4AckWorker* worker) {
  const std::string folder = MailQueueFolder(kMailAckFolder);
  for (const std::string& name : ListMailQueueFiles(kMailAckFolder)) {
    if (RelayStopRequested()) break;
    RouteMm4AckFile(worker, folder + name);
  }
  if (worker->connection.IsOpen() && NowSeconds() - worker->lastUse > kIdleSeconds) {
    EndMm4AckConnection(worker, "QUIT 2");
  }
  DeleteOrphanCompanionFiles(kMailAckFolder);
}

void ThreadRouteORLIXAck(void*) {
  ThreadFrame frame(kMm4AckOutTag);
  WriteDebugLog(kMm4AckOutTag, "Thread started");
  Mm4AckWorker worker;
  while (!RelayStopRequested()) {
    RouteMm4AckPass(&worker);
    Sleep(worker.connection.IsOpen() ? 1 : 1000);
  }
  EndMm4AckConnection(&worker, "QUIT 3");
  WriteDebugLog(kMm4AckOutTag, "Thread ended");
}
