// Status files of stored and web-viewed messages, retrieval bookkeeping, delivery reports
// and web replies.
#include "relay/delivery/store/message_status.h"

#include <sys/stat.h>

#include <cctype>
#include <string>
#include <vector>

#include "foundation/accounting/statistics.h"
#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/spool_directories.h"
#include "foundation/log/activity_logs.h"
#include "foundation/log/event_log.h"
#include "foundation/log/repeat_limit.h"
#include "foundation/mime/relay_mail_file.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/settings/routes/route_names.h"
#include "foundation/state/product_banner.h"
#include "foundation/text/date_text.h"
#include "foundation/text/text_helpers.h"
#include "platform/files/files.h"
#include "platform/ini/ini.h"
#include "platform/orlixdll/index_files.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/delivery/accounting/relay_quotas.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/delivery/store/message_store.h"
#include "relay/foundation/generated_mail.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kMessageSection[] = "Message";
constexpr char kRecipientStatusSection[] = "Recipient Status";
constexpr char kVersionSection[] = "Recipient MMS Version";
constexpr char kTypeMark[] = "/TYPE=";
constexpr size_t kReferenceMax = 249;
constexpr size_t kOriginalIdMax = 249;
constexpr size_t kApplicIdMax = 99;

size_t FindNoCaseIn(std::string_view text, std::string_view pattern) {
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    if (StartsWithNoCase(text.substr(i), pattern)) return i;
  }
  return std::string_view::npos;
}

std::string_view WithoutRouteSuffix(std::string_view address) {
  return address.substr(0, FindNoCaseIn(address, kTypeMark));
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsNoCase(text.substr(text.size() - end.size()), end);
}

// The relative path of a store path: "\" as "/", no leading separator, every component a
// safe name. Empty when it is not usable.
std::string RelativeStorePath(std::string_view path) {
  std::string relative = ToForwardSlashes(path);
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  if (relative.empty()) return {};
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (!IsSafeNameComponent(std::string_view(relative).substr(start, end - start))) return {};
    start = end + 1;
  }
  return relative;
}

std::string WithoutExtension(std::string_view path) {
  const size_t dot = path.rfind('.');
  const size_t slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return std::string(path);
  return std::string(path.substr(0, dot));
}

std::string DataFolder() {
  char folder[kQuillonPathSize] = {};
  if (!GetORLIXDataDirectory(folder)) return {};
  return folder;
}

// A value from outside as one INI line.
std::string IniValue(std::string_view value) { return EscapeLineValue(value); }

bool IsRetrievedState(std::string_view state) {
  return EqualsNoCase(state, "Delivered") || EqualsNoCase(state, "Delivrd");
}

bool IsEMailAddress(std::string_view address) {
  return address.find('@') != std::string_view::npos && FindNoCaseIn(address, kTypeMark) == std::string_view::npos;
}

uint64_t FileSize(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? static_cast<uint64_t>(info.st_size) : 0;
}

// "To:" of a report or reply to the message's sender: the address itself for e-mail and
// VASP senders, else the number at the relay's domain, keeping its "/TYPE=PLMN" as MM4
// addresses do ("+447700900001/TYPE=PLMN@mms.example").
void WriteToHeader(RelayMailFile& mail, std::string_view to) {
  if (IsEMailAddress(to) || FindNoCaseIn(to, "/TYPE=VASP:") != std::string_view::npos) {
    mail.Header("To", to);
  } else {
    mail.Header("To", std::string(to) + "@" + RelayMailDomain());
  }
}

// What a delivery report needs of the retrieved message.
struct DeliveryReport {
  std::string reportTo;     // the message's sender; routed here
  std::string retrievedBy;  // the recipient that fetched it
  std::string subject;
  std::string originalMessageId;
  std::string senderApplicId;
  std::string recipApplicId;  // empty for web-viewed messages
  std::string headers;        // request text for the accounting extras
};

// The report as an MM4 delivery-report mail: into the mail output for an e-mail sender,
// else into the relay's own inbound mail queue, which routes it to the phone or VASP.
bool WriteDeliveryReportFile(const DeliveryReport& report, bool email, std::string* fileName, uint64_t* size) {
  RelayMailFile mail;
  if (!mail.Create(email ? "ORLIXOUT" : "ORLIXIN")) {
    WriteDebugLog("RecordMessageRetrieved", "Cannot create the delivery report file");
    return false;
  }
  const std::string& to = report.reportTo;
  mail.Header("X-Mms-3GPP-MMS-Version", "5.3.0");
  mail.Header("X-Mms-Message-Type", "MM4_delivery_report.REQ");
  if (!email) mail.Header("X-ORLIX-RCPT-TO", to);
  WriteToHeader(mail, to);
  if (!report.originalMessageId.empty()) mail.Header("X-Mms-Message-ID", "\"" + report.originalMessageId + "\"");
  mail.Header("X-Mms-MM-Status-Code", "retrieved");
  mail.Header("X-Mms-Status", "retrieved");
  mail.Header("X-ORLIX-Auth-User", "localsystem");
  if (!report.senderApplicId.empty()) mail.Header("X-Mms-Applic-ID", report.senderApplicId);
  if (!report.recipApplicId.empty()) mail.Header("X-Mms-Reply-Applic-ID", report.recipApplicId);
  std::string systemUser = ReadGatewaySetting(kSystemUserSetting, 1).text;
  if (systemUser.empty()) systemUser = "system-user";
  mail.Header("Sender", systemUser + "@" + GetDomainName());
  WriteGeneratedMailHeaders(mail, report.retrievedBy);
  mail.Header("Subject", "Delivered: " + report.subject);
  mail.Text("\r\n");
  mail.Text("The MMS message that you sent to \"" + RemoveControlBytes(report.retrievedBy) + "\" with subject \"" +
            RemoveControlBytes(report.subject) + "\" was delivered to the recipient's mobile phone on " +
            FormatLocalDateText() + " @ " + FormatLocalTimeText());
  if (!mail.Publish()) {
    WriteDebugLog("RecordMessageRetrieved", "Cannot write the delivery report file");
    return false;
  }
  *fileName = mail.Path().substr(mail.Path().rfind('/') + 1);
  *size = FileSize(mail.Path());
  return true;
}

}  // namespace

void GenerateEMailDeliveryReport(std::string_view reportTo, std::string_view reportedRecipient,
                                 std::string_view messageId, std::string_view subject, std::string_view applicId,
                                 std::string_view replyApplicId, std::string_view status, std::string_view statusText) {
  // A report is never made about a report.
  if (StartsWithNoCase(subject, "Delivered:") || StartsWithNoCase(subject, "Not Delivered:")) return;
  std::string to(reportTo.substr(0, 499));
  RouteDeliveryReport(messageId, &to);
  if (to.empty()) return;
  const bool email = to.find('@') != std::string::npos && FindNoCaseIn(to, "/TYPE=") == std::string::npos;
  RelayMailFile mail;
  if (!mail.Create(email ? "ORLIXOUT" : "ORLIXIN")) return;
  mail.Header("X-Mms-3GPP-MMS-Version", "5.3.0");
  mail.Header("X-Mms-Message-Type", "MM4_delivery_report.REQ");
  if (!email) mail.Header("X-ORLIX-RCPT-TO", to);
  WriteToHeader(mail, to);
  if (!messageId.empty()) {
    mail.Header("X-Mms-Message-ID", "\"" + std::string(messageId) + "\"");
    if (email) {
      mail.Header("References", messageId);
      mail.Header("In-Reply-To", messageId);
    }
  }
  mail.Header("X-Mms-Status", status);
  mail.Header("X-Mms-MM-Status-Code", status);
  if (!statusText.empty()) mail.Header("X-Mms-Status-Text", statusText);
  mail.Header("X-ORLIX-Auth-User", "localsystem");
  std::string systemUser = ReadGatewaySetting(kSystemUserSetting, 1).text;
  if (systemUser.empty()) systemUser = "system-user";
  mail.Header("Sender", systemUser + "@" + GetDomainName());
  WriteGeneratedMailHeaders(mail, reportedRecipient);
  if (!applicId.empty()) mail.Header("X-Mms-Applic-ID", applicId);
  if (!replyApplicId.empty()) mail.Header("X-Mms-Reply-Applic-ID", replyApplicId);
  const std::string sentence = "The MMS message that you sent to \"" + RemoveControlBytes(reportedRecipient) +
                               "\" with subject \"" + RemoveControlBytes(subject) + "\" was ";
  if (EqualsNoCase(status, "Retrieved")) {
    mail.Header("Subject", "Delivered: " + std::string(subject));
    mail.Text("\r\n" + sentence + "delivered to the recipient's mobile phone on " + FormatLocalDateText() + " @ " +
              FormatLocalTimeText());
  } else {
    mail.Header("Subject", "Not Delivered: " + std::string(subject));
    mail.Text("\r\n" + sentence + "not delivered.\r\n");
    if (!status.empty()) mail.Text("Status: " + RemoveControlBytes(status) + "\r\n");
    if (!statusText.empty()) mail.Text(RemoveControlBytes(statusText) + "\r\n");
  }
  if (!mail.Publish()) return;
  if (email) {
    const std::string fileName = mail.Path().substr(mail.Path().rfind('/') + 1);
    WriteActivityLogEntry("MMSIN-DeliveryReport", "", std::string(reportedRecipient).c_str(), to.c_str(),
                          std::string(messageId).c_str(), fileName.c_str(),
                          static_cast<unsigned>(FileSize(mail.Path())));
  }
}

namespace {

// Routes, pre-authorises, writes and notifies the delivery report of one retrieval.
void SendDeliveryReport(DeliveryReport report) {
  RouteDeliveryReport(report.originalMessageId, &report.reportTo);
  MMSRoutingCallback(report.retrievedBy, &report.reportTo, "", "", 0);

  std::string refusal;
  if (MMSAccountingPreAuth("MMSDeliveryReport", report.retrievedBy, report.reportTo, 1, 0, "", report.headers,
                           &refusal) == 0) {
    WriteDebugLogF("RecordMessageRetrieved", "Delivery report refused: %s", refusal.c_str());
    return;
  }
  const bool email = IsEMailAddress(report.reportTo);
  std::string fileName;
  uint64_t size = 0;
  if (!WriteDeliveryReportFile(report, email, &fileName, &size)) return;
  if (email) {
    WriteActivityLogEntry("MMSIN-DeliveryReport", report.originalMessageId.c_str(), report.retrievedBy.c_str(),
                          report.reportTo.c_str(), fileName.c_str(), "", static_cast<unsigned>(size));
  }

  std::string vaspRoute;
  const size_t vasp = FindNoCaseIn(report.reportTo, "/TYPE=VASP:");
  if (vasp != std::string::npos) vaspRoute = report.reportTo.substr(vasp + 11);
  const std::string to(WithoutRouteSuffix(report.reportTo));
  MMSAccountingCallback("MMSDeliveryReport", report.retrievedBy, to, report.originalMessageId, 0, vaspRoute, "",
                        report.headers, "MMSStatus=Retrieved");
}

std::string Cut(std::string text, size_t size) {
  if (text.size() > size) text.resize(size);
  return text;
}

using LocalIdGetFunction = int (*)(const char* messageId, char* sender, char* route);

std::string TerminatedText(const char* buffer, size_t size) {
  size_t length = 0;
  while (length < size && buffer[length] != '\0') ++length;
  return std::string(buffer, length);
}

}  // namespace

std::string MessageStatusIniPath(std::string_view storePath, bool alsoHtm) {
  std::string relative = RelativeStorePath(storePath);
  if (relative.empty()) return {};
  for (std::string_view extension : {".MMS", ".wml", ".htm"}) {
    if (extension == ".htm" && !alsoHtm) continue;
    if (EndsWithNoCase(relative, extension)) {
      relative.resize(relative.size() - extension.size());
      break;
    }
  }
  if (relative.empty() || relative.back() == '/') return {};
  const std::string folder = DataFolder();
  if (folder.empty()) return {};
  return folder + relative + ".INI";
}

std::string WebMessageStatusIniPath(std::string_view path) {
  const std::string relative = RelativeStorePath(path);
  char folder[kQuillonPathSize] = {};
  if (relative.empty() || !GetMmsSmsDataDirectory(folder)) return {};
  return std::string(folder) + relative + ".INI";
}

std::string StatusRecipientKey(std::string_view entry) {
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  for (std::string_view prefix : {"D-TO:", "D-CC:", "BCC:", "TO:", "CC:"}) {
    if (StartsWithNoCase(entry, prefix)) {
      entry.remove_prefix(prefix.size());
      break;
    }
  }
  entry = WithoutRouteSuffix(entry);
  while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
  while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
  if (entry.empty() || entry.front() == '[' || entry.front() == ';' || entry.find('=') != std::string_view::npos ||
      ContainsControlByte(entry)) {
    return {};
  }
  return std::string(entry);
}

bool WriteMessageStatusHeader(const MessageStatusHeader& header) {
  const std::string file = MessageStatusIniPath(header.storePath);
  if (file.empty()) return false;
  const std::string sender = IniValue(WithoutRouteSuffix(header.sender));
  const std::string subject = IniValue(header.subject);
  const std::string original = IniValue(header.originalMessageId);
  const std::string senderApplic = IniValue(header.senderApplicId);
  const std::string recipApplic = IniValue(header.recipApplicId);
  std::vector<IniKeyValue> pairs = {{"Sender", sender},
                                    {"Subject", subject},
                                    {"DeliveryNotification", header.deliveryNotification ? "Yes" : "No"}};
  if (!original.empty()) pairs.push_back({"OriginalMessageID", original});
  if (!senderApplic.empty()) pairs.push_back({"SenderApplicID", senderApplic});
  if (!recipApplic.empty()) pairs.push_back({"RecipApplicID", recipApplic});
  return IniWriteStrings(file, kMessageSection, pairs);
}

bool WriteWebMessageStatus(const WebMessageStatus& status) {
  const std::string file = WebMessageStatusIniPath(status.path);
  if (file.empty()) return false;
  const std::string sender = IniValue(WithoutRouteSuffix(status.sender));
  const std::string recipient = IniValue(WithoutRouteSuffix(status.recipient));
  const std::string subject = IniValue(status.subject);
  const std::string original = IniValue(status.originalMessageId);
  std::vector<IniKeyValue> pairs = {{"Sender", sender},
                                    {"Recipient", recipient},
                                    {"Status", "Pending"},
                                    {"Subject", subject},
                                    {"DeliveryNotification", status.deliveryNotification ? "Yes" : "No"}};
  if (!original.empty()) pairs.push_back({"OriginalMessageID", original});
  return IniWriteStrings(file, kMessageSection, pairs);
}

bool SetRecipientStatusPending(std::string_view storePath, std::string_view recipient) {
  const std::string file = MessageStatusIniPath(storePath);
  const std::string key = StatusRecipientKey(recipient);
  if (file.empty() || key.empty()) return false;
  return IniWriteString(file, kRecipientStatusSection, key.c_str(), "Pending");
}

unsigned char GetRecipientMMSVersion(std::string_view storePath, std::string_view recipient) {
  const std::string file = MessageStatusIniPath(storePath, true);
  const std::string key = StatusRecipientKey(recipient);
  if (file.empty() || key.empty()) return 0x90;
  const std::string version = IniGetStringUncached(file, kVersionSection, key, "1.0");
  static constexpr const char* kVersions[] = {"1.0", "1.1", "1.2", "1.3"};
  for (unsigned i = 0; i < 4; ++i) {
    if (version == kVersions[i]) return static_cast<unsigned char>(0x90 + i);
  }
  return RelaySettings()->defaultMmsVersion;
}

std::string GetOriginalMessageIDForReply(std::string_view address) {
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos || !EqualsNoCase(address.substr(at + 1), GetMMSHostName())) return {};
  std::string storeName;
  if (!StoreNameFromMessageId(address.substr(0, at), &storeName)) return {};
  const std::string file = MessageStatusIniPath(storeName);
  if (file.empty()) return {};
  return Cut(IniGetStringUncached(file, kMessageSection, "OriginalMessageID", ""), kOriginalIdMax);
}

bool RecordMessageRetrieved(std::string_view storePath, std::string_view recipient, std::string* sender,
                            std::string_view headers, std::string_view client) {
  if (sender != nullptr) sender->clear();
  const std::string relative = RelativeStorePath(storePath);
  const std::string file = MessageStatusIniPath(storePath, true);
  const std::string key = StatusRecipientKey(recipient);
  if (file.empty() || key.empty()) return false;
  // The stored file: the path as given, or a store name with its ".MMS".
  uint64_t storedSize = FileSize(DataFolder() + relative);
  if (storedSize == 0 && WithoutExtension(relative) == relative) storedSize = FileSize(DataFolder() + relative + ".MMS");
  const unsigned size = static_cast<unsigned>(storedSize);
  const std::string reference = Cut(WithoutExtension(relative), kReferenceMax);

  const IniUpdateResult marked = IniTestAndSetString(
      file, kRecipientStatusSection, key,
      [](std::string_view state, bool found) { return found && !state.empty() && !IsRetrievedState(state); },
      "Delivrd");
  const IniReading status(file);
  if (!status.Exists()) return false;
  const std::string storedSender = status.Get(kMessageSection, "Sender");
  if (sender != nullptr) *sender = storedSender;
  if (marked != IniUpdateResult::kWritten) return false;

  const bool wanted = IsTrueSetting(status.Get(kMessageSection, "DeliveryNotification"));
  const std::string original = Cut(status.Get(kMessageSection, "OriginalMessageID"), kOriginalIdMax);
  const std::string logId = original.empty() ? reference : original;
  IncrementStatCounter(MMSRETRIEVED);
  const std::string clientText(client);
  WriteActivityLogEntry("MMSRETRIEVE", clientText.c_str(), storedSender.c_str(), key.c_str(),
                        logId.c_str(), "OK", size);
  MMSAccountingCallback("MMSRetrieve", storedSender, key, logId, size, "", "", headers, "");

  if (storedSender.empty() || !RelaySettings()->enableDeliveryNotification || !wanted) return true;
  DeliveryReport report;
  report.reportTo = storedSender;
  report.retrievedBy = key;
  report.subject = status.Get(kMessageSection, "Subject");
  report.originalMessageId = original;
  report.senderApplicId = Cut(status.Get(kMessageSection, "SenderApplicID"), kApplicIdMax);
  report.recipApplicId = Cut(status.Get(kMessageSection, "RecipApplicID"), kApplicIdMax);
  report.headers = headers;
  SendDeliveryReport(std::move(report));
  return true;
}

bool RecordWebMessageRetrieved(std::string_view path, std::string* recipient, std::string* sender,
                               std::string_view client) {
  if (recipient != nullptr) recipient->clear();
  if (sender != nullptr) sender->clear();
  const std::string file = WebMessageStatusIniPath(path);
  if (file.empty()) return false;
  const IniUpdateResult marked = IniTestAndSetString(
      file, kMessageSection, "Status",
      [](std::string_view state, bool found) { return found && !state.empty() && !EqualsNoCase(state, "Delivered"); },
      "Delivered");
  const IniReading status(file);
  if (!status.Exists()) return false;
  const std::string storedSender = status.Get(kMessageSection, "Sender");
  const std::string storedRecipient = status.Get(kMessageSection, "Recipient");
  if (sender != nullptr) *sender = storedSender;
  if (recipient != nullptr) *recipient = storedRecipient;
  if (marked != IniUpdateResult::kWritten) return false;

  const bool wanted = IsTrueSetting(status.Get(kMessageSection, "DeliveryNotification"));
  const std::string original = Cut(status.Get(kMessageSection, "OriginalMessageID"), kOriginalIdMax);
  const std::string logId = original.empty() ? Cut(WithoutExtension(RelativeStorePath(path)), kReferenceMax) : original;
  const std::string clientText(client);
  WriteActivityLogEntry("MMSRETRIEVE", clientText.c_str(), storedSender.c_str(), storedRecipient.c_str(),
                        logId.c_str(), "OK", 0);
  MMSAccountingCallback("MMSRetrieve", storedSender, storedRecipient, logId, 0, "", "", "", "");

  if (storedSender.empty() || !RelaySettings()->enableDeliveryNotification || !wanted) return true;
  DeliveryReport report;
  report.reportTo = storedSender;
  report.retrievedBy = storedRecipient;
  report.subject = status.Get(kMessageSection, "Subject");
  report.originalMessageId = original;
  report.senderApplicId = Cut(status.Get(kMessageSection, "SenderApplicID"), kApplicIdMax);
  SendDeliveryReport(std::move(report));
  return true;
}

int SendWebReplyMessage(std::string_view storePath, std::string_view recipient, std::string_view text) {
  const std::string file = MessageStatusIniPath(storePath);
  const std::string key = StatusRecipientKey(recipient);
  if (file.empty() || key.empty()) return 0;
  const IniReading status(file);
  bool isRecipient = false;
  status.Get(kRecipientStatusSection, key, "", &isRecipient);
  if (!status.Exists() || !isRecipient) return 0;
  const std::string sender = status.Get(kMessageSection, "Sender");
  if (sender.empty()) return 0;
  if (CheckMMSAccountQuota(sender, 1, true, nullptr) == 0) return 0;
  std::string refusal;
  if (MMSAccountingPreAuth("MMSEMail", key + "/TYPE=PLMN", sender, 1, static_cast<unsigned>(text.size()), "", "",
                           &refusal) == 0) {
    WriteDebugLogF("SendWebReplyMessage", "Reply refused: %s", refusal.c_str());
    return 0;
  }
  const bool email = sender.find('@') != std::string::npos;
  RelayMailFile mail;
  if (!mail.Create(email ? "ORLIXOUT" : "ORLIXIN")) return 0;
  if (!email) mail.Header("X-ORLIX-RCPT-TO", sender);
  WriteToHeader(mail, sender);
  WriteGeneratedMailHeaders(mail, key + "/TYPE=PLMN");
  mail.Header("Subject", "RE: " + status.Get(kMessageSection, "Subject"));
  mail.Text("\r\n");
  mail.Text(text);
  return mail.Publish() ? 1 : 0;
}

void RouteDeliveryReport(std::string_view messageId, std::string* recipient) {
  constexpr char kTag[] = "RouteDeliveryReport";
  if (messageId.empty() || BindSqlLibrary() == nullptr) return;
  const auto localIdGet = ModuleEntryAs<LocalIdGetFunction>(BoundModule::kVeldra, "sqlMMSLocalIDGet");
  if (localIdGet == nullptr) return;
  const std::string id(messageId);
  char senderBuffer[kMessageIdFieldSize] = {};
  char accountBuffer[kMessageIdFieldSize] = {};
  if (localIdGet(id.c_str(), senderBuffer, accountBuffer) == 0) return;
  const std::string sender = TerminatedText(senderBuffer, sizeof senderBuffer);
  const std::string account = TerminatedText(accountBuffer, sizeof accountBuffer);

  std::string reportRoute;
  if (!account.empty()) {
    WriteDebugLogF(kTag, "Message ID %s receipt originally came from %s via %s", id.c_str(), sender.c_str(),
                   account.c_str());
    reportRoute = account;
    const std::string ackRoute = ReadVaspSetting("VASPIN", account, "MM4AckRoute", 250);
    if (!ackRoute.empty()) reportRoute = ackRoute;
    WriteDebugLogF(kTag, "Message ID %s receipt should route via %s", id.c_str(), reportRoute.c_str());
    if (!IsSafeNameComponent(reportRoute) ||
        !PathExists(GetVASPConfigDirectory() + "VASPOUT/" + reportRoute + "/VASP.INI")) {
      reportRoute.clear();
    }
  }
  if (!sender.empty()) {
    std::string_view current = *recipient;
    while (!current.empty() && (current.front() == ' ' || current.front() == '\t')) current.remove_prefix(1);
    if (StartsWithNoCase(current, "TO:")) current.remove_prefix(3);
    while (!current.empty() && (current.front() == ' ' || current.front() == '\t')) current.remove_prefix(1);
    if (!EqualsNoCase(WithoutRouteSuffix(current), sender)) {
      WriteDebugLogF(kTag, "Message ID %s, receipt should go to %s", id.c_str(), sender.c_str());
      *recipient = sender;
    }
  }
  recipient->resize(FindNoCaseIn(*recipient, kTypeMark) == std::string::npos ? recipient->size()
                                                                              : FindNoCaseIn(*recipient, kTypeMark));
  if (!reportRoute.empty()) {
    *recipient += "/TYPE=VASP:" + reportRoute;
  } else if (recipient->find('@') == std::string::npos) {
    *recipient += "/TYPE=PLMN";
  }
}

namespace {

// The tracking index key of a route that carried a message (route names ignore case). The
// EAIF routes were the first to keep these keys; every route's messages keep them in that form.
std::string CarrierKey(std::string_view route, std::string_view messageId) {
  std::string key = "EAIF-CARRIER " + std::string(route);
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  key += " ";
  key += messageId;
  return key.substr(0, kIndexKeySize - 1);
}

}  // namespace

bool AddCarrierTracking(std::string_view route, std::string_view messageId) {
  if (route.empty() || messageId.empty()) return false;
  return AddMM7MessageIDTracking(CarrierKey(route, messageId), route);
}

bool IsReportFromCarrier(std::string_view provider, std::string_view messageId) {
  if (provider.empty() || messageId.empty()) return false;
  if (FindMM7MessageIDTracking(CarrierKey(provider, messageId), nullptr)) return true;
  const std::string ackRoute = ReadVaspSetting("VASPIN", provider, "MM4AckRoute", 250);
  if (!ackRoute.empty() && FindMM7MessageIDTracking(CarrierKey(ackRoute, messageId), nullptr)) return true;
  // A peer that reports under an account whose name is not its route's, and whose account
  // names no MM4AckRoute, has every report refused: the operator hears of it, once a minute.
  static RepeatLimit refusals;
  unsigned heldBack = 0;
  if (refusals.Allow(&heldBack)) {
    const std::string text = "Report of VASP:" + EscapeLineValue(provider) + " for message " +
                             EscapeLineValue(messageId) +
                             " refused: the message did not go out over a route of that name or of its account's "
                             "MM4AckRoute" + HeldBackNote(heldBack);
    ReportEventFrom(kRelayBanner, kEventWarning, text.c_str());
  }
  return false;
}
