// The HTTP link seat of the link's tests (see http_link_seat.h).
#include "tests/support/http_link_seat.h"

#include <sys/stat.h>

#include <filesystem>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/modules/library_binding.h"
#include "foundation/state/gateway_state.h"
#include "gateway/messaging/file/message_file.h"
#include "gateway/smsc/http/http_link.h"
#include "platform/files/files.h"
#include "platform/quillon/quillon.h"
#include "tests/support/gateway_run.h"
#include "tests/support/inbound_entry_state.h"

std::string InboundTexts(const TempDir& dir) {
  std::string all;
  for (const std::string& file : FilesUnder(dir.File("SMS-IN"))) all += ReadTextFile(file) + "\n";
  return all;
}

// The SQL module is bound once per run: a test that binds it from its own program folder
// (or finds it missing) leaves no binding to the next.
void HttpLinkTest::SetUp() {
  ResetModuleBindingForTest(BoundModule::kVeldra);
  UseInboundDataFolder(dir_);
}

void HttpLinkTest::TearDown() {
  seat_.link.reset();
  CloseInboundEntryState();
  PublishGatewayOptions(nullptr);
  ResetDebugLogForTest();
  SMSIniSetFilename(nullptr);
  g_Gateway.routeResetRequested = false;
  ResetModuleBindingForTest(BoundModule::kVeldra);
}

void HttpLinkTest::Configure(const std::string& name, const std::string& section, const std::string& tollanExtra) {
  const std::string path = dir_.File("TOLLAN" + std::to_string(++iniCount_) + ".INI");
  ASSERT_TRUE(WriteTextFile(path, "[TOLLAN]\r\nDebug=Yes\r\nModem1=" + name + "\r\n" + tollanExtra + "[" + name +
                                      "]\r\n" + section));
  SMSIniSetFilename(path.c_str());
  tollanPath_ = path;
  LoadGatewaySettings();
}

void HttpLinkTest::Start(const std::string& name, const std::string& section, const std::string& tollanExtra) {
  Configure(name, section, tollanExtra);
  seat_.link.reset();
  seat_.connectionNumber = 1;
  seat_.threadNumber = 1;
  seat_.connectionName = name;
  seat_.sectionName = name;
  seat_.retryLimit = 3;
  seat_.errorCounter = 0;
  seat_.linkFailure = false;
  seat_.kind = FindLinkKind(name);
  ASSERT_NE(seat_.kind, nullptr);
  seat_.link = seat_.kind->open(seat_);
  ASSERT_TRUE(seat_.link);
  seat_.link->LoadSettings();
}

void HttpLinkTest::TypeFile(const std::string& type, const std::string& file, const std::string& text) {
  char privateFolder[kQuillonPathSize] = "";
  GetPrivateDataDirectory(privateFolder);
  const std::string top = std::string(privateFolder) + "HTTPSMSC";
  mkdir(top.c_str(), 0755);
  mkdir((top + "/" + type).c_str(), 0755);
  ASSERT_TRUE(WriteTextFile(top + "/" + type + "/" + file, text));
}

SubmitResult HttpLinkTest::SubmitMessage(const std::string& data, int retryCount, const std::string& submitUser,
                                         const char* id, unsigned dcs, unsigned binary) {
  auto submission = std::make_unique<Submission>();
  SmsMessageRecord& m = submission->message;
  snprintf(m.PhoneNumber, sizeof(m.PhoneNumber), "+447700900002");
  snprintf(m.Data, sizeof(m.Data), "%s", data.c_str());
  snprintf(m.SubmitUser, sizeof(m.SubmitUser), "%s", submitUser.c_str());
  m.RetryCount = retryCount;
  m.Dcs = static_cast<uint8_t>(dcs);
  m.Binary = binary;
  submission->fileName = std::string(id) + ".REQ";
  submission->localMessageId = id;
  submission->senderUsed = "447700900001";
  if (seat_.link->MergeSegments(*submission) == MergeResult::kWaiting) return {};
  SubmitResult result = seat_.link->Submit(submission);
  lastRetryCount_ = submission ? submission->message.RetryCount : -1;
  return result;
}

std::string HttpLinkTest::DebugLog() const { return ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG")); }

std::unique_ptr<Submission> HttpLinkTest::Queued(const std::string& name, const std::string& keys) {
  const std::string folder = dir_.File("Q") + "/";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(WriteTextFile(folder + name, "[SMS]\r\n" + keys));
  auto submission = std::make_unique<Submission>();
  submission->fileName = name;
  submission->folderPath = folder;
  submission->path = folder + name;
  submission->localMessageId = name.substr(0, name.rfind('.'));
  submission->senderUsed = "447700900001";
  EXPECT_EQ(ClaimFile(submission->path, &submission->file), FileStatus::kOk);
  LoadSMSMessage(submission->file.Fd(), &submission->message);
  return submission;
}

SubmitResult HttpLinkTest::Send(std::unique_ptr<Submission>& submission, MergeResult* merge) {
  const MergeResult result = seat_.link->MergeSegments(*submission);
  if (merge != nullptr) *merge = result;
  if (result == MergeResult::kWaiting) return {};
  return seat_.link->Submit(submission);
}
