// Accounting callbacks of the relay.
#include "relay/delivery/accounting/mms_accounting.h"

#include <mutex>

#include "foundation/base/debug_log.h"
#include "foundation/base/settings_source.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/state/gateway_state.h"
#include "foundation/text/templates.h"
#include "foundation/text/text_helpers.h"
#include "relay/content/mm1_headers.h"
#include "relay/delivery/diameter/diameter_charge.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr size_t kMmsRequestMax = 32767;
constexpr size_t kSmsRequestMax = 1023;
constexpr unsigned kTimeoutSeconds = 20;

std::string_view AddressOf(std::string_view address) { return address.substr(0, address.find("/TYPE=")); }

size_t FindNoCaseIn(std::string_view text, std::string_view key) {
  for (size_t i = 0; i + key.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), key)) return i;
  }
  return std::string_view::npos;
}

void Add(std::string* url, const char* name, std::string_view value) {
  std::string parameter = std::string("&") + name + "=@@Replace@@";
  ReplaceTokenURLEncoded(parameter, "@@Replace@@", value);
  *url += parameter;
}

std::string Start(const std::string& base, std::string_view first) {
  std::string url = base;
  url += base.find('?') != std::string::npos ? "&" : "?";
  url += first;
  return url;
}

void AddExtraHeaders(std::string* url, const RelayOptions& options, std::string_view headers) {
  if (options.accountingExtraHeaders.empty() || headers.empty()) return;
  std::string_view list = options.accountingExtraHeaders;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && static_cast<unsigned char>(name.back()) <= ' ') name.remove_suffix(1);
    if (name.empty()) continue;
    const std::string value = GetHeaderValue(headers, name, 500);
    if (value.empty()) continue;
    url->append("&").append(URLEncodeValue(name)).append("=").append(URLEncodeValue(value));
  }
}

KeepAliveSocketPool& MmsPool() {
  static KeepAliveSocketPool pool;
  return pool;
}

// One MMS request under the sync lock and the pool; the answer in *answer. False when it
// failed.
bool MmsRequest(const RelayOptions& options, std::string url, std::string* answer) {
  if (url.size() > kMmsRequestMax) url.resize(kMmsRequestMax);
  std::unique_lock<std::mutex> sync(MmsCallbackLock(), std::defer_lock);
  if (options.mmsAccountingCallbackSync) sync.lock();
  KeptHttpConnection kept;
  if (options.accountingKeepAlive) MmsPool().Take(&kept);
  HttpClientRequest request;
  request.url = url;
  request.timeoutSeconds = kTimeoutSeconds;
  request.keepAlive = options.accountingKeepAlive ? &kept : nullptr;
  HttpClientResult result;
  const bool ok = RetrieveURL(request, &result);
  if (kept.socket >= 0) MmsPool().Return(&kept);
  if (!ok) WriteDebugLogF("MMSAccounting", "Accounting request failed: %s", result.errorText.c_str());
  if (answer != nullptr) *answer = std::string(result.Body());
  return ok;
}

bool SmsRequest(std::string url, std::string* answer) {
  if (url.size() > kSmsRequestMax) url.resize(kSmsRequestMax);
  const bool keepAlive = GatewayOptionsSnapshot()->accountingKeepAlive;
  KeptHttpConnection kept;
  if (keepAlive) GetAccountingKeepAlive(&kept);
  HttpClientRequest request;
  request.url = url;
  request.timeoutSeconds = kTimeoutSeconds;
  request.keepAlive = keepAlive ? &kept : nullptr;
  HttpClientResult result;
  const bool ok = RetrieveURL(request, &result);
  if (kept.socket >= 0) ReturnAccountingKeepAlive(&kept);
  if (answer != nullptr) *answer = std::string(result.Body());
  return ok;
}

// The recipient line's address: blanks, a "TO:", "CC:" or "BCC:" prefix and blanks skipped.
std::string_view LineAddress(std::string_view line) {
  auto skip = [&line] {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  };
  skip();
  if (StartsWithNoCase(line, "TO:") || StartsWithNoCase(line, "CC:")) {
    line.remove_prefix(3);
  } else if (StartsWithNoCase(line, "BCC:")) {
    line.remove_prefix(4);
  }
  skip();
  return line.substr(0, std::min<size_t>(line.size(), 499));
}

}  // namespace

int MMSAccountingPreAuth(std::string_view type, std::string_view sender, std::string_view recipients,
                         unsigned messageCount, unsigned size, std::string_view vaspSender,
                         std::string_view headers, std::string* out) {
  const size_t deny = FindNoCaseIn(recipients, "/TYPE=DENY");
  if (deny != std::string_view::npos) {
    std::string text = "Unsupported recipient";
    if (recipients.find(',') == std::string_view::npos) text += " - " + std::string(recipients.substr(0, deny));
    if (out != nullptr) *out = text;
    return 0;
  }
  const RelayOptionsPtr options = RelaySettings();
  if (options->mmsAccountingUrl.empty()) return 1;

  std::string url = Start(options->mmsAccountingUrl, "PreAuth=Yes&Type=" + std::string(type));
  const bool vasp = StartsWithNoCase(sender, "VASP:");
  if (vasp) {
    if (!vaspSender.empty()) Add(&url, "From", AddressOf(vaspSender));
    Add(&url, "VASPIN", sender.substr(5));
  } else {
    if (!sender.empty()) Add(&url, "From", sender);
    if (!vaspSender.empty()) Add(&url, "VaspSender", AddressOf(vaspSender));
  }
  if (!recipients.empty()) {
    std::string to;
    std::string routes;
    bool anyRoute = false;
    std::string_view rest = recipients;
    for (bool first = true;; first = false) {
      const size_t comma = rest.find(',');
      const std::string_view one = rest.substr(0, comma);
      if (!first) {
        to += ',';
        routes += ',';
      }
      to += AddressOf(one);
      const size_t mark = FindNoCaseIn(one, "/TYPE=VASP:");
      if (mark != std::string_view::npos) {
        routes += one.substr(mark + 11);
        anyRoute = true;
      }
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
    Add(&url, "To", to);
    if (anyRoute) Add(&url, "VASP", routes);
  }
  url += "&MsgCount=" + std::to_string(messageCount);
  if (size != 0) url += "&Size=" + std::to_string(size);
  AddExtraHeaders(&url, *options, headers);

  std::string answer;
  if (!MmsRequest(*options, url, &answer)) {
    if (out != nullptr) *out = "Message rejected";
    return 0;
  }
  WriteDebugLogF("MMSAccountingPreAuth", "%s", answer.c_str());
  if (FindNoCaseIn(answer, "PreAuth=Deny") != std::string::npos) {
    std::string text = "Message rejected";
    const size_t reject = FindNoCaseIn(answer, "RejectMessage=");
    if (reject != std::string::npos) {
      size_t at = reject + 14;
      while (at < answer.size() && (answer[at] == ' ' || answer[at] == '\t')) ++at;
      text.clear();
      while (at < answer.size() && static_cast<unsigned char>(answer[at]) >= 0x20 && text.size() < 100) {
        text += answer[at++];
      }
    }
    if (out != nullptr) *out = text;
    return 0;
  }
  const size_t diameter = FindNoCaseIn(answer, "MM9Diameter=");
  if (diameter != std::string::npos && !vasp && EqualsNoCase(type, "MMSSend")) {
    WriteDebugLog("MMSAccountingPreAuth", "Diameter charge requested");
    std::string request;
    for (size_t at = diameter; at < answer.size() && static_cast<unsigned char>(answer[at]) > 32 && request.size() < 150;
         ++at) {
      request += answer[at];
    }
    if (out != nullptr) *out = request;
  }
  return 1;
}

namespace {

// True when the pre-authorisation of an "MMSSend" asked for a Diameter charge: *connection
// gets the configuration it names ("Yes": the default one) and *out is emptied.
bool DiameterChargeAsked(std::string_view type, std::string* out, std::string* connection) {
  if (out == nullptr || !EqualsNoCase(type, "MMSSend")) return false;
  const size_t at = FindNoCaseIn(*out, "MM9Diameter=");
  if (at == std::string::npos) return false;
  connection->clear();
  for (size_t i = at + 12; i < out->size() && static_cast<unsigned char>((*out)[i]) > 32 && connection->size() < 149; ++i) {
    *connection += (*out)[i];
  }
  if (EqualsNoCase(*connection, "Yes")) connection->clear();
  out->clear();
  return true;
}

// The party a Diameter charge names: the VASP's originator for a VASP account, else the sender.
std::string_view ChargedParty(std::string_view sender, std::string_view vaspSender) {
  return StartsWithNoCase(sender, "VASP:") ? vaspSender : sender;
}

}  // namespace

int MMSAccountingPreAuthRecipients(std::string_view type, std::string_view sender, std::vector<std::string>* lines,
                                   unsigned messageCount, unsigned size, std::string_view vaspSender,
                                   std::string_view headers, std::string* out) {
  if (RelaySettings()->mmsAccountingUrl.empty()) return 1;
  if (ReadGatewaySetting(kMmsAccountingPreAuthPerRecipSetting).Yes()) {
    for (size_t i = 0; i < lines->size();) {
      const std::string address((LineAddress((*lines)[i])));
      bool allowed = MMSAccountingPreAuth(type, sender, address, 1, size, vaspSender, headers, out) != 0;
      std::string connection;
      if (allowed && DiameterChargeAsked(type, out, &connection)) {
        allowed = MMSAccountingDiameterCharge(connection, ChargedParty(sender, vaspSender), "", address, size, headers, out);
      }
      if (allowed) {
        ++i;
      } else {
        lines->erase(lines->begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
    return lines->empty() ? 0 : 1;
  }
  std::string joined;
  for (const std::string& line : *lines) {
    const std::string_view address = LineAddress(line);
    const size_t deny = FindNoCaseIn(address, "/TYPE=DENY");
    if (deny != std::string_view::npos) {
      if (out != nullptr) *out = "Unsupported recipient - " + std::string(address.substr(0, deny));
      return 0;
    }
    if (!joined.empty()) joined += ',';
    joined += address;
  }
  if (!MMSAccountingPreAuth(type, sender, joined, messageCount, size, vaspSender, headers, out)) return 0;
  std::string connection;
  if (!DiameterChargeAsked(type, out, &connection)) return 1;
  return MMSAccountingDiameterChargeArray(connection, ChargedParty(sender, vaspSender), "", lines, size, headers, out) ? 1
                                                                                                                    : 0;
}

void MMSAccountingCallback(std::string_view type, std::string_view sender, std::string_view recipient,
                           std::string_view messageId, unsigned size, std::string_view vaspRoute,
                           std::string_view vaspSender, std::string_view headers, std::string_view extra) {
  const RelayOptionsPtr options = RelaySettings();
  if (options->mmsAccountingUrl.empty()) return;
  std::string url = Start(options->mmsAccountingUrl, "Type=" + std::string(type));
  if (StartsWithNoCase(sender, "VASP:")) {
    if (!vaspSender.empty()) Add(&url, "From", AddressOf(vaspSender));
    Add(&url, "VASPIN", sender.substr(5));
    if (!vaspRoute.empty()) Add(&url, "VASP", vaspRoute);
  } else {
    if (!sender.empty()) Add(&url, "From", sender);
    if (!vaspRoute.empty()) Add(&url, "VASP", vaspRoute);
    if (!vaspSender.empty()) Add(&url, "VaspSender", AddressOf(vaspSender));
  }
  if (!recipient.empty()) Add(&url, "To", AddressOf(recipient));
  if (!messageId.empty()) Add(&url, "MessageID", messageId);
  if (size != 0) url += "&Size=" + std::to_string(size);
  if (!extra.empty()) url += "&" + std::string(extra);
  AddExtraHeaders(&url, *options, headers);
  MmsRequest(*options, url, nullptr);
}

void MMSAccountingMMSOut(std::string_view sender, std::string_view recipient, std::string_view messageId,
                         unsigned size, std::string_view route, std::string_view extra) {
  if (!RelaySettings()->mmsAccountingEnableMmsOut) return;
  MMSAccountingCallback("MMSOut", sender, recipient, messageId, size, route, "", "", extra);
}

void MMSAccountingMMSOutFailed(std::string_view sender, std::string_view recipient, std::string_view messageId,
                               unsigned size, std::string_view route, std::string_view extra) {
  if (!RelaySettings()->mmsAccountingEnableMmsOut) return;
  MMSAccountingCallback("MMSOutFailed", sender, recipient, messageId, size, route, "", "", extra);
}

void MMSAccountingMM4ForwardRes(std::string_view sender, std::string_view recipient, std::string_view messageId,
                                unsigned size, std::string_view route, std::string_view status) {
  if (!RelaySettings()->mmsAccountingEnableMm4ForwardRes) return;
  // The status comes from another relay: encoded like every other value.
  const std::string extra = status.empty() ? std::string() : "X-Mms-Request-Status-Code=" + URLEncodeValue(status);
  MMSAccountingCallback("MM4ForwardRes", sender, recipient, messageId, size, route, "", "", extra);
}

int SMSAccountingPreAuthRequest(std::string_view type, std::string_view account, std::string_view recipient,
                                unsigned messageCount, std::string* out) {
  const std::string base = GatewayOptionsSnapshot()->smsAccountingURL;
  if (base.empty()) return 1;
  std::string url = Start(base.substr(0, kSmsRequestMax), "PreAuth=Yes&Type=" + std::string(type));
  if (!account.empty()) Add(&url, "From", account);
  if (!recipient.empty()) Add(&url, "To", recipient);
  url += "&MsgCount=" + std::to_string(messageCount);
  std::string answer;
  if (SmsRequest(url, &answer) && FindNoCaseIn(answer, "PreAuth=Deny") == std::string::npos) return 1;
  if (out != nullptr) *out = "Quota exceeded for account";
  return 0;
}

void SMSAccountingNotify(std::string_view type, std::string_view sender, std::string_view recipient,
                         std::string_view messageId) {
  const std::string base = GatewayOptionsSnapshot()->smsAccountingURL;
  if (base.empty()) return;
  std::string url = Start(base, "Type=" + std::string(type));
  if (!sender.empty()) Add(&url, "From", sender);
  if (!recipient.empty()) Add(&url, "To", recipient);
  if (!messageId.empty()) Add(&url, "MessageID", messageId);
  SmsRequest(url, nullptr);
}

void DrainMmsAccountingKeepAlive() { MmsPool().Drain(); }

std::mutex& MmsCallbackLock() {
  static std::mutex lock;
  return lock;
}
