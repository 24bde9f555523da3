// The e-mail copy of a multimedia message for the outbound mail worker.
//
// Subtle: every value that comes from the message (addresses, subject, part names) has its
// control bytes turned into blanks before it reaches a header, so no sender can add a header
// line of their own; the whole mail is built before its file is published.
#include "relay/delivery/handoff/email_copy.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/charset/charset.h"
#include "foundation/charset/charset_to_utf8.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/content_types.h"
#include "foundation/mime/header_words.h"
#include "foundation/mime/mime.h"
#include "foundation/mime/relay_mail_file.h"
#include "foundation/mime/transfer_encoding.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mms/mms_body_parts.h"
#include "foundation/text/date_text.h"
#include "platform/orlixdll/orlix_users.h"
#include "relay/content/media_tools.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/relay_user_store.h"
#include "relay/delivery/accounting/handoff_bookkeeping.h"
#include "relay/delivery/handoff/vasp_handoff.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"
#include "relay/delivery/shared/translated_text.h"
#include "relay/email/mail_queue.h"

namespace {

constexpr char kTag[] = "DeliverMMSMessage";
constexpr char kPartTag[] = "ThreadProcessConnection";
constexpr size_t kAddressMax = 249;
constexpr size_t kCidPairsMax = 10000;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}
bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string Clean(std::string_view text) {
  std::string out(text);
  ReplaceControlCharacters(&out);
  return out;
}

std::string MailDomain(bool withDefault) {
  std::string domain = GetDomainName();
  if (domain.empty()) {
    char host[250] = {};
    ORLIXIniGetProfileString("ORLIX", "HostName", withDefault ? "sarvosms" : "", host, sizeof host);
    domain = host;
  }
  return Clean(domain);
}

// The mail's From address: the sender's, a relay user's alias, or the system user.
std::string FromAddress(const MmsDeliveryCall& call) {
  std::string from(SenderOrSubmitter(call));
  if (from.find('@') == std::string::npos) {
    from = SplitRecipientEntry(from).address;
    bool aliased = false;
    if (!call.submitter.empty()) {
      unsigned char record[kOrlixUserRecordSize] = {};
      if (ORLIXFindUserRecord(call.submitter.c_str(), record) != 0) {
        const char* alias = reinterpret_cast<const char*>(record + kOrlixAliasOffset);
        std::string value(alias, strnlen(alias, kOrlixAliasSize));
        if (!value.empty()) {
          from = value;
          aliased = true;
        }
      }
    }
    if (!aliased && RelaySettings()->removePlusFromEMail && !from.empty() && from[0] == '+') from.erase(0, 1);
    if (from.empty()) from = "system-user";
    from += "@" + MailDomain(true);
  }
  from = Clean(from);
  if (from.size() > kAddressMax) from.resize(kAddressMax);
  return from;
}

// A whole header field of the PDU without its code octet; empty when absent.
std::string FieldValue(const MmsDeliveryCall& call, unsigned char code) {
  std::vector<unsigned char> field(4096);
  size_t length = 0;
  if (!FindWSPHeaderField(call.pdu.data(), call.pdu.size(), code, field.data(), length, field.size())) return {};
  if (length < 1) return {};
  return std::string(reinterpret_cast<const char*>(field.data()) + 1, length - 1);
}

// A text-string value: an optional quote octet, the text up to its zero octet.
std::string TextOf(std::string_view value) {
  if (!value.empty() && static_cast<unsigned char>(value[0]) == 0x7F) value.remove_prefix(1);
  if (!value.empty() && value[0] == '"') value.remove_prefix(1);
  size_t zero = value.find('\0');
  return std::string(value.substr(0, zero));
}

// An Encoded-string-value: the charset's name (empty without) and the text.
std::pair<std::string, std::string> EncodedString(std::string_view value) {
  if (value.empty()) return {};
  const auto* start = reinterpret_cast<const unsigned char*>(value.data());
  const unsigned char* end = start + value.size();
  if (*start > 0x1F) return {"", TextOf(value)};
  const unsigned char* cursor = start;
  const unsigned char* valueEnd = WSPValueLengthEnd(cursor, end);
  if (cursor >= valueEnd) return {};
  uint32_t mib = WSPDecodeInteger(cursor, valueEnd);
  char name[kWSPNameSize];
  GetCharsetName(mib, name, sizeof name);
  std::string text = cursor < valueEnd
                         ? TextOf(std::string_view(reinterpret_cast<const char*>(cursor),
                                                   static_cast<size_t>(valueEnd - cursor)))
                         : std::string();
  return {name, text};
}

std::string SubjectLine(const MmsDeliveryCall& call) {
  std::string field = FieldValue(call, 0x96);
  std::string subject;
  if (field.size() > 1) {
    auto [charset, text] = EncodedString(field);
    bool plain = charset.empty() || charset == "unknown";
    if (!plain && EqualsNoCase(charset, "utf-8")) {
      plain = true;
      for (unsigned char c : text) plain = plain && c < 0x80;
    }
    if (plain) {
      subject = Clean(text);
    } else {
      subject = "=?" + Clean(charset) + "?Q?" + EncodedWordQText(text) + "?=";
    }
    while (!subject.empty() && subject.back() == ' ') subject.pop_back();
  }
  if (subject.empty()) subject = Clean(GetTranslatedTextMultimediaMessage());
  return "Subject: " + subject + "\r\n";
}

const char* TokenName(const std::string& value, std::initializer_list<const char*> names) {
  if (value.empty()) return "Unknown";
  unsigned index = static_cast<unsigned char>(value[0]);
  if (index < 0x80 || index - 0x80 >= names.size()) return "Unknown";
  return names.begin()[index - 0x80];
}

// The mail's Content-Type value and whether the message is multipart.
std::string ContentTypeLine(const MmsDeliveryCall& call, bool* multipart) {
  const std::string field = FieldValue(call, 0x84);
  std::string media;
  std::string params;
  if (!field.empty()) {
    const auto* start = reinterpret_cast<const unsigned char*>(field.data());
    const unsigned char* end = start + field.size();
    const unsigned char* cursor = start;
    const unsigned char* valueEnd = end;
    if (*cursor <= 0x1F) valueEnd = WSPValueLengthEnd(cursor, end);
    if (cursor < valueEnd) {
      if (*cursor >= 0x80) {
        media = ContentTypeFromWSPCode(*cursor & 0x7F);
        ++cursor;
      } else if (*cursor <= 0x1E && valueEnd != end) {
        media = ContentTypeFromWSPCode(WSPDecodeInteger(cursor, valueEnd));
      } else {
        const unsigned char* next = SkipWSPFieldValue(cursor, valueEnd);
        media = TextOf(std::string_view(reinterpret_cast<const char*>(cursor), static_cast<size_t>(next - cursor)));
        cursor = next;
      }
    }
    // Parameters of the value-length form; the type, start and unknown coded ones are dropped.
    while (valueEnd != end && cursor < valueEnd) {
      if (*cursor >= 0x80) {
        const unsigned code = *cursor++ & 0x7F;
        if (cursor >= valueEnd) break;
        const unsigned char* next = SkipWSPFieldValue(cursor, valueEnd);
        const std::string_view raw(reinterpret_cast<const char*>(cursor), static_cast<size_t>(next - cursor));
        switch (code) {
          case 0x01: {
            uint32_t mib = WSPDecodeInteger(cursor, valueEnd);
            char name[kWSPNameSize];
            GetCharsetName(mib, name, sizeof name);
            params += std::string("; charset=") + name;
            break;
          }
          case 0x05: case 0x17: params += "; name=" + Clean(TextOf(raw)); break;
          case 0x06: case 0x18: params += "; filename=" + Clean(TextOf(raw)); break;
          case 0x0B: case 0x1A: params += "; start-info=" + Clean(TextOf(raw)); break;
          case 0x0C: case 0x1B: params += "; comment=" + Clean(TextOf(raw)); break;
          default: break;
        }
        cursor = next;
      } else {
        const unsigned char* nameEnd = SkipWSPFieldValue(cursor, valueEnd);
        std::string name = TextOf(std::string_view(reinterpret_cast<const char*>(cursor),
                                                   static_cast<size_t>(nameEnd - cursor)));
        cursor = nameEnd;
        if (cursor >= valueEnd) break;
        const unsigned char* next = SkipWSPFieldValue(cursor, valueEnd);
        std::string value = *cursor < 0x80 && *cursor > 0x1F
                                ? TextOf(std::string_view(reinterpret_cast<const char*>(cursor),
                                                          static_cast<size_t>(next - cursor)))
                                : std::string();
        cursor = next;
        if (!name.empty()) params += "; " + Clean(name) + "=" + Clean(value);
      }
    }
  }
  if (media.empty()) media = "application/vnd.wap.multipart.mixed";
  *multipart = false;
  if (StartsNoCase(media, "application/vnd.wap.multipart.")) {
    media = "multipart/" + media.substr(30);
    *multipart = true;
  } else if (StartsNoCase(media, "multipart/")) {
    *multipart = true;
  }
  if (EqualsNoCase(media, "multipart/related")) media = "multipart/mixed";
  return Clean(media) + params;
}

std::string Base64Lines(std::string_view data) {
  const std::string encoded = Base64EncodeBuffer(data);
  std::string out;
  for (size_t at = 0; at < encoded.size(); at += 80) out += encoded.substr(at, 80) + "\r\n";
  return out;
}

// A part's file name: no folders, no quotes.
std::string BareName(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '"') continue;
    if (c == '/' || c == '\\') {
      out.clear();
      continue;
    }
    out += c;
  }
  return Clean(out);
}

std::string PartName(const MmsBodyPart& part) {
  std::string name = BareName(part.name);
  if (!name.empty()) return name;
  const std::string extension = ExtensionFromContentType(part.contentType);
  std::string id;
  for (char c : part.contentId) {
    if (isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') id += c;
  }
  if (!id.empty()) {
    if (id.find('.') == std::string::npos) id += extension;
    return id;
  }
  return "unk" + std::to_string(part.number) + extension;
}

// AMR audio as WAV through the AMR converter; empty when it could not be made.
std::string AmrToWav(std::string_view amr) {
  char temp[kQuillonPathSize];
  GetPrivateDataDirectory(temp);
  const std::string folder = std::string(temp) + "TEMP/";
  CreateDirectoryPath(folder);
  char base[16];
  snprintf(base, sizeof base, "%08X", GetNextRandomId());
  const std::string amrPath = folder + base + ".amr";
  const std::string wavPath = folder + base + ".wav";
  std::string wav;
  UniqueFd input(open(amrPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (input.Valid() && WriteFully(input.Get(), amr.data(), amr.size())) {
    input.Reset();
    ConvertAMRtoWAV(amrPath, wavPath);
    UniqueFd output(open(wavPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (output.Valid() && !ReadWholeFileContents(output.Get(), &wav)) wav.clear();
  }
  unlink(amrPath.c_str());
  unlink(wavPath.c_str());
  return wav;
}

struct Mail {
  std::string boundary;
  std::string body;
  std::vector<std::pair<std::string, std::string>> cids;  // "cid:" id, name
  std::string signature;
};

void WriteEncoded(Mail* mail, std::string_view data, bool forceBase64) {
  TransferEncoding encoding = forceBase64 ? TransferEncoding::kBase64 : ChooseTransferEncoding(data, false, true);
  if (encoding == TransferEncoding::kQuotedPrintable) {
    mail->body += "Content-Transfer-Encoding: quoted-printable\r\n\r\n" + QuotedPrintableEncodeWrapped(data);
  } else if (encoding == TransferEncoding::kBase64) {
    mail->body += "Content-Transfer-Encoding: base64\r\n\r\n" + Base64Lines(data);
    return;
  } else {
    mail->body += "\r\n";
    mail->body += data;
  }
  mail->body += "\r\n";
}

std::string RewriteCids(std::string smil, const std::vector<std::pair<std::string, std::string>>& cids) {
  for (const auto& [cid, name] : cids) {
    size_t at = 0;
    while ((at = smil.find(cid, at)) != std::string::npos) {
      const size_t after = at + cid.size();
      if (after < smil.size() && (isalnum(static_cast<unsigned char>(smil[after])) || smil[after] == '.')) {
        at = after;
        continue;
      }
      smil.replace(at, cid.size(), name);
      at += name.size();
    }
  }
  return smil;
}

std::string AmrToWavInSmil(std::string smil) {
  size_t at = 0;
  while ((at = smil.find("src=", at)) != std::string::npos) {
    size_t end = smil.find_first_of(" >", at + 4);
    if (end == std::string::npos) end = smil.size();
    for (size_t dot = smil.find(".amr", at); dot != std::string::npos && dot < end; dot = smil.find(".amr", dot + 4)) {
      smil.replace(dot, 4, ".wav");
    }
    at = end;
  }
  return smil;
}

void WriteParts(const MmsDeliveryCall& call, Mail* mail) {
  const RelayOptionsPtr options = RelaySettings();
  const bool keepSmil = options->emailKeepSmil;
  const bool convertAmr = options->convertEMailWavAmr;
  std::vector<MmsBodyPart> parts = ReadMMSBodyParts(call.pdu.data(), call.pdu.size());
  mail->body += " This is the preamble of a MIME multipart message.\r\n\r\n";

  // Names and "cid:" pairs first, so a kept SMIL part can name the parts it shows.
  std::vector<std::string> names;
  for (const MmsBodyPart& part : parts) {
    std::string name = PartName(part);
    WriteDebugLogF(kPartTag, "body part #%u name = %s", part.number, EscapeLineValue(name).c_str());
    WriteDebugLogF(kPartTag, "body part #%u Content-Type = %s", part.number, EscapeLineValue(part.contentType).c_str());
    std::string id;
    for (char c : part.contentId) {
      if (c != '"' && c != '<' && c != '>') id += c;
    }
    if (!id.empty() && id != name && mail->cids.size() < kCidPairsMax) {
      mail->cids.emplace_back("cid:" + id, name);
      WriteDebugLogF(kPartTag, "cid:%s=%s", EscapeLineValue(id).c_str(), EscapeLineValue(name).c_str());
    }
    names.push_back(name);
  }

  bool first = true;
  for (size_t i = 0; i < parts.size(); ++i) {
    const MmsBodyPart& part = parts[i];
    const bool isSmil = EqualsNoCase(part.contentType, "application/smil");
    if (isSmil && !keepSmil) continue;
    const bool isText = EqualsNoCase(part.contentType, "text/plain");
    if (first && !isText) {
      mail->body += "--" + mail->boundary + "\r\nContent-Type: text/plain\r\n\r\n \r\n";
      if (!mail->signature.empty()) mail->body += mail->signature + "\r\n";
      mail->body += "\r\n";
    }
    std::string data(reinterpret_cast<const char*>(part.data), part.dataLength);
    std::string type = Clean(part.contentType);
    std::string name = names[i];
    std::string charset = Clean(part.charset);
    if (EqualsNoCase(charset, "iso-10646-ucs-2")) {
      data = UTF16BytesToUTF8(std::string_view(reinterpret_cast<const char*>(part.data), part.dataLength), false);
      charset = "utf-8";
    }
    bool forceBase64 = false;
    if (convertAmr && (EqualsNoCase(type, "audio/amr") || EqualsNoCase(type, "audio/x-amr"))) {
      std::string wav = AmrToWav(data);
      if (!wav.empty()) {
        data = std::move(wav);
        type = "audio/wav";
        size_t dot = name.rfind('.');
        name = (dot == std::string::npos ? name : name.substr(0, dot)) + ".wav";
      }
      forceBase64 = true;
    }
    if (isSmil) {
      data = RewriteCids(std::move(data), mail->cids);
      if (convertAmr) data = AmrToWavInSmil(std::move(data));
    }
    const std::string charsetParam = charset.empty() ? "" : "; charset=\"" + charset + "\"";
    mail->body += "--" + mail->boundary + "\r\n";
    const bool firstText = first && isText;
    if (firstText) {
      mail->body += "Content-Type: " + type + charsetParam + "\r\n";
    } else {
      mail->body += "Content-Type: " + type + "; name=\"" + name + "\"" + charsetParam + "\r\n";
    }
    if (keepSmil || !isText || forceBase64) {
      mail->body += "Content-disposition: attachment; filename=\"" + name + "\"\r\n";
    } else {
      mail->body += "Content-disposition: inline\r\n";
    }
    mail->body += "Content-location: " + name + "\r\n";
    if (!part.contentId.empty()) mail->body += "Content-ID: " + Clean(part.contentId) + "\r\n";
    if (firstText && !mail->signature.empty()) data += "\r\n" + mail->signature;
    WriteEncoded(mail, data, forceBase64);
    first = false;
  }
  mail->body += "--" + mail->boundary + "--\r\n";
}

// Envelope, To and Cc lines, and the bookkeeping of each mail recipient.
std::string AddressLines(const MmsDeliveryCall& call) {
  std::string envelope;
  std::vector<std::string> to;
  std::vector<std::string> cc;
  const std::string domain = MailDomain(false);
  const RelayOptionsPtr options = RelaySettings();
  char fileName[16];
  snprintf(fileName, sizeof fileName, "%08X.RFC", call.messageNumber);
  for (const std::string& line : call.recipients) {
    MmsRecipientEntry entry = SplitRecipientEntry(line);
    if (entry.address.empty()) continue;
    std::string listed = Clean(entry.address);
    if (entry.hasRoute) {
      if (options->removePlusFromEMail && !listed.empty() && listed[0] == '+') listed.erase(0, 1);
      if (!domain.empty() && listed.find('@') == std::string::npos) listed += "@" + domain;
    }
    if (entry.prefix.empty() || entry.prefix == "TO" || entry.prefix == "D-TO") to.push_back(listed);
    if (entry.prefix == "CC" || entry.prefix == "D-CC") cc.push_back(listed);
    if (entry.hasRoute || entry.prefix == "D-TO" || entry.prefix == "D-CC") continue;

    envelope += std::string(kEnvSmtpRcptTo) + " " + Clean(entry.address) + "\r\n";
    HandOffRecord record;
    record.address = entry.address;
    record.detail = fileName;
    record.accountingEvent = "MMSSend";
    record.skipQuota = options->noChargeMmsToEMail;
    if (!call.fromEmail && !call.submitter.empty() && !StartsNoCase(call.submitter, "localsystem-")) {
      WriteDebugLogF(kTag, "%s sending to %s", EscapeLineValue(call.submitter).c_str(),
                     EscapeLineValue(entry.address).c_str());
    }
    RecordHandOff(call, record);
  }
  std::string lines = envelope;
  auto list = [&lines](const char* header, const std::vector<std::string>& addresses) {
    for (size_t i = 0; i < addresses.size(); ++i) {
      lines += i == 0 ? std::string(header) + ": " : std::string(",\r\n ");
      lines += addresses[i];
    }
    if (!addresses.empty()) lines += "\r\n";
  };
  list("To", to);
  list("Cc", cc);
  return lines;
}

}  // namespace

bool WriteEmailCopy(const MmsDeliveryCall& call) {
  if (call.kind != MmsDeliveryKind::kMessage) return true;
  char fileName[16];
  snprintf(fileName, sizeof fileName, "%08X.RFC", call.messageNumber);
  RelayMailFile file;
  if (!file.CreateNamed(fileName)) {
    WriteDebugLogF(kTag, "Unable to create the mail file %s", fileName);
    return false;
  }
  WriteDebugLogF(kTag, "%s", EscapeLineValue(file.Path()).c_str());
  const RelayOptionsPtr options = RelaySettings();

  const std::string from = FromAddress(call);
  std::string head = "From: " + from + "\r\n";
  head += AddressLines(call);
  head += "X-Mms-Message-Type: m-retrieve-conf\r\nMIME-Version: 1.0\r\nX-Mms-Mms-Version: 1.0\r\n";
  std::string messageId = call.messageId;
  if (messageId.empty()) {
    char host[250] = {};
    ORLIXIniGetProfileString("ORLIX", "HostName", "X", host, sizeof host);
    messageId = call.storeName + "@" + host;
  }
  head += "Message-ID: <" + Clean(messageId) + ">\r\n";
  if (!call.inReplyTo.empty()) {
    head += "In-Reply-To: " + Clean(call.inReplyTo) + "\r\n";
    head += "References: ";
    if (!call.references.empty()) head += Clean(call.references) + "\r\n ";
    head += Clean(call.inReplyTo) + "\r\n";
  }
  head += "Date: " + FormatRFC822Date() + "\r\n";
  head += SubjectLine(call);

  const std::string messageClass = FieldValue(call, 0x8A);
  if (!messageClass.empty()) {
    head += std::string("X-Mms-Message-Class: ") +
            TokenName(messageClass, {"Personal", "Advertisement", "Informational", "Auto"}) + "\r\n";
  }
  const std::string priority = FieldValue(call, 0x8F);
  if (!priority.empty()) head += std::string("X-Mms-Priority: ") + TokenName(priority, {"Low", "Normal", "High"}) + "\r\n";
  const std::string deliveryReport = FieldValue(call, 0x86);
  if (!deliveryReport.empty()) {
    head += std::string("X-Mms-Delivery-Report: ") + TokenName(deliveryReport, {"Yes", "No"}) + "\r\n";
  }
  if (options->enableReadReceipt) {
    const std::string readReport = FieldValue(call, 0x90);
    if (!readReport.empty()) head += std::string("X-Mms-Read-Reply: ") + TokenName(readReport, {"Yes", "No"}) + "\r\n";
    const bool readWanted = !readReport.empty() && static_cast<unsigned char>(readReport[0]) == 0x80;
    const bool deliveryWanted = !deliveryReport.empty() && static_cast<unsigned char>(deliveryReport[0]) == 0x80;
    if (readWanted) head += "Return-Receipt-To: " + from + "\r\n";
    if (readWanted || deliveryWanted) head += "Disposition-Notification-To: " + from + "\r\n";
  }
  if (!options->smtpExtraHeader.empty()) head += UnescapeLineBreaks(options->smtpExtraHeader) + "\r\n";

  bool multipart = false;
  std::string contentType = ContentTypeLine(call, &multipart);
  Mail mail;
  char boundary[48];
  snprintf(boundary, sizeof boundary, "--mime-boundary-mms-message-%08X", call.messageNumber);
  mail.boundary = boundary;
  mail.signature = UnescapeLineBreaks(options->mmsEmailSignature);
  if (multipart) contentType += "; boundary=\"" + mail.boundary + "\"";
  head += "Content-Type: " + contentType + "\r\n\r\n";
  file.Text(head);

  if (multipart) {
    WriteParts(call, &mail);
  } else {
    const size_t offset = FindMMSBodyOffset(call.pdu.data(), call.pdu.size());
    mail.body.assign(reinterpret_cast<const char*>(call.pdu.data()) + offset, call.pdu.size() - offset);
  }
  file.Text(mail.body);
  if (!file.Publish()) {
    WriteDebugLogF(kTag, "Unable to write the mail file %s", fileName);
    return false;
  }
  return true;
}
