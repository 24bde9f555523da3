// Archive files under "/SMSAttachFile/": served with their type (any letter case), and every
// name that would leave the archive folder answered 404 without creating anything.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "gateway/web/media/attach_file.h"
#include "tests/gateway/web/web_answers.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/test_support.h"
#include "tests/support/web_request_driver.h"

namespace {

// Names are requested below "/SMSAttachFile/" against a temporary archive folder SMS-INA that
// holds regular files, a subfolder, two symbolic links and a named pipe. The refusal test takes
// the set of all paths before and after its requests, so a file created by the way is caught even
// when the answer is the right 404. A marker value in the settings file, which lies outside the
// archive, must not turn up in the debug log. The last test calls the name decoder directly,
// without a request.
std::set<std::string> TreeOf(const std::string& folder) {
  std::set<std::string> entries;
  std::error_code ignored;
  // With the error_code a folder that cannot be opened gives an empty set, not an exception. The
  // iterator lists symbolic links without entering them, so the link "up", which leads back to the
  // data folder, causes no endless walk.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
    entries.insert(entry.path().string());
  }
  return entries;
}

class AttachFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolderWithDebugLog(dir_, "[TOLLAN]\r\nSecretKey=TopSecret\r\n"));
    ASSERT_EQ(mkdir(dir_.File("SMS-INA").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir_.File("SMS-INA/Sub").c_str(), 0700), 0);
    ASSERT_TRUE(WriteTextFile(dir_.File("SMS-INA/pic.jpg"), "JPEGDATA"));
    ASSERT_TRUE(WriteTextFile(dir_.File("SMS-INA/Sub/Inner.txt"), "inner"));
    ASSERT_TRUE(WriteTextFile(dir_.File("SMS-INA/noext"), "raw"));
    // The relative target is resolved from SMS-INA, so the link leads to the settings file one
    // level up.
    ASSERT_EQ(symlink("../TOLLAN.INI", dir_.File("SMS-INA/link.txt").c_str()), 0);
    ASSERT_EQ(symlink(dir_.path().c_str(), dir_.File("SMS-INA/up").c_str()), 0);
    // Opening a pipe for reading blocks until a writer comes, so code that opened it like a plain
    // file would hang here.
    ASSERT_EQ(mkfifo(dir_.File("SMS-INA/pipe.txt").c_str(), 0600), 0);
  }
  void TearDown() override { StopDebugLogForTest(); }

  static std::string Get(const std::string& name) {
    // The name goes into the request line as it stands; escapes are the caller's business.
    return DriveWebRequest("GET /SMSAttachFile/" + name + " HTTP/1.1\r\nHost: h\r\n\r\n");
  }

  TempDir dir_;
};

TEST_F(AttachFile, NamesLeavingTheArchiveAnswer404AndCreateNothing) {
  const char* const names[] = {
      "..%2FTOLLAN.INI",
      "..\\TOLLAN.INI",
      "..%5CTOLLAN.INI",
      "..../\\TOLLAN.INI",
      "..../%5CTOLLAN.INI",
      "%2e%2e/TOLLAN.INI",
      "%2E%2E%5CTOLLAN.INI",
      "Sub/../../TOLLAN.INI",
      "/etc/passwd",
      "%2Fetc%2Fpasswd",
      "%5Cetc%5Cpasswd",
      "link.txt",        // a symbolic link pointing out
      "up/TOLLAN.INI",   // a linked folder
      "pic.jpg%0A",      // control bytes
      "pic%01.jpg",
      "pic.jpg%00.txt",
      "./pic.jpg",
      "Sub//Inner.txt",
      "Sub/",
      "Sub",
      "pipe.txt",        // not a regular file
      "missing.jpg",
      "",
      "?pic.jpg",
  };
  // The program's own folders (the debug log, the private data folder) may appear; nothing
  // else may.
  const auto programFiles = [this](std::set<std::string> tree) {
    // These two paths may be created between the snapshots, so they are taken out of both.
    tree.erase(dir_.File("LOGS/SMSDEBUG.LOG"));
    tree.erase(dir_.File("PRIVATE"));
    return tree;
  };
  const std::set<std::string> before = programFiles(TreeOf(dir_.path()));
  for (const char* name : names) EXPECT_EQ(Get(name), kNotFoundAnswer) << name;
  EXPECT_EQ(programFiles(TreeOf(dir_.path())), before);
  EXPECT_EQ(ReadDebugLog(dir_).find("TopSecret"), std::string::npos);
}

TEST_F(AttachFile, ArchiveFilesServedWithTheirType) {
  struct Case {
    const char* name;
    const char* type;
    const char* body;
  };
  // "PIC.JPG" and "sub/INNER.TXT" must find files stored in other letter case even on a
  // case-sensitive file system. "%70" is "p", and the part from "?" on is not part of the name.
  const Case cases[] = {
      {"pic.jpg", "image/jpeg", "JPEGDATA"},
      {"PIC.JPG", "image/jpeg", "JPEGDATA"},
      {"%70ic.jpg?download=1", "image/jpeg", "JPEGDATA"},
      {"sub/INNER.TXT", "text/plain", "inner"},
      {"Sub%5CInner.txt", "text/plain", "inner"},
      {"noext", "application/octet-stream", "raw"},
  };
  for (const Case& c : cases) {
    // The whole answer is compared, so an added or reordered header fails as well. For pic.jpg the
    // length is 8.
    EXPECT_EQ(Get(c.name), std::string("HTTP/1.1 200 OK\r\nConnection: Keep-Alive\r\nContent-Type: ") + c.type +
                               "\r\nContent-Length: " + std::to_string(strlen(c.body)) + "\r\n\r\n" + c.body)
        << c.name;
  }
  // The full path is logged.
  EXPECT_NE(ReadDebugLog(dir_).find(dir_.File("SMS-INA/pic.jpg")), std::string::npos);
}

TEST_F(AttachFile, NameDecoding) {
  struct Case {
    const char* uri;
    std::string name;
  };
  // The name ends at a space, "?" or control character. An escape without two hex digits stays as
  // written, while "%2e" and "%5c" are decoded in either letter case.
  const Case cases[] = {
      {"a%20b.jpg HTTP/1.1", "a b.jpg"},
      {"a.jpg?x=%2F", "a.jpg"},
      {"%zz%4", "%zz%4"},
      {"x\ry", "x"},
      {"%2e%2E%5c", "..\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecodeAttachFileName(c.uri), c.name) << c.uri;
  // An overlong name is cut to the limit, not refused.
  EXPECT_EQ(DecodeAttachFileName(std::string(3000, 'a').c_str()).size(), kAttachNameLength);
}

}  // namespace
