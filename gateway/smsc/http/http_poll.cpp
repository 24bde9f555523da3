// The HTTP SMS centre receive poll.
#include "gateway/smsc/http/http_poll.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/memory.h"
#include "foundation/files/http_smsc_templates.h"
#include "foundation/http/client/http_client.h"
#include "foundation/http/wire/http_wire.h"
#include "foundation/http/tls/tls_session.h"
#include "foundation/mime/mime.h"
#include "foundation/state/gateway_state.h"
#include "foundation/state/product_banner.h"
#include "foundation/text/text_helpers.h"
#include "foundation/text/xml_json_readers.h"
#include "gateway/messaging/inbound/received_text.h"
#include "gateway/smsc/http/http_request_text.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"

namespace {

constexpr const char* kHttpPollTag = "HTTPSMSC";
constexpr const char* kTraceTag = "ParseXML";
constexpr unsigned kHttpPollAnswerWaitSeconds = 120;
constexpr unsigned kMostCycles = 100;
constexpr unsigned kMostPages = 1000;
constexpr size_t kLongestId = 249;
constexpr size_t kLongestAddress = 149;
constexpr size_t kLongestText = 8191;
constexpr size_t kLongestLastSeen = 250;
constexpr int64_t kOldestAgeSeconds = 24 * 60 * 60;

// The element names of [ReceivePoll].
struct PollNames {
  std::string messageId, from, to, text, date, message, validate, nextUrl;
};

PollNames ReadPollNames(const std::string& templateFile) {
  PollNames names;
  if (templateFile.empty()) return names;
  auto name = [&templateFile](const char* key, size_t longest) {
    std::string value = IniGetStringUncached(templateFile, "ReceivePoll", key, "");
    if (value.size() > longest) value.resize(longest);
    return value;
  };
  names.messageId = name("MsgID", 99);
  names.from = name("From", 99);
  names.to = name("To", 99);
  names.text = name("Text", 99);
  names.date = name("Date", 99);
  names.message = name("Message", 249);
  names.validate = name("ValidateMessage", 249);
  names.nextUrl = name("NextURL", 499);
  return names;
}

struct Answer {
  bool json = false;
  std::string_view body;
};

std::string Field(const Answer& answer, std::string_view scope, const std::string& name, size_t longest) {
  if (name.empty()) return "";
  std::string value;
  if (answer.json) {
    GetJSONString(name, scope, &value, longest + 1);
  } else {
    GetXMLElementText(name, true, scope, &value, longest + 1);
    DecodeXMLEntities(&value);
  }
  return value;
}

struct PolledMessage {
  std::string id, from, to, text, date;
  bool valid = true;
};

PolledMessage ReadMessage(const Answer& answer, std::string_view scope, const PollNames& names, bool trace) {
  PolledMessage m;
  m.id = Field(answer, scope, names.messageId, kLongestId);
  m.date = Field(answer, scope, names.date, kLongestAddress);
  m.from = Field(answer, scope, names.from, kLongestAddress);
  m.to = Field(answer, scope, names.to, kLongestAddress);
  m.text = Field(answer, scope, names.text, kLongestText);
  if (m.id.empty()) {
    m.id = m.date + m.from + m.text;
    if (m.id.size() > kLongestId) m.id.resize(kLongestId);
  }
  if (!names.validate.empty()) {
    const size_t equals = names.validate.find('=');
    const std::string element = names.validate.substr(0, equals);
    const std::string prefix = equals == std::string::npos ? "" : names.validate.substr(equals + 1);
    m.valid = StartsWithNoCase(Field(answer, scope, element, kLongestText), prefix);
    if (!m.valid) WriteDebugLog(kHttpPollTag, "ValidateMessage does not match");
  }
  if (trace) {
    WriteDebugLogF(kTraceTag, "%s=%s", names.messageId.c_str(), m.id.c_str());
    WriteDebugLogF(kTraceTag, "%s=%s", names.from.c_str(), m.from.c_str());
    WriteDebugLogF(kTraceTag, "%s=%s", names.to.c_str(), m.to.c_str());
    WriteDebugLogF(kTraceTag, "%s=%s", names.date.c_str(), m.date.c_str());
    WriteDebugLogF(kTraceTag, "%s=%s", names.text.c_str(), m.text.c_str());
  }
  return m;
}

bool TooOld(const std::string& date) {
  if (date.empty()) return false;
  LocalTime utc;
  if (ParseHttpDate(date.c_str(), &utc) != 1) return false;
  const time_t when = FileTimeToPosixTime(UtcTimeToFileTime(utc));
  return when < CurrentPosixTime() - kOldestAgeSeconds;
}

enum class Handed { kTaken, kNotStored };

// The outcome of one new message: ignored, dropped, or stored.
Handed HandOn(const HttpPollTarget& target, const PolledMessage& in) {
  ReceivedText text;
  text.from = in.from;
  text.to = in.to;
  text.text = in.text;
  std::string options;
  return DeliverReceivedText(target.connectionName, kHttpPollTag, text, target.settings->senderAddressFirst, options)
             ? Handed::kTaken
             : Handed::kNotStored;
}

// The request of a page: RECVPOLL.TXT's, or a GET of the next-page URL.
std::string BuildPollRequest(const HttpPollTarget& target, const std::string& pollText, const std::string& nextUrl,
                             std::vector<std::string>* secrets) {
  const HttpSettings& s = *target.settings;
  const bool plainProxy = !s.httpProxy.empty() && !s.useSSL;
  std::string head, body;
  if (!nextUrl.empty()) {
    const bool path = nextUrl[0] == '/';
    head = "GET " + std::string(path && plainProxy ? "http://" + target.hostText : "") + nextUrl + " HTTP/1.1\r\n";
    if (!plainProxy) head += "Host: " + target.hostText + "\r\n";
  } else {
    SplitRawRequest(pollText, &head, &body);
    AddTargetAndHost(&head, s.rootURL, target.hostText, plainProxy);
  }
  head += std::string("User-Agent: ") + kGatewayBanner + "\r\n";
  std::string sender = s.senderAddressFirst;
  if (s.removePlus && !sender.empty() && sender[0] == '+') sender.erase(0, 1);
  const std::vector<HttpPlaceholder> values = {{"UserName", s.userName}, {"Password", s.password}, {"Sender", sender}};
  const HttpBodyKind kind = FindNoCase(head.c_str(), "application/x-www-form-urlencoded") != nullptr
                                ? HttpBodyKind::kForm
                                : HttpBodyKind::kRaw;
  head = FillPlaceholders(head, values, true, kind);
  if (!body.empty()) body = FillPlaceholders(body, values, false, kind);
  if (s.httpUseAuth) head += "Authorization: Basic " + Base64EncodeString(s.userName + ":" + s.password) + "\r\n";
  head += "Accept: */*\r\nConnection: close\r\n";
  if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  head += "\r\n";
  secrets->push_back(s.password);
  return head + body;
}

// Fetches one page; false (logged) when the poll must end.
bool FetchPage(const HttpPollTarget& target, const std::string& request, bool trace, std::string* answer) {
  int socket = -1;
  void* tls = nullptr;
  std::string failure;
  if (!target.open(&socket, &tls, &failure)) {
    WriteDebugLog(kHttpPollTag, failure.c_str());
    return false;
  }
  char* buffer = nullptr;
  const bool sent = SendData(socket, tls, request.data(), static_cast<unsigned>(request.size()));
  const unsigned got = sent ? HttpResponseWait(socket, tls, &buffer, false, kHttpPollAnswerWaitSeconds) : 0;
  TlsFreeSession(tls);
  close(socket);
  char text[600];
  if (got == 0 || buffer == nullptr) {
    GWfree(buffer);
    std::snprintf(text, sizeof(text), "HTTPSMSC:  Invalid response from server %s:%u", target.host.c_str(), target.port);
    WriteDebugLog(kHttpPollTag, text);
    return false;
  }
  answer->assign(buffer, got);
  GWfree(buffer);
  if (trace) WriteDebugLog(kTraceTag, answer->c_str());
  const unsigned status = GetHttpStatusCode(answer->c_str(), answer->c_str() + answer->size());
  if (status == 401) {
    WriteDebugLog(kHttpPollTag, "HTTPSMSC:  Invalid user name or password");
    return false;
  }
  if (status == 403) {
    WriteDebugLog(kHttpPollTag,
                  "HTTPSMSC:  Connection denied.  Possible invalid user name or password, or connection not "
                  "allowed from this IP address.");
    return false;
  }
  if (status < 200 || status > 299) {
    WriteDebugLogF(kHttpPollTag, "HTTPSMSC:  Connection failed, HTTP status code = %u.", status);
    return false;
  }
  return true;
}

std::string NextPageUrl(const Answer& answer, const PollNames& names) {
  if (names.nextUrl.empty()) return "";
  std::string url;
  if (answer.json) {
    GetJSONString(names.nextUrl, answer.body, &url, 8192);
    return url;
  }
  const size_t att = FindNoCase(names.nextUrl.c_str(), "/Att:") != nullptr
                         ? static_cast<size_t>(FindNoCase(names.nextUrl.c_str(), "/Att:") - names.nextUrl.c_str())
                         : std::string::npos;
  if (att != std::string::npos) {
    const std::string path = names.nextUrl.substr(0, att);
    const std::string attribute = names.nextUrl.substr(att + 5);
    const size_t slash = path.rfind('/');
    GetXMLAttribute(answer.body, slash == std::string::npos ? path : path.substr(slash + 1), attribute, &url);
    return url;
  }
  GetXMLElementText(names.nextUrl, true, answer.body, &url, 8192);
  DecodeXMLEntities(&url);
  return url;
}

}  // namespace

bool AcceptableNextPageUrl(const std::string& url, const std::string& host) {
  if (url.empty()) return false;
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  if (url[0] == '/') return url.size() < 2 || url[1] != '/';  // "//host" names another host
  std::string rest;
  if (StartsWithNoCase(url, "http://")) rest = url.substr(7);
  else if (StartsWithNoCase(url, "https://")) rest = url.substr(8);
  else return false;
  const size_t end = rest.find_first_of("/?#");
  const std::string authority = rest.substr(0, end);
  if (authority.find('@') != std::string::npos) return false;
  std::string named = authority;
  if (!named.empty() && named[0] == '[') {
    named = named.substr(1, named.find(']') == std::string::npos ? std::string::npos : named.find(']') - 1);
  } else {
    named = named.substr(0, named.find(':'));
  }
  return EqualsNoCase(named, host);
}

void RunHttpPoll(const HttpPollTarget& target, HttpPollState* state) {
  const std::string pollFile = FindHttpSmscFile(target.settings->serverType, "RECVPOLL.TXT");
  if (pollFile.empty()) return;
  const std::string pollText = ReadRawRequestFile(pollFile);
  if (pollText.empty()) return;
  const PollNames names = ReadPollNames(target.settings->templateFile);
  const ReceivedHttpSmsIds ids;
  const GatewayOptionsPtr options = GatewayOptionsSnapshot();
  const bool trace = options != nullptr && options->debug2;
  const std::string& connection = target.connectionName;
  unsigned pages = 0;
  bool stopped = false;

  for (unsigned cycle = 0; cycle < kMostCycles && !stopped; ++cycle) {
    bool took = false;
    std::string firstId;
    bool firstSeen = false;
    std::string nextUrl;
    bool notStored = false;
    std::vector<PolledMessage> fresh;  // new messages of the cycle, newest first
    do {
      if (++pages > kMostPages) {
        WriteDebugLog(kHttpPollTag, "Poll page limit reached");
        stopped = true;
        break;
      }
      std::vector<std::string> secrets;
      const std::string request = BuildPollRequest(target, pollText, nextUrl, &secrets);
      if (trace) WriteDebugLog(kHttpPollTag, MaskSecrets(request, secrets).c_str());
      std::string raw;
      if (!FetchPage(target, request, trace, &raw)) {
        stopped = true;
        break;
      }
      char contentType[200] = "";
      GetHttpHeaderValue(raw.c_str(), "Content-Type:", contentType, sizeof(contentType));
      Answer answer;
      answer.json = FindNoCase(contentType, "json") != nullptr;
      const unsigned header = GetHttpHeaderLength(raw.c_str());
      answer.body = std::string_view(raw).substr(std::min<size_t>(header, raw.size()));
      const std::string currentUrl = nextUrl;
      nextUrl = NextPageUrl(answer, names);
      if (trace && !nextUrl.empty()) WriteDebugLog(kTraceTag, nextUrl.c_str());
      if (!nextUrl.empty() && (nextUrl == currentUrl || !AcceptableNextPageUrl(nextUrl, target.host))) {
        WriteDebugLogF(kHttpPollTag, "Next page URL refused: %s", MaskSecrets(nextUrl, {}).c_str());
        nextUrl.clear();
      }

      // The message elements of the page.
      std::vector<std::string_view> elements;
      if (!names.message.empty()) {
        std::string_view span;
        bool found = answer.json ? FindJSONValue(names.message, 0, answer.body, &span)
                                 : FindXMLElement(names.message, 0, answer.body, &span);
        for (unsigned index = 1; found && elements.size() < 100000; ++index) {
          elements.push_back(span);
          const std::string_view previous = span;
          found = answer.json ? FindNextJSONValue(names.message, index, answer.body, previous, &span)
                              : FindNextXMLElement(names.message, answer.body, previous, &span);
        }
      }
      if (trace) WriteDebugLog(kTraceTag, elements.empty() ? "No Loop" : "Before Loop");

      std::vector<PolledMessage> messages;
      int highestNew = -1;
      if (elements.empty()) {
        // The whole answer is one message (no age test).
        PolledMessage m = ReadMessage(answer, answer.body, names, DebugLogOn());
        if (!firstSeen) firstId = m.id, firstSeen = true;
        if (m.valid && m.id == state->lastSeen) {
          WriteDebugLog(kHttpPollTag, "No more new messages");
          nextUrl.clear();
        } else if (m.valid && ids.Known(connection, m.id)) {
          WriteDebugLog(kHttpPollTag, "Already got this one");
        } else if (m.valid) {
          messages.push_back(std::move(m));
          highestNew = 0;
        }
      } else {
        for (size_t index = 0; index < elements.size(); ++index) {
          if (trace) {
            WriteDebugLog(kTraceTag, "In Loop #1");
            WriteDebugLogF(kTraceTag, "indexCtr = %u", static_cast<unsigned>(index));
          }
          PolledMessage m = ReadMessage(answer, elements[index], names, trace);
          messages.push_back(m);
          if (!m.valid) continue;
          if (TooOld(m.date)) {
            WriteDebugLog(kHttpPollTag, "Message too old to process");
            messages.back().valid = false;
            continue;
          }
          if (!firstSeen) firstId = m.id, firstSeen = true;
          if (m.id == state->lastSeen) {
            WriteDebugLog(kHttpPollTag, "No more new messages");
            nextUrl.clear();
            break;
          }
          if (ids.Known(connection, m.id)) {
            WriteDebugLog(kHttpPollTag, "Already got this one");
            messages.back().valid = false;
            continue;
          }
          highestNew = static_cast<int>(index);
        }
      }

      // The page's new messages join the cycle's list (newest first, as the pages list them).
      for (int index = 0; index <= highestNew; ++index) {
        PolledMessage& m = messages[static_cast<size_t>(index)];
        if (m.valid && m.id != state->lastSeen) fresh.push_back(std::move(m));
      }
      if (trace) WriteDebugLog(kTraceTag, "After Loop");
    } while (!stopped && !nextUrl.empty());

    // Second walk, over every page of the cycle: the oldest new message first. A page that
    // could not be fetched leaves what the earlier pages gave.
    std::string newestHanded;
    for (auto it = fresh.rbegin(); it != fresh.rend(); ++it) {
      if (trace) WriteDebugLog(kTraceTag, "In Loop #2");
      const PolledMessage& m = *it;
      if (ids.Known(connection, m.id)) continue;
      if (DebugLogOn()) {
        WriteDebugLogF(kHttpPollTag, "%s=%s", names.from.c_str(), m.from.c_str());
        WriteDebugLogF(kHttpPollTag, "%s=%s", names.to.c_str(), m.to.c_str());
        WriteDebugLogF(kHttpPollTag, "%s=%s", names.text.c_str(), m.text.c_str());
      }
      if (HandOn(target, m) == Handed::kNotStored) {
        WriteDebugLogF(kHttpPollTag, "Message %s not stored, poll ends", m.id.c_str());
        notStored = stopped = true;
        break;
      }
      took = true;
      ids.Record(connection, m.id);
      newestHanded = m.id;
    }

    // The cycle's first id becomes the last-seen one; after a message that could not be
    // stored, the newest one handed on instead (unchanged when none was), so that message
    // and everything newer is taken by the next poll.
    std::string lastSeen = notStored ? newestHanded : firstId;
    if (lastSeen.size() > kLongestLastSeen) lastSeen.resize(kLongestLastSeen);
    if (!lastSeen.empty()) state->lastSeen = lastSeen;
    if (!took) break;
    if (cycle + 1 == kMostCycles) WriteDebugLog(kHttpPollTag, "Poll cycle limit reached");
  }
}
