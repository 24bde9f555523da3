// One poll of a modem's message memories: choosing them, listing their messages in PDU or
// text mode, handing each on and deleting it from the modem once it was stored.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/settings/routes/connection_names.h"
#include "foundation/text/text_helpers.h"
#include "gateway/smsc/modem/modem_receive.h"
#include "gateway/smsc/modem/modem_settings.h"
#include "platform/clock/clock.h"
#include "platform/modem/codec/pdu_fields.h"

namespace {

constexpr char kModemStorageTag[] = "ModemReceiveMessages";
constexpr unsigned kCommandSeconds = 30;
constexpr unsigned kMemorySeconds = 20;
constexpr size_t kPollReplySize = 65536;
constexpr size_t kLongestMemory = 9;
constexpr size_t kMostMemories = 10;
constexpr size_t kLongestTextSender = 512;
constexpr size_t kLongestListedText = 1023;
constexpr int kMostUnsupportedLines = 20;

// Counted over every connection for the program's life.
std::atomic<int> g_unsupportedLines{0};

void LogUnsupported() {
  if (g_unsupportedLines.fetch_add(1) < kMostUnsupportedLines)
    WriteDebugLog(kModemStorageTag, "Modem does not support polling for received messages");
}

bool Has(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

class Poll {
 public:
  Poll(const ModemPort& port, const ModemSession& session, const ModemPoll& poll)
      : port_(port), session_(session), poll_(poll), source_(ConnectionSettingsSource(session.connectionName)) {
    debug_ = ReadGatewaySetting(kDebugModemPollSetting).Yes();
  }

  bool Run();

 private:
  // Sends the command with a CR and reads the reply into reply_; false when it could not be sent.
  bool Command(const std::string& command, unsigned seconds) {
    reply_.clear();
    if (debug_) WriteDebugLogF(kModemStorageTag, "OUT: %s", EscapeLineValue(MaskModemPin(command)).c_str());
    if (!SendModemCommand(port_, command + "\r")) return false;
    ModemRead read;
    read.timeoutSeconds = seconds;
    read.receiveActivity = poll_.lastReceived;
    ReceiveModemReply(port_, &reply_, kPollReplySize, read, session_);
    if (debug_) WriteDebugLogF(kModemStorageTag, "IN: %s", EscapeLineValue(MaskModemPin(reply_)).c_str());
    return true;
  }

  void RunConfiguredCommands(const SettingDecl& row) {
    for (unsigned n = 1;; ++n) {
      const std::string command = ReadSetting(row, source_, n).text;
      if (command.empty()) return;
      const std::string key = SettingKey(row, n);
      if (!Command(command, kCommandSeconds)) {
        WriteDebugLogF(kModemStorageTag, "Error sending command: %s", key.c_str());
      } else if (reply_.empty()) {
        WriteDebugLogF(kModemStorageTag, "Error waiting for response to command: %s", key.c_str());
      } else {
        WriteDebugLog(kModemStorageTag, EscapeLineValue(MaskModemPin(reply_)).c_str());
      }
    }
  }

  void ChooseMemories(bool firstListRule);
  // False when the poll must end at once as successful (the modem cannot say).
  bool AskOccupancy();
  void PollMemory(const std::string& memory);
  void ListPdu(const std::string& memory, unsigned pass);
  void ListText(const std::string& memory, unsigned pass);
  // Deletes one entry handed on; a failure ends the poll after the current listing.
  void Delete(unsigned index);
  void KeptLine(unsigned index, const std::string& memory) {
    WriteDebugLogF(kModemStorageTag, "Message index %u kept in message storage %s: inbound file not written", index,
                   memory.c_str());
  }

  const ModemPort& port_;
  const ModemSession& session_;
  const ModemPoll& poll_;
  SettingsSource source_;
  bool debug_ = false;
  bool direct_ = false;
  bool oldLogic_ = true;
  std::string named_;  // the "ReceiveTo" memory
  std::vector<std::string> memories_;
  std::string selected_;
  std::string reply_;
  bool failed_ = false;
};

void Poll::ChooseMemories(bool firstListRule) {
  memories_.clear();
  if (firstListRule) {
    const ModemMemories& m = poll_.offered;
    if (m.sr) memories_.push_back("SR");
    if (m.sm) memories_.push_back("SM");
    if (m.me) memories_.push_back("ME");
    if (m.mt && !m.me && !m.sr) memories_.push_back("MT");
    if (!m.sm && !m.me && !m.mt) memories_.insert(memories_.end(), {"SM", "ME"});
  }
  if (!named_.empty() && std::find(memories_.begin(), memories_.end(), named_) == memories_.end())
    memories_.push_back(named_);
}

bool Poll::AskOccupancy() {
  if (!Command("AT+CPMS?", kMemorySeconds) || !Has(reply_, "OK")) {
    failed_ = true;
    return true;
  }
  const size_t at = reply_.find("+CPMS:");
  if (at == std::string::npos) return true;
  const std::string line = reply_.substr(at + 6, reply_.find_first_of("\r\n", at) - at - 6);
  if (std::none_of(line.begin(), line.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
    LogUnsupported();
    return false;
  }
  // Groups of memory name, used and total.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t comma = line.find(',', start);
    std::string field = line.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    field.erase(std::remove_if(field.begin(), field.end(), [](char c) { return c == '"' || c == ' '; }), field.end());
    fields.push_back(field);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  for (size_t g = 0; g + 1 < fields.size() && g / 3 < 3; g += 3) {
    const std::string name = fields[g].substr(0, kLongestMemory);
    const bool used = std::atoi(fields[g + 1].c_str()) > 0;
    if (g == 0) selected_ = name;
    const auto found = std::find(memories_.begin(), memories_.end(), name);
    if (used && found == memories_.end() && memories_.size() < kMostMemories) memories_.push_back(name);
    if (!used && found != memories_.end()) memories_.erase(found);
  }
  return true;
}

void Poll::Delete(unsigned index) {
  const bool sent = Command("AT+CMGD=" + std::to_string(index), kCommandSeconds);
  if (!sent || Has(reply_, "ERROR")) {
    WriteDebugLogF(kModemStorageTag, "Error deleting message index %u: %s", index, EscapeLineValue(reply_).c_str());
    failed_ = true;
  }
}

void Poll::ListPdu(const std::string& memory, unsigned pass) {
  Command("AT+CMGL=" + std::to_string(pass), kCommandSeconds);
  const std::string listing = reply_;
  if (!Has(listing, "+CMGL:") && !Has(listing, "OK") && Has(listing, "ERROR") && !Has(listing, "321")) {
    WriteDebugLogF(kModemStorageTag, "Error listing messages in %s: %s", memory.c_str(), EscapeLineValue(listing).c_str());
    if (!direct_) failed_ = true;
    return;
  }
  for (size_t at = listing.find("+CMGL:"); at != std::string::npos; at = listing.find("+CMGL:", at + 6)) {
    const unsigned index = static_cast<unsigned>(std::atoi(listing.c_str() + at + 6));
    const size_t lineEnd = listing.find_first_of("\r\n", at);
    if (lineEnd == std::string::npos) break;
    size_t next = listing.find_first_not_of("\r\n", lineEnd);
    if (next == std::string::npos || !modem::IsHexDigit(listing[next])) continue;
    const size_t end = std::min(listing.find_first_of("\r\n", next), listing.size());
    WriteDebugLogF(kModemStorageTag, "Decoding received message index %u from message storage %s", index, memory.c_str());
    bool notStored = false;
    ModemDecodeReceivedPDU(port_, session_.connectionName, session_.ownNumber, listing.substr(next, end - next),
                           poll_.lastReceived, &notStored);
    if (notStored) {
      KeptLine(index, memory);
      continue;
    }
    Delete(index);
  }
}

void Poll::ListText(const std::string& memory, unsigned pass) {
  const std::string command = pass == 0 ? "AT+CMGL=\"REC UNREAD\"" : "AT+CMGL=\"REC READ\"";
  Command(command, kCommandSeconds);
  auto answered = [this] { return Has(reply_, "+CMGL:") || Has(reply_, "OK"); };
  if (!answered() && Has(reply_, "ERROR") && !Has(reply_, "321") && !direct_) {
    if (pass != 0) {
      failed_ = true;
      return;
    }
    Command("AT+CMGL=\"UREAD\"", kCommandSeconds);
    if (!answered()) {
      failed_ = true;
      return;
    }
  }
  const std::string listing = reply_;
  static constexpr const char* kEnds[] = {"\rOK", "\nOK", "\r+CMGL:", "\n+CMGL:", "\rERROR", "\nERROR"};
  for (size_t at = listing.find("+CMGL:"); at != std::string::npos; at = listing.find("+CMGL:", at + 6)) {
    const unsigned index = static_cast<unsigned>(std::atoi(listing.c_str() + at + 6));
    const size_t lineEnd = listing.find_first_of("\r\n", at);
    if (lineEnd == std::string::npos) break;
    // The sender is the third field of the header.
    const std::string header = listing.substr(at + 6, lineEnd - at - 6);
    size_t field = 0;
    for (int commas = 0; commas < 2 && field != std::string::npos; ++commas) {
      field = header.find(',', field);
      if (field != std::string::npos) ++field;
    }
    std::string sender;
    if (field != std::string::npos) {
      for (size_t i = field; i < header.size() && header[i] != ',' && sender.size() < kLongestTextSender; ++i)
        if (header[i] != '"') sender += header[i];
    }
    const size_t textStart = listing.find_first_not_of("\r\n", lineEnd);
    size_t textEnd = listing.size();
    for (const char* end : kEnds) textEnd = std::min(textEnd, listing.find(end, textStart == std::string::npos ? lineEnd : textStart));
    std::string text = textStart == std::string::npos || textStart > textEnd ? "" : listing.substr(textStart, textEnd - textStart);
    if (text.size() > kLongestListedText) text.resize(kLongestListedText);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.pop_back();
    WriteDebugLogF(kModemStorageTag, "Message = %s", EscapeLineValue(text).c_str());
    ModemInbound message;
    message.sender = sender;
    message.recipient = session_.ownNumber;
    message.data = text;
    if (poll_.lastReceived != nullptr) *poll_.lastReceived = static_cast<int64_t>(GetSystemTimeAsFileTime());
    if (HandModemMessageOn(session_.connectionName, message) == ModemTakeIn::kNotStored) {
      KeptLine(index, memory);
      continue;
    }
    Delete(index);
  }
}

void Poll::PollMemory(const std::string& memory) {
  if (memory != selected_) {
    if (!Command("AT+CPMS=\"" + memory + "\"", kMemorySeconds) || !Has(reply_, "OK")) {
      WriteDebugLogF(kModemStorageTag, "AT+CPMS=\"%s\": %s", memory.c_str(), EscapeLineValue(reply_).c_str());
      selected_.clear();
      return;
    }
    selected_ = memory;
    if (!oldLogic_) {
      const size_t at = reply_.find("+CPMS:");
      if (at != std::string::npos) {
        const size_t value = reply_.find_first_not_of(' ', at + 6);
        if (value != std::string::npos && reply_.compare(value, 2, "0,") == 0) return;  // nothing stored
      }
    }
  }
  const bool processRead = ReadSetting(kProcessReadMessagesSetting, source_).Yes();
  for (unsigned pass = 0; pass < (processRead ? 2u : 1u) && !failed_; ++pass) {
    if (poll_.textMode) {
      ListText(memory, pass);
    } else {
      ListPdu(memory, pass);
    }
  }
}

bool Poll::Run() {
  RunConfiguredCommands(kCommandPrePollSetting);
  const std::string receiveTo = ReadSetting(kReceiveToSetting, source_).text;
  oldLogic_ = ReadSetting(kOldPollingLogicSetting, source_).Yes();
  direct_ = EqualsNoCase(receiveTo, "Direct");
  named_ = direct_ ? "" : receiveTo.substr(0, kLongestMemory);
  ChooseMemories(poll_.pollNumber == 0 || (named_.empty() && !direct_) || oldLogic_);
  if (poll_.pollNumber > 0 && !oldLogic_ && !AskOccupancy()) return true;
  for (size_t i = 0; i < memories_.size() && !failed_; ++i) PollMemory(memories_[i]);
  bool result = !failed_;
  if (failed_ && Command("AT+CPMS=?", kMemorySeconds)) {
    const size_t at = reply_.find("+CPMS:");
    const std::string line =
        at == std::string::npos ? "" : reply_.substr(at + 6, reply_.find_first_of("\r\n", at) - at - 6);
    if (at != std::string::npos &&
        std::none_of(line.begin(), line.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); })) {
      LogUnsupported();
      result = true;
    }
  }
  RunConfiguredCommands(kCommandPostPollSetting);
  return result;
}

}  // namespace

bool ModemReceiveMessages(const ModemPort& port, const ModemSession& session, const ModemPoll& poll) {
  return Poll(port, session, poll).Run();
}
