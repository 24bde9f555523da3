// The keys of the gateway's message files, declared once: each key's name, where it is read,
// how the reader takes its value and whether outside input may set it by name. The reader's
// table, every writer (MessageFileText takes only a MessageKey) and the tests come from it.
//
// Subtle: a MessageKey is made at compile time from a declared name (its constructor is
// consteval and fails the build for any other name), so no writer adds an undeclared key by
// mistake. The only names written that this list does not hold are those an administrator
// lists in "ExtraHttpArgList", through MessageFileText::AddRequestKey; it refuses every
// declared key that outside input may not set, since the reader keeps a key's last line and
// a line from the request would replace the gateway's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "platform/pondrel/message_flags.h"

// The sections of the files.
enum class MessageSection : uint8_t {
  kSms,              // "[SMS]": a message to send; for a key, the message section of either kind
  kSmsIn,            // "[SMS-IN]": a received message or receipt
  kErrorDetail,      // "[ErrorDetail]": the retry state, after the message section
  kMmsNotification,  // "[MMSINQ]": an MMS notification waiting to be fetched
  kWapPush,          // "[WAPPUSH]": a push for the relay's push proxy gateway client (OUTPPGQ)
};

constexpr std::string_view MessageSectionName(MessageSection section) {
  switch (section) {
    case MessageSection::kSms: return "SMS";
    case MessageSection::kSmsIn: return "SMS-IN";
    case MessageSection::kErrorDetail: return "ErrorDetail";
    case MessageSection::kMmsNotification: return "MMSINQ";
    case MessageSection::kWapPush: return "WAPPUSH";
  }
  return "";
}

// How LoadSMSMessage takes a key's value.
enum class MessageKeyKind : uint8_t {
  kText,        // copied into its field, cut to the field's width
  kData,        // as kText, then "\r" and "\n" restored to CR and LF
  kRoute,       // "localuser:<name>" names a local user, anything else is the route
  kConnection,  // the connection's name; the record's route name is derived from it
  kHexByte,     // hexadecimal, the low byte kept
  kYesNo,       // a true setting sets the field to 1, or adds the key's flag bits
  kNumber,      // signed decimal
  kTimestamp,   // "YYYYMMDDhhmmss", local time
  kNotRead,     // for people and other programs; LoadSMSMessage skips it
};

struct MessageKeyDeclaration {
  std::string_view name;  // as written, before its "="; the reader ignores case
  MessageSection section;
  MessageKeyKind kind;
  // True only for a client's own free text that the gateway copies as given, so a request
  // naming the key (through "ExtraHttpArgList") changes nothing the gateway decided.
  bool outsideMaySet;
  uint32_t flagBits;  // kYesNo keys of the record's Flags
};

// The value form of "SMSCRoute=" that routes a message to a local user.
constexpr std::string_view kLocalUserRoutePrefix = "localuser:";

inline constexpr MessageKeyDeclaration kMessageKeys[] = {
    // The message section, "[SMS]" or "[SMS-IN]".
    {"PhoneNumber", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"Sender", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"Data", MessageSection::kSms, MessageKeyKind::kData, false, 0},
    {"UDH", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"pid", MessageSection::kSms, MessageKeyKind::kHexByte, false, 0},
    {"dcs", MessageSection::kSms, MessageKeyKind::kHexByte, false, 0},
    {"Binary", MessageSection::kSms, MessageKeyKind::kYesNo, false, 0},
    {"SubmittedBy", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"SubmitUser", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"ServiceType", MessageSection::kSms, MessageKeyKind::kText, true, 0},
    {"RouteToLocalUser", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"SMSCRoute", MessageSection::kSms, MessageKeyKind::kRoute, false, 0},
    {"SMPPOptions", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"SCTS", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"ModemName", MessageSection::kSms, MessageKeyKind::kConnection, false, 0},
    {"ReceivedSMSC", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"Validity", MessageSection::kSms, MessageKeyKind::kText, true, 0},
    {"BillingInfo", MessageSection::kSms, MessageKeyKind::kText, true, 0},
    {"AcctInfo", MessageSection::kSms, MessageKeyKind::kText, true, 0},
    {"UserData", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"ReceiptMessageId", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"DuplicateMessageFor2Way", MessageSection::kSms, MessageKeyKind::kYesNo, false, 0},
    {"RecombineFlag", MessageSection::kSms, MessageKeyKind::kYesNo, false, 0},
    {"ReplyRequested", MessageSection::kSms, MessageKeyKind::kYesNo, false,
     kSmsFlagReplyRequested},
    {"ReceiptRequested", MessageSection::kSms, MessageKeyKind::kYesNo, false,
     kSmsFlagReceiptRequested},
    {"ReceiptDelivered", MessageSection::kSms, MessageKeyKind::kYesNo, false,
     kSmsFlagIsReceipt | kSmsFlagReceiptDelivered},
    {"ReceiptIntransit", MessageSection::kSms, MessageKeyKind::kYesNo, false,
     kSmsFlagIsReceipt | kSmsFlagReceiptIntransit},
    {"ReceiptFailed", MessageSection::kSms, MessageKeyKind::kYesNo, false,
     kSmsFlagIsReceipt | kSmsFlagReceiptFailed},
    {"NonDelReceiptRequested", MessageSection::kSms, MessageKeyKind::kYesNo, false,
     kSmsFlagNonDelReceiptRequested},
    {"AttachFile1", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"AttachFile2", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"AttachFile3", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"AttachFile4", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"AttachFile5", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"AttachFile6", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"AttachFile7", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"AttachFile8", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"AttachFile9", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    {"AttachFile10", MessageSection::kSms, MessageKeyKind::kText, false, 0},
    // The retry section.
    {"RetryCount", MessageSection::kErrorDetail, MessageKeyKind::kNumber, false, 0},
    {"LastRetryTime", MessageSection::kErrorDetail, MessageKeyKind::kTimestamp, false, 0},
    {"FirstAttemptTime", MessageSection::kErrorDetail, MessageKeyKind::kTimestamp, false, 0},
    {"LastErrorInfo", MessageSection::kErrorDetail, MessageKeyKind::kNotRead, false, 0},
    // The MMS notification queue ("ModemName=" as above names the receiving connection).
    {"To", MessageSection::kMmsNotification, MessageKeyKind::kNotRead, false, 0},
    {"Notification", MessageSection::kMmsNotification, MessageKeyKind::kNotRead, false, 0},
    {"ContentLocation", MessageSection::kMmsNotification, MessageKeyKind::kNotRead, false, 0},
    // The push proxy queue ("PhoneNumber=" and "Data=" as above; Data= holds the push body).
    {"ContentType", MessageSection::kWapPush, MessageKeyKind::kNotRead, false, 0},
    {"XWapApplicationId", MessageSection::kWapPush, MessageKeyKind::kNotRead, false, 0},
};

// The declaration of a key as the reader would take the name (ASCII case ignored); null for
// a name that is not declared.
constexpr const MessageKeyDeclaration* FindMessageKey(std::string_view name) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  for (const MessageKeyDeclaration& key : kMessageKeys) {
    if (key.name.size() != name.size()) continue;
    size_t i = 0;
    while (i < name.size() && lower(key.name[i]) == lower(name[i])) ++i;
    if (i == name.size()) return &key;
  }
  return nullptr;
}

// Never defined: reached while a MessageKey is made, it fails the build.
void UndeclaredMessageKey();

// A declared key. Made only at compile time, from a name of kMessageKeys as written there.
class MessageKey {
 public:
  consteval explicit MessageKey(std::string_view name) : index_(IndexOf(name)) {}

  constexpr const MessageKeyDeclaration& Declaration() const { return kMessageKeys[index_]; }
  constexpr std::string_view Name() const { return Declaration().name; }
  constexpr bool operator==(const MessageKey&) const = default;

 private:
  static consteval size_t IndexOf(std::string_view name) {
    for (size_t i = 0; i < std::size(kMessageKeys); ++i) {
      if (kMessageKeys[i].name == name) return i;
    }
    UndeclaredMessageKey();
    return 0;
  }

  size_t index_;
};

inline constexpr MessageKey kKeyPhoneNumber{"PhoneNumber"};
inline constexpr MessageKey kKeySender{"Sender"};
inline constexpr MessageKey kKeyData{"Data"};
inline constexpr MessageKey kKeyUdh{"UDH"};
inline constexpr MessageKey kKeyPid{"pid"};
inline constexpr MessageKey kKeyDcs{"dcs"};
inline constexpr MessageKey kKeyBinary{"Binary"};
inline constexpr MessageKey kKeySubmittedBy{"SubmittedBy"};
inline constexpr MessageKey kKeySubmitUser{"SubmitUser"};
inline constexpr MessageKey kKeyServiceType{"ServiceType"};
inline constexpr MessageKey kKeyRouteToLocalUser{"RouteToLocalUser"};
inline constexpr MessageKey kKeySmscRoute{"SMSCRoute"};
inline constexpr MessageKey kKeySmppOptions{"SMPPOptions"};
inline constexpr MessageKey kKeyScts{"SCTS"};
inline constexpr MessageKey kKeyModemName{"ModemName"};
inline constexpr MessageKey kKeyReceivedSmsc{"ReceivedSMSC"};
inline constexpr MessageKey kKeyValidity{"Validity"};
inline constexpr MessageKey kKeyBillingInfo{"BillingInfo"};
inline constexpr MessageKey kKeyAcctInfo{"AcctInfo"};
inline constexpr MessageKey kKeyUserData{"UserData"};
inline constexpr MessageKey kKeyReceiptMessageId{"ReceiptMessageId"};
inline constexpr MessageKey kKeyDuplicateMessageFor2Way{"DuplicateMessageFor2Way"};
inline constexpr MessageKey kKeyRecombineFlag{"RecombineFlag"};
inline constexpr MessageKey kKeyReplyRequested{"ReplyRequested"};
inline constexpr MessageKey kKeyReceiptRequested{"ReceiptRequested"};
inline constexpr MessageKey kKeyReceiptDelivered{"ReceiptDelivered"};
inline constexpr MessageKey kKeyReceiptIntransit{"ReceiptIntransit"};
inline constexpr MessageKey kKeyReceiptFailed{"ReceiptFailed"};
inline constexpr MessageKey kKeyNonDelReceiptRequested{"NonDelReceiptRequested"};
inline constexpr MessageKey kKeyAttachFile[] = {
    MessageKey{"AttachFile1"}, MessageKey{"AttachFile2"}, MessageKey{"AttachFile3"},
    MessageKey{"AttachFile4"}, MessageKey{"AttachFile5"}, MessageKey{"AttachFile6"},
    MessageKey{"AttachFile7"}, MessageKey{"AttachFile8"}, MessageKey{"AttachFile9"},
    MessageKey{"AttachFile10"},
};
inline constexpr MessageKey kKeyRetryCount{"RetryCount"};
inline constexpr MessageKey kKeyLastRetryTime{"LastRetryTime"};
inline constexpr MessageKey kKeyFirstAttemptTime{"FirstAttemptTime"};
inline constexpr MessageKey kKeyLastErrorInfo{"LastErrorInfo"};
inline constexpr MessageKey kKeyMmsTo{"To"};
inline constexpr MessageKey kKeyMmsNotification{"Notification"};
inline constexpr MessageKey kKeyMmsContentLocation{"ContentLocation"};
inline constexpr MessageKey kKeyPushContentType{"ContentType"};
inline constexpr MessageKey kKeyPushApplicationId{"XWapApplicationId"};
