// The EAIF answer reader: status, close request, the peer's message identifier and the verdict,
// from the answer's bytes alone.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/http/wire/http_wire.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/text/text_helpers.h"
#include "relay/vasp/eaif/eaif_out.h"
#include "relay/vasp/mm7/mm7_response.h"

namespace {

constexpr size_t kPeerMessageIDMax = 255;
constexpr char kMmsContentType[] = "application/vnd.wap.mms-message";
constexpr unsigned char kFieldMessageId = 0x8B;
constexpr unsigned char kFieldMessageType = 0x8C;
constexpr unsigned char kFieldResponseStatus = 0x92;
constexpr unsigned char kResponseStatusOk = 0x80;
constexpr unsigned char kFieldTransactionId = 0x98;

std::string Bounded(std::string text, size_t max) {
  if (text.size() > max) text.resize(max);
  return text;
}

// A header's value within the answer's header block; found says the line was there.
std::string AnswerHeader(const std::string& head, const char* name, bool* found) {
  char value[1024];
  *found = GetHttpHeaderValue(head.c_str(), name, value, sizeof value);
  return *found ? std::string(value) : std::string();
}

// The peer's identifier as stored: no control byte may reach an index file or the bridge.
std::string PeerId(std::string_view value) {
  std::string id(value);
  const size_t cut = std::find_if(id.begin(), id.end(), [](char c) {
                       const auto byte = static_cast<unsigned char>(c);
                       return byte < 0x20 || byte == 0x7F;
                     }) -
                     id.begin();
  id.resize(std::min(cut, kPeerMessageIDMax));
  while (!id.empty() && id.back() == ' ') id.pop_back();
  return id;
}

// The m-send-conf (or another MMS answer) body: the message ID it gives, logging what it lacks;
// status gets its X-Mms-Response-Status (0 when it has none).
std::string ReadMmsAnswerBody(std::string_view body, std::vector<std::string>* lines, unsigned char* status) {
  const auto* data = reinterpret_cast<const unsigned char*>(body.data());
  std::vector<unsigned char> scratch(body.size() + 1);
  size_t length = 0;
  *status = 0;
  if (!body.empty() &&
      FindWSPHeaderField(data, body.size(), kFieldResponseStatus, scratch.data(), length, scratch.size()) &&
      length >= 2) {
    *status = scratch[1];
  }
  if (body.empty() || !FindWSPHeaderField(data, body.size(), kFieldMessageType, scratch.data(), length, scratch.size()))
    lines->push_back("EAIF - no message type");
  if (body.empty() ||
      !FindWSPHeaderField(data, body.size(), kFieldTransactionId, scratch.data(), length, scratch.size()))
    lines->push_back("EAIF - no transaction id");
  if (!body.empty() && FindWSPHeaderField(data, body.size(), kFieldMessageId, scratch.data(), length, scratch.size()) &&
      length >= 2 && scratch[1] >= 0x20 && scratch[1] < 0x80) {
    const char* text = reinterpret_cast<const char*>(scratch.data()) + 1;
    if (*text == 0x7F) ++text;
    std::string id = PeerId(std::string_view(text, strnlen(text, length - 1)));
    if (!id.empty()) return id;
  }
  lines->push_back("EAIF - no message id in response");
  return {};
}

}  // namespace

EAIFAnswer ReadEAIFAnswer(std::string_view answer, bool report) {
  EAIFAnswer result;
  if (answer.empty()) {
    result.lastErrorText = "EAIF - timeout waiting for response from server";
    result.debugLines.push_back(result.lastErrorText);
    return result;
  }
  const MM7Response response = ParseMM7Response(answer);
  result.closeRequested = response.closeRequested;
  const size_t headEnd = answer.find("\r\n\r\n");
  const std::string head(answer.substr(0, headEnd == std::string_view::npos ? answer.size() : headEnd + 4));
  const std::string_view body = headEnd == std::string_view::npos ? std::string_view() : answer.substr(headEnd + 4);
  const char first = response.status.empty() ? '\0' : response.status[0];
  if (first == '2') {
    result.verdict = EAIFVerdict::kSent;
    result.debugLines.push_back("EAIF - got http ok response");
    bool hasType = false;
    bool hasId = false;
    const std::string type = AnswerHeader(head, "Content-Type:", &hasType);
    const std::string id = PeerId(AnswerHeader(head, "X-Nokia-MMSC-Message-Id:", &hasId));
    if (hasType && !StartsWithNoCase(type, kMmsContentType)) {
      result.peerMessageID = id;
      if (id.empty() && !report) {
        result.verdict = EAIFVerdict::kRefused;
        result.lastErrorText = "FAILED -- EAIF - invalid content type in response or no message-id";
        result.debugLines.push_back(result.lastErrorText);
      }
    } else if (hasType) {
      unsigned char status = 0;
      result.peerMessageID = ReadMmsAnswerBody(body, &result.debugLines, &status);
      // A peer that answers like an MMS centre to a phone (an unknown login, for example)
      // refuses inside the 200: its status decides, so a refusal never counts as sent.
      if (status != 0 && status != kResponseStatusOk) {
        const bool transient = status == 0x86 || (status >= 0xC0 && status <= 0xDF);
        char text[80];
        std::snprintf(text, sizeof text, "EAIF - MMS Response Status indicates error %02X", status);
        result.verdict = transient ? EAIFVerdict::kRetry : EAIFVerdict::kRefused;
        result.lastErrorText = transient ? std::string(text) : "FAILED -- " + std::string(text);
        result.debugLines.push_back(result.lastErrorText);
      }
    } else if (!id.empty()) {
      result.peerMessageID = id;
    } else {
      bool hasVersion = false;
      AnswerHeader(head, "X-Nokia-MMSC-Version:", &hasVersion);
      result.debugLines.push_back(hasVersion ? "EAIF - no message id in response (warning only)"
                                             : "EAIF - no message id in response (warning)");
    }
    return result;
  }
  if (first == '4') {
    result.verdict = EAIFVerdict::kRefused;
    result.lastErrorText = Bounded("FAILED -- EAIF - Message rejected by ORLIX, Error=" + response.status,
                                   kMM7LastErrorTextMax);
    result.debugLines.push_back(result.lastErrorText);
    return result;
  }
  result.lastErrorText = Bounded("EAIF - got unknown response " + response.status, kMM7LastErrorTextMax);
  result.debugLines.push_back(result.lastErrorText);
  return result;
}
