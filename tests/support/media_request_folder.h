// A data folder for the media branches of the send-message interface: settings loaded, a
// program folder of the test's own (SARVO_PROGRAM_DIR), requests driven through the
// interface with an account already logged in, and the queue files read back with the
// gateway's own message-file reader.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "foundation/records/sms_message_record.h"
#include "tests/support/test_support.h"

struct UrlSubmission;

class MediaRequestFolder {
 public:
  // tollanLines: extra [TOLLAN] lines.
  explicit MediaRequestFolder(const std::string& tollanLines = "");
  ~MediaRequestFolder();
  MediaRequestFolder(const MediaRequestFolder&) = delete;
  MediaRequestFolder& operator=(const MediaRequestFolder&) = delete;

  const TempDir& data() const { return data_; }
  const TempDir& programs() const { return programs_; }
  std::string TempFolder() const;  // <private>/TEMP (no trailing "/")

  // Runs the request (query of a GET, or a whole HTTP message when it starts with "POST ")
  // for the account; returns the answer. submission (may be null) receives the record.
  std::string Send(const std::string& queryOrRequest, UrlSubmission* submission = nullptr,
                   const std::string& account = "alice");

  // Every ".req" file below the queue folder, sorted by name.
  std::vector<std::string> QueueFiles() const;
  static std::unique_ptr<SmsMessageRecord> Load(const std::string& path);
  // The text of every activity log (".LOG") below the data folder, the web log's first.
  std::string WebLogs() const;
  std::string AccountLogs() const;

 private:
  TempDir data_;
  TempDir programs_;
};

// The answer's status line.
std::string StatusLine(const std::string& answer);
