// The VASP queue hand-off: queue entry pairs of PDU and routing block.
#include "relay/delivery/handoff/vasp_handoff.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/files/file_helpers.h"
#include "foundation/files/unique_files.h"
#include "foundation/mime/mms_tokens.h"
#include "foundation/mime/wsp_readers.h"
#include "foundation/mime/wsp_writers.h"
#include "foundation/mms/mms_body_parts.h"
#include "foundation/text/phone_numbers.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/handoff_bookkeeping.h"
#include "relay/delivery/accounting/relay_quotas.h"
#include "relay/foundation/relay_getters.h"
#include "relay/foundation/relay_settings.h"

namespace {

constexpr char kVaspHandoffTag[] = "DeliverMMSMessage-VASP";
constexpr size_t kHeaderRoom = 2048;      // header block of the queued PDU
constexpr size_t kRecipientMax = 511;     // a recipient copied for this path
constexpr size_t kRecipLineMax = 1023;    // a "Recip" entry
constexpr size_t kMaxHeaderListed = 100;  // To/Cc listed only for lists this short

using Bytes = std::vector<unsigned char>;

bool VaspHandoffStartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// A text value of the PDU: control bytes become blanks, so no zero ends it early.
std::string CleanText(std::string_view text) {
  std::string out(text);
  ReplaceControlCharacters(&out);
  return out;
}

// The sender (or submitter) without route suffix, "/TYPE=PLMN" added to numbers.
std::string RoutedSender(const MmsDeliveryCall& call) {
  std::string party(SenderOrSubmitter(call));
  MmsRecipientEntry split = SplitRecipientEntry(party);
  std::string out = CleanText(split.address);
  if (!out.empty() && IsPhoneNumberAddress(out)) out += "/TYPE=PLMN";
  return out;
}

// The message ID the queue entry carries (without the read-report case).
std::string QueuedMessageId(const MmsDeliveryCall& call) {
  if (!call.messageId.empty()) return CleanText(call.messageId);
  std::string id = CleanText(call.storeName);
  const std::string host = GetMMSHostName();
  if (id.find('@') == std::string::npos && !host.empty()) {
    id += '@';
    id += CleanText(host);
  }
  return id;
}

// A whole header field of the submitted PDU (code octet first), empty when absent.
Bytes PduField(const MmsDeliveryCall& call, unsigned char code) {
  Bytes field(kHeaderRoom);
  size_t length = 0;
  if (!FindWSPHeaderField(call.pdu.data(), call.pdu.size(), code, field.data(), length, field.size())) return {};
  field.resize(length);
  return field;
}

class HeaderBlock {
 public:
  void Octets(std::initializer_list<unsigned char> octets) { Append(Bytes(octets)); }
  void Text(unsigned char code, std::string_view text) {
    Bytes field{code};
    if (!text.empty() && static_cast<unsigned char>(text[0]) >= 0x80) field.push_back(0x7F);
    field.insert(field.end(), text.begin(), text.end());
    field.push_back(0);
    Append(field);
  }
  // From: value-length, address-present token, text.
  void From(std::string_view text) {
    Bytes value{0x80};
    value.insert(value.end(), text.begin(), text.end());
    value.push_back(0);
    unsigned char length[8];
    uint32_t position = 0;
    if (value.size() <= 30) {
      length[position++] = static_cast<unsigned char>(value.size());
    } else {
      length[position++] = 0x1F;
      WSPEncodeUintvar(static_cast<uint32_t>(value.size()), length, position);
    }
    Bytes field{0x89};
    field.insert(field.end(), length, length + position);
    field.insert(field.end(), value.begin(), value.end());
    Append(field);
  }
  void Date(const Bytes& copied) {
    if (copied.size() > 2) {
      Append(copied);
      return;
    }
    unsigned char value[8];
    uint32_t position = 0;
    WSPEncodeLongInteger(static_cast<uint32_t>(time(nullptr)), value, position);
    Bytes field{0x85};
    field.insert(field.end(), value, value + position);
    Append(field);
  }
  void Copy(const Bytes& field) {
    if (!field.empty()) Append(field);
  }
  const Bytes& Data() const { return data_; }

 private:
  // A field that no longer fits the block is left out whole.
  void Append(const Bytes& field) {
    if (data_.size() + field.size() > kHeaderRoom) return;
    data_.insert(data_.end(), field.begin(), field.end());
  }
  Bytes data_;
};

// An address listed in the PDU's To or Cc: routes of pushed pages read as phones, a VASP
// route is dropped from e-mail addresses and reads as a phone otherwise.
std::string HeaderAddress(const MmsRecipientEntry& entry) {
  std::string address = CleanText(entry.address);
  if (!entry.hasRoute) return address;
  if (VaspHandoffStartsNoCase(entry.route, "WAPP") || VaspHandoffStartsNoCase(entry.route, "SMSP")) return address + "/TYPE=PLMN";
  if (VaspHandoffStartsNoCase(entry.route, "VASP")) {
    return address.find('@') != std::string::npos ? address : address + "/TYPE=PLMN";
  }
  return address + "/TYPE=" + CleanText(entry.route);
}

void AddRecipientHeaders(const MmsDeliveryCall& call, HeaderBlock* block, bool logEach) {
  for (const std::string& line : call.recipients) {
    MmsRecipientEntry entry = SplitRecipientEntry(line);
    if (logEach) WriteDebugLogF(kVaspHandoffTag, "%s", EscapeLineValue(line).c_str());
    if (entry.prefix == "TO" || entry.prefix == "D-TO") {
      block->Text(0x97, HeaderAddress(entry));
    } else if (entry.prefix == "CC" || entry.prefix == "D-CC") {
      block->Text(0x82, HeaderAddress(entry));
    }
  }
}

const char* StatusName(unsigned char value) {
  for (const MmsToken& token : kMmsStatuses) {
    if (token.token == value) return token.name;
  }
  return "Unknown";
}

// The header block of the queued PDU and, for delivery reports, the "MMSStatus=" text.
Bytes BuildQueuedHeaders(const MmsDeliveryCall& call, std::string* statusText) {
  HeaderBlock block;
  const std::string from = RoutedSender(call);
  switch (call.kind) {
    case MmsDeliveryKind::kDeliveryReport: {
      block.Octets({0x8C, 0x86, 0x8D, 0x90});
      block.Text(0x8B, QueuedMessageId(call));
      block.Text(0x97, from);
      block.Date(PduField(call, 0x85));
      Bytes status = PduField(call, 0x95);
      if (status.size() == 2) {
        block.Copy(status);
        *statusText = std::string("MMSStatus=") + StatusName(status[1]);
      } else {
        block.Octets({0x95, 0x81});
        *statusText = "MMSStatus=Retrieved";
      }
      break;
    }
    case MmsDeliveryKind::kReadReport: {
      block.Octets({0x8C, 0x88, 0x8D, 0x92});
      Bytes id = PduField(call, 0x8B);
      if (id.size() > 2) block.Copy(id);
      block.From(from);
      AddRecipientHeaders(call, &block, false);
      block.Date(PduField(call, 0x85));
      Bytes readStatus = PduField(call, 0x9B);
      if (readStatus.size() >= 2) {
        block.Copy(readStatus);
      } else {
        block.Octets({0x9B, 0x80});
      }
      break;
    }
    case MmsDeliveryKind::kMessage: {
      char transaction[16];
      snprintf(transaction, sizeof transaction, "%08X", call.messageNumber);
      block.Octets({0x8C, 0x80});
      block.Text(0x98, transaction);
      const bool applic = !PduField(call, 0xB7).empty() || !PduField(call, 0xB8).empty() ||
                          !PduField(call, 0xB9).empty();
      block.Octets({0x8D, static_cast<unsigned char>(applic ? 0x93 : 0x90)});
      block.Text(0x8B, QueuedMessageId(call));
      block.Date(PduField(call, 0x85));
      block.From(from);
      if (call.recipients.size() <= kMaxHeaderListed) AddRecipientHeaders(call, &block, true);
      Bytes subject = PduField(call, 0x96);
      if (subject.size() > 2) block.Copy(subject);
      static constexpr unsigned char kCopied[] = {0x8A, 0x88, 0x87, 0x8F, 0x94, 0x86, 0x90, 0xA2, 0xA3,
                                                  0xA4, 0x9C, 0x9D, 0x9F, 0x9E, 0xB7, 0xB8, 0xB9, 0xBA,
                                                  0xBB, 0xBC};
      const bool readReports = RelaySettings()->enableReadReceipt;
      for (unsigned char code : kCopied) {
        if (code == 0x90 && !readReports) continue;
        block.Copy(PduField(call, code));
      }
      Bytes contentType = PduField(call, 0x84);
      if (contentType.size() >= 2) {
        block.Copy(contentType);
      } else {
        block.Octets({0x84, 0xA3});
      }
      break;
    }
  }
  return block.Data();
}

bool WriteAll(int fd, const unsigned char* data, size_t length) {
  return WriteFully(fd, reinterpret_cast<const char*>(data), length);
}

// One queue entry pair, both files pending publication until Publish.
struct QueuePair {
  SharedFile mms;
  SharedFile ini;
  std::string mmsName;

  bool Create() {
    const std::string folder = GetVASPQueueBulkDirectory();
    char name[kQuillonPathSize] = "";
    if (!CreateUniqueTempFile(name, folder.c_str(), "MMS", &mms)) {
      WriteDebugLogF(kVaspHandoffTag, "Unable to create a VASP queue file in %s", EscapeLineValue(folder).c_str());
      return false;
    }
    mmsName = name;
    const std::string iniName = mmsName.substr(0, mmsName.size() - 4) + ".INI";
    if (CreateAlwaysFile(iniName, &ini) != FileStatus::kOk) {
      WriteDebugLogF(kVaspHandoffTag, "Unable to create the VASP queue file %s", EscapeLineValue(iniName).c_str());
      mms.Abandon();
      return false;
    }
    return true;
  }
  // The routing block is published before the PDU: the queue workers look for the .MMS, so
  // an entry they find always has its recipients (a .MMS alone counts as a leftover).
  bool Publish(const std::string& block) {
    std::string text = block + "\r\n";
    if (!WriteAll(ini.Fd(), reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
      mms.Abandon();
      ini.Abandon();
      return false;
    }
    const std::string iniPath = ini.Path();
    if (ini.Close() != FileStatus::kOk) {
      mms.Abandon();
      return false;
    }
    if (mms.Close() != FileStatus::kOk) {
      ::unlink(iniPath.c_str());
      return false;
    }
    return true;
  }
};

std::string RoutingHead(const MmsDeliveryCall& call) {
  std::string head = "[Routing]\r\n";
  std::string id = QueuedMessageId(call);
  if (call.messageId.empty() && call.kind == MmsDeliveryKind::kReadReport) {
    Bytes field = PduField(call, 0x8B);
    if (field.size() > 2) {
      const char* text = reinterpret_cast<const char*>(field.data() + 1);
      id = CleanText(std::string_view(text, strnlen(text, field.size() - 1)));
    }
  }
  head += "MessageID=" + id + "\r\n";
  const std::string sender = RoutedSender(call);
  if (!sender.empty()) head += "SenderAddress=" + sender + "\r\n";
  head += "\r\n[Recipients]\r\n";
  return head;
}

const char* AccountingEvent(MmsDeliveryKind kind) {
  switch (kind) {
    case MmsDeliveryKind::kDeliveryReport: return "MMSDeliveryReport";
    case MmsDeliveryKind::kReadReport: return "MMSReadReport";
    case MmsDeliveryKind::kMessage: break;
  }
  return "MMSSend";
}

const char* ActivityEvent(MmsDeliveryKind kind) {
  switch (kind) {
    case MmsDeliveryKind::kDeliveryReport: return "MMSIN-DeliveryReport";
    case MmsDeliveryKind::kReadReport: return "MMSIN-ReadReport";
    case MmsDeliveryKind::kMessage: break;
  }
  return "MMSIN";
}

}  // namespace

bool HandOffToVaspQueue(const MmsDeliveryCall& call) {
  std::string statusText;
  const Bytes headers = BuildQueuedHeaders(call, &statusText);
  const size_t bodyOffset = call.kind == MmsDeliveryKind::kMessage
                                ? FindMMSBodyOffset(call.pdu.data(), call.pdu.size())
                                : call.pdu.size();

  QueuePair pair;
  if (!pair.Create()) return false;
  Bytes whole(headers);
  whole.insert(whole.end(), call.pdu.begin() + static_cast<long>(bodyOffset), call.pdu.end());
  if (!WriteAll(pair.mms.Fd(), whole.data(), whole.size())) {
    WriteDebugLogF(kVaspHandoffTag, "Unable to write %s", EscapeLineValue(pair.mmsName).c_str());
    pair.mms.Abandon();
    pair.ini.Abandon();
    return false;
  }

  const std::string head = RoutingHead(call);
  std::string block = head;
  const unsigned limit = RelaySettings()->maxRecipsPerMms;
  unsigned inPair = 0;
  bool ok = true;
  for (const std::string& line : call.recipients) {
    MmsRecipientEntry entry = SplitRecipientEntry(line);
    if (entry.prefix == "D-TO" || entry.prefix == "D-CC") continue;
    if (!entry.hasRoute || !VaspHandoffStartsNoCase(entry.route, "VASP")) continue;
    const std::string vaspName = VaspHandoffStartsNoCase(entry.route, "VASP:") ? entry.route.substr(5) : std::string();
    std::string recip = CleanText(entry.address) + "/TYPE=" + CleanText(entry.route);
    if (recip.size() > kRecipientMax) recip.resize(kRecipientMax);
    if (recip.size() > kRecipLineMax) recip.resize(kRecipLineMax);

    ++inPair;
    block += "Recip" + std::to_string(inPair) + "=" + recip + "\r\n";
    SetEventForInterface("VASPOut", vaspName.c_str());
    WriteDebugLogF(kVaspHandoffTag, "%s", EscapeLineValue(entry.address).c_str());

    HandOffRecord record;
    record.event = ActivityEvent(call.kind);
    record.address = entry.address;
    record.detail = entry.route;
    record.accountingEvent = AccountingEvent(call.kind);
    record.vaspName = vaspName;
    record.accountingExtra = statusText;
    record.smsUserEvent = "SendMMS";
    RecordHandOff(call, record);

    if (limit != 0 && inPair >= limit) {
      QueuePair next;
      if (!next.Create()) continue;  // the current pair keeps taking recipients
      bool copied = lseek(pair.mms.Fd(), 0, SEEK_SET) == 0 && RelayCopyFileContents(pair.mms.Fd(), next.mms.Fd());
      if (!copied) {
        next.mms.Abandon();
        next.ini.Abandon();
        continue;
      }
      ok = pair.Publish(block) && ok;
      pair = std::move(next);
      block = head;
      inPair = 0;
    }
  }
  WriteDebugLog(kVaspHandoffTag, "Closing Queued Message Files");
  ok = pair.Publish(block) && ok;
  WriteDebugLog(kVaspHandoffTag, ok ? "Complete" : "Unable to publish a VASP queue entry");
  return ok;
}

bool RelayCopyFileContents(int sourceFd, int targetFd) { return CopyFileContents(sourceFd, targetFd); }

void ReplaceControlCharacters(std::string* text) {
  for (char& c : *text) {
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
}
