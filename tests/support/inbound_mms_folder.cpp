/*
 * Builds MMS messages octet by octet and gives tests a folder, settings and a scripted HTTP centre
 * to run them through. SetUp starts the centre before it writes the settings, because the settings
 * carry the centre's port. A test then loads the centre's replies with Answer, drops files with
 * Queue, and reads back what was posted or stored. The reply list and its position are shared with
 * the centre's request handler, so both sides take mutex_.
 */
#include "tests/support/inbound_mms_folder.h"

#include <filesystem>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/mms/mms_header_text.h"
#include "gateway/wap/mms_services.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "tests/support/debug_log_folder.h"

namespace inbound_mms_test {

// Gives two digits per octet, high half first, so 0x8C becomes "8C" and an empty input gives an
// empty string.
std::string Hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0F];
  }
  return hex;
}

Bytes Notification(bool withTransaction) {
  Bytes pdu{0x8C, 0x82};
  if (withTransaction) {
    const std::string tid = "tid-42";
    pdu.push_back(0x98);
    pdu.insert(pdu.end(), tid.begin(), tid.end());
    pdu.push_back(0);
  }
  pdu.insert(pdu.end(), {0x8D, 0x92, 0x83});
  const std::string location = "http://mmsc/m1";
  pdu.insert(pdu.end(), location.begin(), location.end());
  pdu.push_back(0);
  return pdu;
}

// Each part is a header length, a data length, the headers and the data: 1 and 2 for 0x83 and
// "ok", then 8 and 3 for the image. Change a length whenever its octets change. The string is
// built from iterators, so it keeps the zeros inside.
std::string RetrieveConf() {
  const Bytes pdu{0x8C, 0x84, 0x8D, 0x92, 0x96, 'H', 'i', 0, 0x84, 0xA3, 0x02,
                  0x01, 0x02, 0x83, 'o', 'k', 0x08, 0x03, 0x9E, 0x8E, 'a', '.', 'j', 'p', 'g', 0, 0xFF, 0xD8, 0xFF};
  return std::string(pdu.begin(), pdu.end());
}

namespace {

// Groups of seven bits are taken from the low end and put in front, and all but the last octet
// carry 0x80. For 200 the octets are 0x81 0x48. The do loop makes zero still give one octet.
void AppendUintvarOctets(std::string* out, uint32_t value) {
  std::string octets;
  do {
    octets.insert(octets.begin(), static_cast<char>((value & 0x7F) | (octets.empty() ? 0 : 0x80)));
    value >>= 7;
  } while (value != 0);
  *out += octets;
}

}  // namespace

std::string RetrieveConfOfSize(size_t size) {
  static const char kHead[] = "\x8C\x84\x8D\x92\x96Hi\0\x84\xA3\x01";  // one body part follows
  static const char kPartHeaders[] = "\x9E\x8E" "a.jpg";                   // image/jpeg, its name
  // The literal holds a zero after "Hi", so its length comes from sizeof, less the compiler's own
  // closing zero.
  std::string head(kHead, sizeof(kHead) - 1);
  const std::string partHeaders(kPartHeaders, sizeof(kPartHeaders));         // with the name's zero
  AppendUintvarOctets(&head, static_cast<uint32_t>(partHeaders.size()));
  const size_t lengthField = size > 20000 ? 3 : 2;  // the part length's uintvar
  const size_t dataSize = size - head.size() - lengthField - partHeaders.size();
  AppendUintvarOctets(&head, static_cast<uint32_t>(dataSize));
  std::string conf = head + partHeaders;
  // The content depends only on the position, so equal sizes give equal bodies. The i / 251 term
  // shifts the sequence, which would otherwise repeat every 256 octets.
  for (size_t i = 0; i < dataSize; ++i) conf += static_cast<char>((i * 131 + i / 251) & 0xFF);
  return conf;
}

// The extra text follows a finished header line, so it must be whole lines with their own CRLF.
ScriptedAnswer MmsAnswer(const std::string& body, const std::string& type, const std::string& extra) {
  return HttpAnswer(200, body, "Content-Type: " + type + "\r\n" + extra);
}

void InboundMmsFolder::SetUp() {
  centre_ = std::make_unique<ScriptedHttpPeer>([this](const ScriptedRequest& request) {
    // Acknowledgements are answered here and do not use up an entry of the answer list.
    if (request.Method() == "POST") return HttpAnswer(200, "");
    std::lock_guard<std::mutex> lock(mutex_);
    // The last answer repeats: with two answers loaded, three fetches get the first, the second
    // and the second again.
    return answers_.empty() ? HttpAnswer(503, "busy") : answers_[std::min(next_++, answers_.size() - 1)];
  });
  ASSERT_TRUE(UseDataFolderWithDebugLog(data_));
  SetSettings("");
  folder_ = data_.File("PRIVATE/MMSINQ/COM9/");
  std::filesystem::create_directories(folder_);
}

void InboundMmsFolder::TearDown() {
  InstallClock(nullptr);
  SetRouteInboundMMSRecorder({});
  StopDebugLogForTest();
  ORLIXIniSetFilename("");
}

// May be called again during a test; both files are rewritten whole, so keys left out of the new
// call are gone. connectionKeys land in the connection's section because it is the last one in the
// file.
void InboundMmsFolder::SetSettings(const std::string& connectionKeys, const std::string& orlix) {
  ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"), "[TOLLAN]\r\n[" + EncodeConnectionName("COM9") +
                                                          "]\r\nMMSURL=" + Centre() + "/ack\r\n" + connectionKeys));
  // The cache is dropped after the write, so that the next read takes the new text.
  IniDropCache(data_.File("TOLLAN.INI"));
  ASSERT_TRUE(WriteTextFile(data_.File("ORLIX.INI"), "[ORLIX]\r\n" + orlix));
  IniDropCache(data_.File("ORLIX.INI"));
  ORLIXIniSetFilename(data_.File("ORLIX.INI").c_str());
}

void InboundMmsFolder::Answer(std::vector<ScriptedAnswer> answers) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_ = std::move(answers);
  // A new list starts from its first answer, however many fetches came before.
  next_ = 0;
}

std::string InboundMmsFolder::Queue(const std::string& name, const std::string& extra, const Bytes& notification,
                                    const std::string& modem) {
  const std::string path = folder_ + name;
  EXPECT_TRUE(WriteTextFile(path, "[MMSINQ]\r\nTo=+15550001\r\nModemName=" + modem + "\r\nNotification=" +
                                      Hex(notification) + "\r\nContentLocation=http://" + Centre() + "/m1\r\n" +
                                      extra));
  return path;
}

std::vector<ScriptedRequest> InboundMmsFolder::Requests(const std::string& method) const {
  std::vector<ScriptedRequest> found;
  for (const ScriptedRequest& request : centre_->Requests()) {
    if (request.Method() == method) found.push_back(request);
  }
  return found;
}

std::string InboundMmsFolder::AckText(size_t index) const {
  const std::vector<ScriptedRequest> acks = Requests("POST");
  // An acknowledgement that has not arrived reads as empty text.
  if (index >= acks.size()) return "";
  const std::string body = acks[index].Body();
  return MMSHeaderText(reinterpret_cast<const unsigned char*>(body.data()), body.size());
}

size_t InboundMmsFolder::Stored() const {
  size_t count = 0;
  std::error_code error;
  // With the error code given, a folder that does not exist yet yields no entries and the count
  // stays 0, with no exception.
  for (const auto& entry : std::filesystem::directory_iterator(data_.File("MMS-IN"), error)) {
    count += entry.path().extension() == ".hdr";
  }
  return count;
}

bool InboundMmsFolder::Exists(const std::string& path) const { return std::filesystem::exists(path); }

}  // namespace inbound_mms_test
