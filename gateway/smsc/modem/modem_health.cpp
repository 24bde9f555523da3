// Modem tests, power-up and hard reset.
#include "gateway/smsc/modem/modem_health.h"

#include <cerrno>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/modem/codec/pdu_fields.h"

namespace {

constexpr unsigned kTestSeconds = 10;
constexpr int kRegistrationTries = 18;
constexpr int kStoreTries = 10;
constexpr uint32_t kRegistrationPauseMs = 5000;
constexpr uint32_t kStorePauseMs = 2000;
constexpr uint32_t kLinePauseMs = 5000;

std::string Shown(std::string_view text) { return EscapeLineValue(MaskModemPin(text)); }

void LogReply(const char* tag, const std::string& reply) { WriteDebugLog(tag, Shown(reply).c_str()); }

// The text after "+NAME:" and the blanks that follow, or npos.
size_t ValueAfter(const std::string& reply, std::string_view marker) {
  size_t at = reply.find(marker);
  if (at == std::string::npos) return at;
  at += marker.size();
  while (at < reply.size() && reply[at] == ' ') ++at;
  return at;
}

bool Ok(const ModemPort& port, const ModemSession& session, std::string_view command, unsigned seconds,
        std::string* reply, const ModemRead& read = {}) {
  return ModemCommand(port, session, command, seconds, reply, read) && modem::ReplyHasOK(*reply);
}

}  // namespace

bool ModemCommand(const ModemPort& port, const ModemSession& session, std::string_view command, unsigned seconds,
                  std::string* reply, ModemRead read) {
  reply->clear();
  if (!SendModemCommand(port, std::string(command) + "\r")) return false;
  read.timeoutSeconds = seconds;
  ReceiveModemReply(port, reply, kModemReplySize, read, session);
  return true;
}

void DrainModemReplies(const ModemPort& port, const ModemSession& session, const char* tag, int count) {
  for (int i = 0; i < count; ++i) {
    std::string reply;
    ModemRead read;
    read.timeoutSeconds = 1;
    if (ReceiveModemReply(port, &reply, kModemReplySize, read, session) == 0) continue;
    WriteDebugLogF(tag, "IN: %s", Shown(reply).c_str());
  }
}

void ModemResync(const ModemPort& port, const ModemSession& session, const char* tag, const char* finalCommand) {
  WriteDebugLog(tag, "OUT: \\x1B");
  SendModemCommand(port, "\x1B");
  Sleep(100);
  WriteDebugLog(tag, "OUT: \\r");
  SendModemCommand(port, "\r");
  WriteDebugLogF(tag, "OUT: %s", finalCommand);
  SendModemCommand(port, std::string(finalCommand) + "\r");
  DrainModemReplies(port, session, tag, 10);
}

bool ModemTest(const ModemPort& port, const ModemSession& session, const ModemTestRequest& request) {
  constexpr char kTag[] = "ModemTest";
  WriteDebugLog(kTag, EscapeLineValue(session.connectionName).c_str());
  ModemRead read;
  read.receiveActivity = request.receiveActivity;
  read.newMessage = request.newMessage;
  std::string reply;
  bool passed = Ok(port, session, "ATE0V1", kTestSeconds, &reply, read);
  if (!passed) {
    ModemResync(port, session, "ThreadProcessModem");
    passed = Ok(port, session, "ATE0V1", kTestSeconds, &reply, read);
  }
  if (!passed && port.kind() == ModemPortKind::kSerial) {
    // A failure here (a pseudo-terminal has no lines) is logged and the sequence goes on.
    if (!ClearBreakState(port) || !SetModemLine(port, ModemLine::kRts, false) ||
        !SetModemLine(port, ModemLine::kDtr, false))
      WriteDebugLogF(kTag, "Modem line signals failed, error %d", errno);
    Sleep(kLinePauseMs);
    SetModemLine(port, ModemLine::kDtr, true);
    SetModemLine(port, ModemLine::kRts, true);
    Sleep(kLinePauseMs);
    passed = Ok(port, session, "ATE0V1", kTestSeconds, &reply, read);
  }
  if (!passed) WriteDebugLog(kTag, "ATE0V1 test failed");
  if (request.fullTest && passed) {
    ModemCommand(port, session, "AT+CREG?", kTestSeconds, &reply, read);
    size_t at = ValueAfter(reply, "+CREG:");
    if (at != std::string::npos) {
      while (at < reply.size() && reply[at] >= '0' && reply[at] <= '9') ++at;
      if (at < reply.size() && reply[at] == ',') ++at;
      if (at < reply.size() && reply[at] == '0') {
        WriteDebugLog(kTag, "AT+CREG?");
        LogReply(kTag, reply);
        if (request.failUnregistered) passed = false;
      }
    }
  }
  if (request.fullTest && passed) {
    ModemCommand(port, session, "AT+CPMS=?", kTestSeconds, &reply, read);
    if (reply.find("+CPMS:") == std::string::npos) {
      WriteDebugLog(kTag, "AT+CPMS=? test failed");
      passed = false;
    }
  }
  if (request.fullTest && passed) {
    ModemCommand(port, session, "AT+CPMS?", kTestSeconds, &reply, read);
    if (reply.find("+CPMS:") == std::string::npos) {
      WriteDebugLog(kTag, "AT+CPMS? test failed");
      passed = false;
    }
  }
  if (request.fullTest && passed && !request.skipListing) {
    const bool sent = ModemCommand(port, session, "AT+CMGL=0", kTestSeconds, &reply, read);
    // CMS error 321 is an empty store.
    const bool failed = !sent || reply.empty() ||
                        (!modem::ReplyHasOK(reply) && reply.find("ERROR") != std::string::npos &&
                         reply.find("321") == std::string::npos);
    if (failed) {
      WriteDebugLog(kTag, "AT+CMGL=0 test failed");
      passed = false;
    }
  }
  if (request.fullTest) {
    ModemCommand(port, session, "AT+CFUN?", kTestSeconds, &reply, read);
    const size_t at = ValueAfter(reply, "+CFUN:");
    if (at != std::string::npos && (at >= reply.size() || reply[at] != '1') &&
        Ok(port, session, "AT+CFUN=1", kTestSeconds, &reply, read)) {
      WriteDebugLog("ModemPowerUp", "Powering Up Modem");
      ModemWaitForPowerUp(port, session);
    }
  }
  WriteDebugLog(kTag, passed ? "OK" : "Failed");
  return passed;
}

bool ModemPowerUp(const ModemPort& port, const ModemSession& session) {
  std::string reply;
  if (!ModemCommand(port, session, "AT+CFUN?", kTestSeconds, &reply) || reply.empty()) return false;
  const size_t at = ValueAfter(reply, "+CFUN:");
  if (at == std::string::npos || (at < reply.size() && reply[at] == '1')) return false;
  if (!Ok(port, session, "AT+CFUN=1", kTestSeconds, &reply)) return false;
  WriteDebugLog("ModemPowerUp", "Powering Up Modem");
  return true;
}

bool ModemWaitForPowerUp(const ModemPort& port, const ModemSession& session) {
  constexpr char kTag[] = "ModemWaitForPowerUp";
  ModemPowerUp(port, session);
  auto notReady = [&] {
    WriteDebugLog(kTag, "Modem not ready");
    return false;
  };
  std::string reply;
  bool registered = false;
  for (int attempt = 0; attempt < kRegistrationTries && !registered; ++attempt) {
    WriteDebugLog(kTag, "AT+COPS?");
    if (!SendModemCommand(port, "AT+COPS?\r")) return notReady();
    ModemRead read;
    read.timeoutSeconds = kTestSeconds;
    if (ReceiveModemReply(port, &reply, kModemReplySize, read, session) == 0) return notReady();
    LogReply(kTag, reply);
    size_t at = ValueAfter(reply, "+COPS:");
    if (at == std::string::npos) continue;
    while (at < reply.size() && reply[at] >= '0' && reply[at] <= '9') ++at;
    if (at < reply.size() && reply[at] == ',') {
      registered = true;
    } else if (!Sleep(kRegistrationPauseMs)) {
      return notReady();
    }
  }
  if (!registered) return notReady();
  for (int attempt = 0; attempt < kStoreTries; ++attempt) {
    WriteDebugLog(kTag, "AT+CPMS?");
    if (!SendModemCommand(port, "AT+CPMS?\r")) return notReady();
    ModemRead read;
    read.timeoutSeconds = kTestSeconds;
    if (ReceiveModemReply(port, &reply, kModemReplySize, read, session) == 0) return notReady();
    LogReply(kTag, reply);
    if (reply.find("+CMS ERROR") == std::string::npos) {
      WriteDebugLog(kTag, "Modem Ready");
      return true;
    }
    if (!Sleep(kStorePauseMs)) break;
  }
  return notReady();
}

bool ModemHardReset(const ModemPort& port, const ModemSession& session) {
  constexpr char kTag[] = "ModemHardReset";
  std::string reply;
  auto done = [&](const char* technique, const char* line) {
    if (technique != nullptr) WriteDebugLog(kTag, technique);
    WriteDebugLog(kTag, line);
    return true;
  };
  if (!ModemCommand(port, session, "AT+CFUN=?", kTestSeconds, &reply)) return false;
  if (modem::ReplyHasOK(reply)) {
    // "(0,1),(0,1)": a list followed by a comma, so the modem takes a second parameter.
    const size_t at = ValueAfter(reply, "+CFUN:");
    const size_t close = at == std::string::npos ? at : reply.find(')', at);
    if (at != std::string::npos && reply[at] == '(' && close != std::string::npos && close + 1 < reply.size() &&
        reply[close + 1] == ',') {
      WriteDebugLog(kTag, "Hard reset technique #1");
      if (!ModemCommand(port, session, "AT+CFUN=1,1", kTestSeconds, &reply)) return false;
      if (modem::ReplyHasOK(reply)) return done(nullptr, "Hard reset ok");
    }
  }
  if (!ModemCommand(port, session, "AT*E2RESET=?", kTestSeconds, &reply)) return false;
  if (modem::ReplyHasOK(reply)) {
    WriteDebugLog(kTag, "Hard reset technique #2");
    if (!ModemCommand(port, session, "AT*E2RESET", kTestSeconds, &reply)) return false;
    if (modem::ReplyHasOK(reply)) return done(nullptr, "Hard reset ok");
  }
  if (!ModemCommand(port, session, "AT!RESET", kTestSeconds, &reply)) return false;
  if (modem::ReplyHasOK(reply)) return done("Hard reset technique #3", "Hard reset ok");
  if (!ModemCommand(port, session, "AT+CFUN=1,1", kTestSeconds, &reply)) return false;
  if (modem::ReplyHasOK(reply)) return done("Hard reset technique #4", "Hard reset ok");
  WriteDebugLog(kTag, "Fall back to soft reset");
  if (!ModemCommand(port, session, "AT+CFUN=1", kTestSeconds, &reply)) return false;
  if (modem::ReplyHasOK(reply)) return done(nullptr, "Soft reset ok");
  return false;
}
