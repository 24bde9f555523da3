// The 2-way commands step: the actions of the message's keyword run one after another (URL,
// reply text, program, and the mail, list and MMS actions), each answer queued as a reply;
// and the worker's kept HTTP connection.
//
// Subtle: a program is started from its argument vector and never through a shell, and a
// program still running at its limit is left to finish (its output so far is the answer); a
// URL that never answers fails the message without using up its attempts, so it is retried
// for as long as it takes.
#include "gateway/messaging/inbound/two_way/two_way_commands.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_names.h"
#include "foundation/files/unique_files.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/socket/socket_options.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/text_helpers.h"
#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "gateway/messaging/inbound/two_way/two_way_keywords.h"
#include "gateway/messaging/inbound/two_way/two_way_settings.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon.h"

namespace {

constexpr const char* kMessageTag = "ThreadProcessInboundSMS";
constexpr const char* kReceiptTag = "ThreadProcessInboundReceipts";
constexpr unsigned kUrlTimeoutSeconds = 60;
constexpr uint32_t kProgramWaitMs = 300000;
constexpr size_t kProgramOutputMax = 10240;
constexpr unsigned kTextWorkSize = 8192;
constexpr char kStartFailure[] = "Command not completed.  System error executing associated command.";
constexpr char kInvalidContentType[] = "Command not completed.  Request returned invalid content type:  ";
constexpr char kBlankResponse[] = "Command response is blank, no reply will be sent";

std::atomic<TwoWayCommandsFunction> g_commandsForTest{nullptr};

enum class ActionResult {
  kDone,         // ran; the answer (may be empty) is sent
  kFailed,       // the message fails and is retried
  kNoAnswer,     // a URL got no answer at all
  kErrorStatus,  // a URL answered with a status other than 2xx
};

struct ActionOutcome {
  ActionResult result = ActionResult::kDone;
  std::string answer;
};

// The text converted between UTF-8 and a code page through a buffer with room to grow.
std::string CodePageTextToUTF8(const std::string& text, unsigned codePage) {
  std::vector<char> buffer(3 * text.size() + 16, '\0');
  text.copy(buffer.data(), text.size());
  if (!CodePageToUTF8(buffer.data(), static_cast<unsigned>(buffer.size()), codePage)) return text;
  return buffer.data();
}

void TrimTrailingBelow(std::string* text, unsigned char limit) {
  while (!text->empty() && static_cast<unsigned char>(text->back()) < limit) text->pop_back();
}

// A binary text in the GSM default alphabet or UCS-2 becomes UTF-8 text, so the keywords see
// what the sender typed.
bool IsGsmDefaultAlphabet(uint8_t dcs) {
  if ((dcs & 0xC0) == 0x00) return (dcs & 0x0C) == 0x00;
  if ((dcs & 0xF0) == 0xF0) return (dcs & 0x04) == 0x00;
  return (dcs & 0xF0) == 0xC0 || (dcs & 0xF0) == 0xD0;
}

bool IsUcs2(uint8_t dcs) {
  if ((dcs & 0xC0) == 0x00) return (dcs & 0x0C) == 0x08;
  return (dcs & 0xF0) == 0xE0;
}

void BinaryToText(SmsMessageRecord* record) {
  if (record->Binary == 0) return;
  char text[kTextWorkSize] = "";
  if (IsGsmDefaultAlphabet(record->Dcs)) {
    GSM7ToUTF8String(record->UDH, record->Data, text);
  } else if (IsUcs2(record->Dcs)) {
    HexUCS2ToUTF8(record->Data, text, sizeof(text));
  } else {
    return;
  }
  text[sizeof(text) - 1] = '\0';
  snprintf(record->Data, sizeof(record->Data), "%s", text);
  record->Binary = 0;
}

// The HTTP status code of an answer ("HTTP/1.1 200 OK" gives "200"); empty when unreadable.
std::string StatusCodeOf(const std::string& answer) {
  const size_t blank = answer.find(' ');
  if (blank == std::string::npos) return "";
  const size_t end = answer.find_first_of(" \r\n", blank + 1);
  return answer.substr(blank + 1, end == std::string::npos ? std::string::npos : end - blank - 1);
}

ActionOutcome RunUrlAction(const TwoWayAction& action, const TwoWayMessage& message,
                           const char* tag) {
  HttpClientRequest request;
  request.url = action.text;
  request.proxy = message.proxy;
  request.acceptAnyStatus = true;
  request.timeoutSeconds = kUrlTimeoutSeconds;
  TwoWayKeepAlive* own = GatewayOptionsSnapshot()->twoWayKeepAlive ? message.keepAlive : nullptr;
  KeptHttpConnection kept;
  std::string server;
  if (own != nullptr) {
    server = GetURLServerPart(action.text);
    if (own->socket >= 0 && (!EqualsNoCase(own->server, server) || !IsSocketConnected(own->socket))) {
      CloseTwoWayKeepAlive(own);
    }
    kept.socket = own->socket;
    kept.tls = own->tlsSession;
    kept.target = own->target;
    own->socket = -1;
    own->tlsSession = nullptr;
    own->server.clear();
    own->target.clear();
    request.keepAlive = &kept;
  }
  HttpClientResult result;
  RetrieveURL(request, &result);
  if (own != nullptr && kept.socket >= 0) {
    own->socket = kept.socket;
    own->tlsSession = kept.tls;
    own->server = server;
    own->target = kept.target;
  }

  ActionOutcome outcome;
  if (result.answer.empty()) {
    WriteDebugLogF(tag, "No answer from %s: %s", action.text.c_str(), result.errorText.c_str());
    outcome.result = ActionResult::kNoAnswer;
    return outcome;
  }
  const std::string status = StatusCodeOf(result.answer);
  if (!result.ok || status.empty() || status[0] != '2') {
    WriteDebugLog(tag, "HTTP response indicates error");
    WriteDebugLog(tag, result.answer.substr(0, result.answer.find("\r\n")).c_str());
    outcome.result = ActionResult::kErrorStatus;
    return outcome;
  }
  std::string body(result.Body());
  if (!action.sendResponse) {
    WriteDebugLog(tag, body.c_str());
    return outcome;
  }
  if (!StartsWithNoCase(result.contentType, "text/plain")) {
    outcome.answer = kInvalidContentType + result.contentType;
    return outcome;
  }
  TrimTrailingBelow(&body, 33);
  if (body.size() > kTwoWayActionMax) body.resize(kTwoWayActionMax);
  if (body.empty()) {
    WriteDebugLog(tag, kBlankResponse);
    return outcome;
  }
  const std::string charset = ReadGatewaySetting(kReceiveSmsCharsetSetting).text;
  if (!charset.empty() && !EqualsNoCase(charset, "utf-8")) {
    const unsigned codePage = GetCodePageForCharset(charset.c_str());
    if (codePage != 0) {
      WriteDebugLogF(tag, "Converting character set for 2-way command response to %s",
                     charset.c_str());
      body = CodePageTextToUTF8(body, codePage);
    }
  }
  outcome.answer = body;
  return outcome;
}

// The program's output as the answer: trailing blanks and controls cut, leading empty lines
// skipped, converted from "DefaultCodePage" (0: the system's own, UTF-8).
std::string ProgramAnswer(int fd, const char* tag) {
  std::string output(kProgramOutputMax, '\0');
  const ssize_t got = pread(fd, output.data(), output.size(), 0);
  output.resize(got > 0 ? static_cast<size_t>(got) : 0);
  TrimTrailingBelow(&output, 33);
  WriteDebugLog(tag, output.c_str());
  const size_t start = output.find_first_not_of("\r\n");
  output.erase(0, start == std::string::npos ? output.size() : start);
  if (output.empty()) {
    WriteDebugLog(tag, kBlankResponse);
    return output;
  }
  const unsigned codePage = GatewayOptionsSnapshot()->defaultCodePage;
  return codePage == 0 ? output : CodePageTextToUTF8(output, codePage);
}

ActionOutcome RunProgramAction(const TwoWayAction& action, const char* tag) {
  ActionOutcome outcome;
  SharedFile output;
  if (action.sendResponse) {
    char folder[kQuillonPathSize];
    char name[kQuillonPathSize];
    GetPrivateDataDirectory(folder);
    if (!CreateUniqueTempFile(name, folder, "tmp", &output)) {
      WriteDebugLogF(tag, "Unable to create the output file of %s", action.text.c_str());
      outcome.result = ActionResult::kFailed;
      return outcome;
    }
  }
  const ProgramResult run =
      RunProgram(ProgramStart{action.argv, output.IsOpen() ? output.Fd() : -1}, kProgramWaitMs);
  if (run.end == ProgramEnd::kNotStarted) {
    WriteDebugLogF(tag, "Error %d starting %s", run.error, action.text.c_str());
    outcome.answer = kStartFailure;
  } else {
    if (run.end == ProgramEnd::kStillRunning) {
      WriteDebugLogF(tag, "Program %d still running, its output so far is taken", static_cast<int>(run.pid));
    }
    if (action.sendResponse) outcome.answer = ProgramAnswer(output.Fd(), tag);
  }
  output.Abandon();  // the output file is removed, a running child's writes go nowhere
  return outcome;
}

// The route of every reply: the receiving connection's with "2WayReplySameServer", else none.
std::string ReplyRoute(const SmsMessageRecord& record, const TwoWayMessage& message) {
  return message.replySameServer ? record.RouteName : "";
}

// The mail, list and MMS actions, given the text after their prefix ("replyfile:" takes the
// whole text: it may join several parts); false from them fails the message.
ActionOutcome RunMailListOrMmsAction(const TwoWayAction& action, const SmsMessageRecord& record,
                                     const TwoWayMessage& message) {
  const std::string_view text = action.text;
  const std::string_view argument = text.substr(text.find(':') + 1);
  bool done = true;
  switch (action.kind) {
    case TwoWayActionKind::kMailTo: {
      // "mailto:@@SMSPREFIX@@": the first word was the address, the rest is the mail.
      std::unique_ptr<SmsMessageRecord> rest;
      if (action.mailTextAfterFirstWord) {
        rest = std::make_unique<SmsMessageRecord>(record);
        snprintf(rest->Data, sizeof(rest->Data), "%s", action.mailText.c_str());
      }
      done = RunMailToAction(argument, rest != nullptr ? *rest : record, message.receipt,
                             ReplyRoute(record, message), message.replySmppOptions);
      break;
    }
    case TwoWayActionKind::kDListAdd:
      done = RunDistributionListAdd(argument, record.Sender);
      break;
    case TwoWayActionKind::kDListRemove:
      done = RunDistributionListRemove(argument, record.Sender);
      break;
    case TwoWayActionKind::kReplyFile:
      done = RunReplyFileAction(text, record, action.literalFiles);
      break;
    default:
      break;
  }
  return {done ? ActionResult::kDone : ActionResult::kFailed, ""};
}

ActionOutcome RunAction(const TwoWayAction& action, const SmsMessageRecord& record,
                        const TwoWayMessage& message, const char* tag) {
  switch (action.kind) {
    case TwoWayActionKind::kUrl:
      return RunUrlAction(action, message, tag);
    case TwoWayActionKind::kReplyText:
      return {ActionResult::kDone, action.text.substr(action.text.find(':') + 1)};
    case TwoWayActionKind::kProgram:
      return RunProgramAction(action, tag);
    case TwoWayActionKind::kMailTo:
    case TwoWayActionKind::kReplyFile:
    case TwoWayActionKind::kDListAdd:
    case TwoWayActionKind::kDListRemove:
      return RunMailListOrMmsAction(action, record, message);
  }
  return {};
}

// The answer queued to the sender, from the number it wrote to; the receiving connection's
// route is woken for it.
bool SendAnswer(const std::string& answer, const SmsMessageRecord& record,
                const TwoWayMessage& message, const char* tag) {
  if (!BuildSMSReply(record.Sender, record.PhoneNumber, answer, ReplyRoute(record, message),
                     message.replySmppOptions)) {
    WriteDebugLogF(tag, "Unable to queue the reply to %s", record.Sender);
    return false;
  }
  if (record.RouteName[0] != '\0') SetEventForInterface("SMSOut", record.RouteName);
  return true;
}

std::string BaseName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

TwoWayOutcome RunCommands(const TwoWayMessage& message) {
  if (message.record == nullptr) return TwoWayOutcome::kNotActedOn;
  const char* tag = message.receipt ? kReceiptTag : kMessageTag;
  auto record = std::make_unique<SmsMessageRecord>(*message.record);
  BinaryToText(record.get());
  const TwoWayActionRequest request{record.get(), BaseName(message.fileName), message.messageDate,
                                    message.messageTime};
  bool actedOn = false;
  for (int index = message.isRetry ? kTwoWayRunActionOnly : 0;; ++index) {
    TwoWayAction action;
    if (!GetTwoWayAction(request, index, &action)) break;
    WriteDebugLogF(tag, "Executing %s", action.text.c_str());
    const ActionOutcome outcome = RunAction(action, *record, message, tag);
    switch (outcome.result) {
      case ActionResult::kDone:
        break;
      case ActionResult::kFailed:
        return TwoWayOutcome::kFailed;
      case ActionResult::kNoAnswer:
        return TwoWayOutcome::kFailedNoAnswer;
      case ActionResult::kErrorStatus:
        return message.receipt ? TwoWayOutcome::kBad : TwoWayOutcome::kFailed;
    }
    actedOn = true;
    if (!outcome.answer.empty() && !SendAnswer(outcome.answer, *record, message, tag)) {
      return TwoWayOutcome::kFailed;
    }
    if (index == kTwoWayRunActionOnly) break;
  }
  return actedOn ? TwoWayOutcome::kActedOn : TwoWayOutcome::kNotActedOn;
}

}  // namespace

void CloseTwoWayKeepAlive(TwoWayKeepAlive* connection) {
  if (connection == nullptr) return;
  if (connection->tlsSession != nullptr) {
    TlsFreeSession(connection->tlsSession);
    connection->tlsSession = nullptr;
  }
  if (connection->socket >= 0) {
    CloseSocketGracefully(connection->socket);
    connection->socket = -1;
  }
  connection->server.clear();
  connection->target.clear();
}

void CloseTwoWayKeepAliveWhenDead(TwoWayKeepAlive* connection) {
  if (connection == nullptr || connection->socket < 0) return;
  if (!IsSocketConnected(connection->socket)) CloseTwoWayKeepAlive(connection);
}

TwoWayOutcome Run2WayCommands(const TwoWayMessage& message) {
  if (const TwoWayCommandsFunction replacement = g_commandsForTest.load()) {
    return replacement(message);
  }
  return RunCommands(message);
}

void SetTwoWayCommandsForTest(TwoWayCommandsFunction function) {
  g_commandsForTest.store(function);
}
