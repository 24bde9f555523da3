// The MM7 answer reader: status line, close request, challenge and the MM7 elements.
#include "relay/vasp/mm7/mm7_response.h"

#include "foundation/base/line_escaping.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/xml_json_readers.h"
#include "relay/content/mm7_recipients.h"

namespace {

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The header block of an answer: up to its empty line, or all of it.
std::string_view HeadOf(std::string_view answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string_view::npos ? answer : answer.substr(0, end + 2);
}

// The value of the first header line named name (case ignored), blanks trimmed; the status
// line is never taken for a header.
bool FindHeader(std::string_view head, std::string_view name, std::string* value) {
  size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    const size_t start = pos + 1;
    size_t end = head.find('\n', start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      *value = std::string(TrimBlanks(line.substr(name.size() + 1)));
      return true;
    }
    pos = end;
  }
  return false;
}

bool Mm7ResponseElementText(std::string_view answer, std::string_view name, size_t maxChars, std::string* out) {
  std::string text;
  if (!GetXMLElementText(name, true, answer, &text, maxChars + 1)) return false;
  DecodeXMLEntities(&text);
  *out = std::string(TrimBlanks(text));
  return true;
}

std::string Mm7ResponseBounded(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

}  // namespace

MM7Response ParseMM7Response(std::string_view answer) {
  MM7Response response;
  const std::string_view head = HeadOf(answer);
  std::string_view statusLine = head.substr(0, head.find('\n'));
  const size_t blank = statusLine.find(' ');
  if (blank != std::string_view::npos) {
    response.hasStatusLine = true;
    std::string_view rest = statusLine.substr(blank + 1);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    size_t end = 0;
    while (end < rest.size() && static_cast<unsigned char>(rest[end]) >= 0x20 && rest[end] != 0x7F) ++end;
    response.status = Mm7ResponseBounded(std::string(rest.substr(0, end)), kMM7LastErrorTextMax);
    response.success = !response.status.empty() && response.status[0] == '2';
    response.challenge = response.status.rfind("401", 0) == 0 || response.status.rfind("407", 0) == 0;
  }
  std::string connection;
  const bool hasConnection = FindHeader(head, "Connection", &connection);
  if (StartsWithNoCase(answer, "HTTP/1.0")) {
    response.closeRequested = !(hasConnection && EqualsNoCase(connection, "Keep-Alive"));
  } else {
    response.closeRequested = hasConnection && EqualsNoCase(connection, "close");
  }
  if (response.challenge) {
    if (!FindHeader(head, "WWW-Authenticate", &response.challengeText) || response.challengeText.empty()) {
      response.challengeText.clear();
      response.proxyChallenge = FindHeader(head, "Proxy-Authenticate", &response.challengeText);
    }
  }
  response.hasMessageID = Mm7ResponseElementText(answer, "MessageID", 1023, &response.messageID);
  response.hasStatusCode = Mm7ResponseElementText(answer, "StatusCode", 255, &response.statusCode);
  response.hasStatusText = Mm7ResponseElementText(answer, "StatusText", kMM7ReportTextMax, &response.statusText);
  response.hasDetails = Mm7ResponseElementText(answer, "Details", kMM7ReportTextMax, &response.details);
  return response;
}

MM7AnswerOutcome ClassifyMM7Answer(const MM7Response& response, bool earlySchema, std::string_view successCodes,
                                   std::string_view retryCodes) {
  MM7AnswerOutcome outcome;
  auto peerId = [&] {
    std::string id = earlySchema ? UnescapeIdentifier(response.messageID) : response.messageID;
    return RemoveControlBytes(id);
  };
  const std::string code = RemoveControlBytes(response.statusCode);
  if (!response.hasStatusCode) {
    if (response.hasMessageID && !response.messageID.empty()) {
      outcome.verdict = MM7Verdict::kDelivered;
      outcome.peerMessageID = peerId();
      return outcome;
    }
  } else if (code.rfind("3003", 0) == 0) {
    outcome.verdict = MM7Verdict::kSingleRecipientOnly;
    outcome.lastErrorText = "MM7 - got status code 3003 - multiple recipients not supported";
    return outcome;
  } else if (code.rfind("1000", 0) == 0 || IsInCommaList(code, successCodes)) {
    outcome.verdict = MM7Verdict::kDelivered;
    if (response.hasMessageID) outcome.peerMessageID = peerId();
    return outcome;
  }
  const bool retry = response.hasStatusCode && IsInCommaList(code, retryCodes);
  std::string text = retry ? "MM7 Retry Pending" : "FAILED";
  text += " - MM7 returned StatusCode=" + code;
  if (response.hasStatusText) text += ";StatusText=\"" + response.statusText + "\"";
  if (response.hasDetails) text += ";Details=\"" + response.details + "\"";
  outcome.lastErrorText = Mm7ResponseBounded(EscapeLineValue(text), kMM7LastErrorTextMax);
  if (retry) {
    outcome.verdict = MM7Verdict::kRetryLater;
  } else {
    outcome.verdict = MM7Verdict::kRefused;
    outcome.reportText = Mm7ResponseBounded(RemoveControlBytes(response.statusText), kMM7ReportTextMax);
  }
  return outcome;
}

