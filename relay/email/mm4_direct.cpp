// Direct MM4 submission, the hand-off to the delivery stage and the MM4 acknowledgement file.
#include "relay/email/mm4_direct.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/spool_directories.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/settings/relay/mail/relay_inbound_mail_settings.h"
#include "foundation/settings/relay/relay_routing_settings.h"
#include "foundation/settings/relay/relay_settings_table.h"
#include "foundation/text/date_text.h"
#include "foundation/text/text_helpers.h"
#include "platform/clock/clock.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon_internal.h"
#include "relay/content/mime_multipart.h"
#include "relay/delivery/deliver_mms.h"
#include "relay/delivery/routing/outbound_routing.h"
#include "relay/email/mail_queue.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/mm7/mm7_pdu.h"

namespace {

constexpr char kMm4DirectTag[] = "ThreadRouteSMTPIn";

bool IsReport(InboundMessageKind kind) {
  return kind == InboundMessageKind::kDeliveryReport || kind == InboundMessageKind::kReadReport;
}

void AppendText(std::string* pdu, unsigned char code, std::string_view text) {
  pdu->push_back(static_cast<char>(code));
  pdu->append(text);
  pdu->push_back('\0');
}

void AppendUintvar(std::string* pdu, uint32_t value) {
  unsigned char buffer[8];
  uint32_t position = 0;
  WSPEncodeUintvar(value, buffer, position);
  pdu->append(reinterpret_cast<const char*>(buffer), position);
}

void AppendFrom(std::string* pdu, std::string_view sender) {
  pdu->push_back(static_cast<char>(0x89));
  const std::string address = MM7PlmnAddress(sender);
  if (address.empty()) {
    pdu->push_back(0x01);
    pdu->push_back(static_cast<char>(0x81));
    return;
  }
  const size_t length = address.size() + 2;
  if (length <= 30) {
    pdu->push_back(static_cast<char>(length));
  } else {
    pdu->push_back(0x1F);
    AppendUintvar(pdu, static_cast<uint32_t>(length));
  }
  pdu->push_back(static_cast<char>(0x80));
  pdu->append(address);
  pdu->push_back('\0');
}

// The recipient's route suffix, from "/TYPE=" to its end.
std::string_view TypeSuffix(std::string_view entry) {
  for (size_t i = 0; i + 6 <= entry.size(); ++i) {
    if (EqualsNoCase(entry.substr(i, 6), "/TYPE=")) return entry.substr(i);
  }
  return {};
}

std::string VaspName(std::string_view account) {
  return StartsWithNoCase(account, "VASP:") ? std::string(account.substr(5)) : std::string();
}

// Where an acknowledgement goes and what it says about its sender.
struct AckRoute {
  std::string server;
  std::string userName;
  std::string password;
  std::string version = "5.3.0";
  std::string originatorSystem;
};

AckRoute ReadAckRoute(const InboundMail& mail) {
  AckRoute route;
  const std::string vasp = mail.info.VaspAccountName();
  const std::string name = vasp.empty() ? std::string() : ReadVaspSetting("VASPIN", vasp, "MM4AckRoute", 250);
  if (!name.empty()) {
    route.server = ReadVaspSetting("VASPOUT", name, "Server", 250);
    route.userName = ReadVaspSetting("VASPOUT", name, "UserName", 100);
    route.password = ReadVaspSetting("VASPOUT", name, "Password", 100);
    const std::string version = ReadVaspSetting("VASPOUT", name, "MM7Version", 250);
    if (!version.empty()) route.version = version;
    route.originatorSystem = ReadVaspSetting("VASPOUT", name, "MMSOriginatorSystem", 250);
  }
  if (route.server.empty() && RelaySettings()->mm4AckToSourceIp) route.server = mail.info.clientAddress;
  return route;
}

std::string AckRecipient(const InboundMessageInfo& info) {
  std::string recipient;
  if (!(IsReport(info.kind) && !info.senderHeader.empty())) recipient = info.originatorSystem;
  if (recipient.empty()) recipient = info.senderHeader;
  if (recipient.empty()) recipient = info.envelopeSender;
  return recipient;
}

std::string AckMessageType(std::string_view kind) {
  if (kind.size() >= 8 && StartsWithNoCase(kind, "MM4_") && EqualsNoCase(kind.substr(kind.size() - 4), ".REQ")) {
    std::string type(kind);
    type.back() = 'S';
    return type;
  }
  return "MM4_forward.RES";
}

std::string IdLine(const char* name, std::string_view raw, std::string_view unquoted) {
  if (raw.empty()) return {};
  if (RelaySettings()->forceMm4QuotedMessageId) return std::string(name) + ": \"" + std::string(unquoted) + "\"\r\n";
  return std::string(name) + ": " + std::string(raw) + "\r\n";
}

}  // namespace

std::string NewInboundStorePath(uint32_t* transaction) {
  LocalTime now;
  GetLocalTime(&now);
  *transaction = GetNextRandomId();
  char path[64];
  snprintf(path, sizeof path, "%04u%02u%02u/%02u/%08X", now.year, now.month, now.day, now.hour, *transaction);
  char data[kQuillonPathSize] = {};
  if (GetORLIXDataDirectory(data)) {
    const std::string folder = std::string(data) + std::string(path, 11) + "/";
    CreateDirectoryPath(folder);
  }
  return path;
}

std::string BuildDirectMM4Pdu(const InboundMail& mail, uint32_t transaction) {
  const InboundMessageInfo& info = mail.info;
  std::string pdu;
  pdu.reserve(mail.data.size() + mail.data.size() / 2 + 1024);
  pdu.push_back(static_cast<char>(0x8C));
  pdu.push_back(static_cast<char>(info.kind == InboundMessageKind::kDeliveryReport ? 0x86
                                  : info.kind == InboundMessageKind::kReadReport   ? 0x87
                                                                                   : 0x80));
  char number[16];
  snprintf(number, sizeof number, "%08X", transaction);
  AppendText(&pdu, 0x98, number);

  // The MIME parser keeps textual "X-" headers as part headers: the relay's envelope lines
  // (accounts, client addresses) are not for phones.
  std::string applicId = info.applicId;
  std::string replyApplicId = info.replyApplicId;
  const MimeEntity body = ParseMIMEMultipart(StripEnvelopeLines(mail.data), replyApplicId, applicId);
  pdu.push_back(static_cast<char>(0x8D));
  const bool applicFields = !applicId.empty() || !replyApplicId.empty() || !info.auxApplicInfo.empty();
  pdu.push_back(static_cast<char>(applicFields ? 0x93 : info.readReportWanted ? 0x92 : 0x90));
  AppendText(&pdu, 0x8B, info.mmsMessageId);

  const time_t now = CurrentPosixTime();
  if (now > 0) {
    unsigned char buffer[8];
    uint32_t position = 0;
    WSPEncodeLongInteger(static_cast<uint32_t>(now), buffer, position);
    pdu.push_back(static_cast<char>(0x85));
    pdu.append(reinterpret_cast<const char*>(buffer), position);
  }
  AppendFrom(&pdu, info.sender);

  const std::vector<std::string>& recipients = mail.recipients.delivery;
  if (recipients.size() <= kMaxMM7HeaderRecipients) {
    for (const std::string& entry : recipients) {
      const bool to = StartsWithNoCase(entry, "TO: ");
      if (!to && !StartsWithNoCase(entry, "CC: ")) continue;
      std::string_view address = std::string_view(entry).substr(to ? 4 : 4);
      while (!address.empty() && address.front() == ' ') address.remove_prefix(1);
      AppendText(&pdu, to ? 0x97 : 0x82, address);
    }
  }
  if (!info.subject.empty()) {
    const std::vector<unsigned char> subject = WSPEncodeHeaderText(info.subject);
    pdu.push_back(static_cast<char>(0x96));
    pdu.append(reinterpret_cast<const char*>(subject.data()), subject.size());
  }
  if (const unsigned char token = MM7MessageClassToken(info.messageClass); token != 0) {
    pdu.push_back(static_cast<char>(0x8A));
    pdu.push_back(static_cast<char>(token));
  }
  if (const unsigned char token = MM7PriorityToken(info.priority); token != 0) {
    pdu.push_back(static_cast<char>(0x8F));
    pdu.push_back(static_cast<char>(token));
  }
  if (info.deliveryReportWanted) {
    pdu.push_back(static_cast<char>(0x86));
    pdu.push_back(static_cast<char>(0x80));
  }
  if (info.readReportWanted && RelaySettings()->enableReadReceipt) {
    pdu.push_back(static_cast<char>(0x90));
    pdu.push_back(static_cast<char>(0x80));
  }
  if (info.kind == InboundMessageKind::kDeliveryReport) {
    pdu.push_back(static_cast<char>(0x95));
    pdu.push_back(static_cast<char>(MM7StatusToken(info.status)));
  }
  if (info.kind == InboundMessageKind::kReadReport) {
    pdu.push_back(static_cast<char>(0x9B));
    pdu.push_back(static_cast<char>(MM7ReadStatusToken(info.readStatus)));
  }
  if (!applicId.empty()) AppendText(&pdu, 0xB7, applicId);
  if (!replyApplicId.empty()) AppendText(&pdu, 0xB8, replyApplicId);
  if (!info.auxApplicInfo.empty()) AppendText(&pdu, 0xB9, info.auxApplicInfo);
  pdu.push_back(static_cast<char>(0x84));
  AppendMimeEntityAsMmsBody(body, &pdu);
  return pdu;
}

bool CheckCircularRouting(std::string_view account, const std::vector<std::string>& recipients, size_t count) {
  if (ReadGatewaySetting(kDisableCircularRoutingCheckSetting).Yes()) return false;
  const std::string vasp = VaspName(account);
  if (vasp.empty()) return false;
  const std::string route = ReadVaspSetting("VASPIN", vasp, "MM4AckRoute", 250);
  if (route.empty()) return false;
  const std::string target = "/TYPE=VASP:" + route;
  for (size_t i = 0; i < count && i < recipients.size(); ++i) {
    if (EqualsNoCase(TypeSuffix(recipients[i]), target)) return true;
  }
  return false;
}

void HandOffInboundMms(InboundMail* mail, std::string_view pdu, std::string_view storePath, uint32_t transaction,
                       std::string_view account, std::string_view senderOverride) {
  InboundMessageInfo& info = mail->info;
  std::vector<std::string>& list = mail->recipients.delivery;
  const std::string vaspAccount = info.FromVaspAccount() ? info.account : std::string();
  NormalizeRecipientList(vaspAccount, &list, info.sender, senderOverride, 0);
  if (CheckCircularRouting(vaspAccount, list, list.size())) {
    WriteDebugLog(kMm4DirectTag, "Message rejected for circular routing");
    mail->failed = true;
    mail->circular = true;
    return;
  }
  const bool notAuthenticated = info.account.empty();
  const std::string override(senderOverride);
  const int result = DeliverMMSMessage(&list, list.size(), account, info.sender, "", info.clientAddress, info.sender,
                                       transaction, storePath, info.mmsMessageId, 0, notAuthenticated,
                                       reinterpret_cast<const unsigned char*>(pdu.data()), pdu.size(), nullptr,
                                       nullptr, override.empty() ? nullptr : override.c_str(), nullptr, nullptr);
  if (result == 0) {
    mail->failed = true;
    WriteDebugLog(kMm4DirectTag, "DeliverMMSMessage error");
  }
}

void SubmitDirectMM4(InboundMail* mail) {
  uint32_t transaction = 0;
  const std::string storePath = NewInboundStorePath(&transaction);
  const std::string pdu = BuildDirectMM4Pdu(*mail, transaction);
  HandOffInboundMms(mail, pdu, storePath, transaction, mail->info.account, mail->info.senderOverride);
  if (!mail->info.ackWanted || mail->circular || mail->failed) return;
  const bool failTest = ReadGatewaySetting(kMm4AckFailTestSetting).Yes();
  WriteMM4Acknowledgement(*mail, failTest ? Mm4AckStatus::kError : Mm4AckStatus::kOk);
}

std::string WriteMM4Acknowledgement(const InboundMail& mail, Mm4AckStatus status) {
  const InboundMessageInfo& info = mail.info;
  if (!info.ackWanted) return {};
  const std::string recipient = AckRecipient(info);
  if (recipient.empty()) return {};
  const AckRoute route = ReadAckRoute(mail);
  if (route.server.empty()) return {};
  std::string sender = route.originatorSystem;
  if (sender.empty()) {
    std::string systemUser = ReadGatewaySetting(kSystemUserSetting, 1).text;
    if (systemUser.empty()) systemUser = "system-user";
    sender = systemUser + "@" + GetDomainName();
  }
  const std::string host = GetMMSHostName();
  // Every value from outside is one line: control bytes cannot start a header of their own.
  auto clean = [](std::string_view value) { return RemoveControlBytes(value); };
  std::string text = std::string(kEnvMm4RouteInfo) + " " + clean(host) + "," + clean(route.server);
  if (!route.userName.empty()) text += "," + clean(route.userName) + "," + clean(route.password);
  text += "\r\n";
  text += "X-Mms-3GPP-MMS-Version: " + clean(route.version) + "\r\n";
  text += "X-Mms-Message-Type: " + clean(AckMessageType(info.messageType)) + "\r\n";
  text += "Date: " + FormatRFC822Date() + "\r\n";
  text += recipient.find('@') != std::string::npos ? "To: " + clean(recipient) + "\r\n"
                                                   : "To: system-user@" + clean(recipient) + "\r\n";
  text += "Sender: " + clean(sender) + "\r\n";
  text += "From: " + clean(sender) + "\r\n";
  text += IdLine("X-Mms-Message-ID", clean(info.mmsMessageIdRaw), clean(info.mmsMessageId));
  text += IdLine("X-Mms-Transaction-ID", clean(info.transactionIdRaw), clean(info.transactionId));
  if (status == Mm4AckStatus::kOk) {
    text += "X-Mms-Request-Status-Code: Ok\r\n";
  } else {
    text += "X-Mms-Request-Status-Code: Error-unspecified\r\n";
    text += mail.circular ? "X-Mms-Status-Text: Recipient is not local, circular routing\r\n"
                          : "X-Mms-Status-Text: Unknown error occurred processing message\r\n";
  }
  text += "Subject: MM4 Acknowledgement\r\n";
  char messageId[32];
  snprintf(messageId, sizeof messageId, "%08X", GetNextRandomId());
  text += "Message-ID: <" + std::string(messageId) + "@" + clean(host) + ">\r\n";
  text += "\r\n";

  // The route's password stands in the file: the writer makes ORLIXACK files 0600.
  std::string path;
  if (!WriteMailQueueFile(kMailAckFolder, text, &path, 0600)) return {};
  return path;
}
