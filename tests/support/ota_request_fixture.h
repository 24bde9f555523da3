// A data folder for the OTA settings requests of the URL interface: requests driven through
// the send-message steps, their answers taken apart, and the message files and web log they
// leave read back.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "gateway/web/url_submission.h"
#include "platform/clock/clock.h"
#include "tests/support/admin_pages_folder.h"
#include "tests/support/test_support.h"

// The regular files below the folder whose names begin with prefix and end with suffix, sorted.
std::vector<std::string> OtaFilesBelow(const std::string& folder, const std::string& prefix,
                                       const std::string& suffix);
// The keys of a message file as its reader splits them.
std::map<std::string, std::string> OtaMessageKeys(const std::string& path);
// Upper-case hex of the bytes.
std::string OtaHex(const std::string& bytes);
// The headers-length octet, as hex, of headers given as hex.
std::string OtaLengthOctet(const std::string& headersHex);

// The parts of an answer: status line, a header line present, and the error page's texts
// (the body: AnswerBody of admin_pages_folder.h).
std::string OtaAnswerStatus(const std::string& answer);
bool OtaAnswerHasHeader(const std::string& answer, const std::string& line);
std::string OtaErrorPageTitle(const std::string& answer);
std::string OtaErrorPageHeading(const std::string& answer);
std::string OtaErrorPageDetail(const std::string& answer);

// Loads the gateway's settings for send-message tests from a data folder: its TOLLAN.INI
// (through the debug log's folder setup when debugLog is set) and ORLIX.INI texts, with the
// statistics and string map started afresh. False when the folder could not be written.
bool LoadSendMessageSettings(const TempDir& dir, const std::string& tollanIni, const std::string& orlixIni,
                             bool debugLog = false);

class OtaRequestFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The settings of a test; the whole PDU goes as one message file unless segmented is set.
  void Configure(const std::string& tollanLines, bool segmented = false, const std::string& orlixIni = "");

  // The answer to a GET of the query (or a POST of body, with the query on the request line).
  std::string Send(const std::string& query, bool browser = false);
  std::string Post(const std::string& query, const std::string& contentType, const std::string& body);
  // The document a form writes for the query, as the "ViewXml" preview shows it.
  std::string Preview(const std::string& query);
  std::vector<std::string> QueueFiles();
  void ClearQueue();
  // Sends the query to one recipient and gives the one message file's keys.
  std::map<std::string, std::string> SendOne(const std::string& query);
  std::string WebLog();

  ManualClock clock_;
  TempDir dir_;
};
