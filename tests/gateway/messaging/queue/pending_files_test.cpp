// The in-memory list of waiting queue files against a fresh listing of the folders, after
// this program's writers, other programs' files, removals, folder changes, a crash and a
// restart.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "foundation/files/unique_files.h"
#include "gateway/messaging/queue/pending_files.h"
#include "platform/files/files.h"
#include "tests/support/queue_tree.h"

namespace {

using Tree = std::map<std::string, std::vector<std::string>>;  // folder -> sorted names

class PendingFiles : public QueueTreeTest {
 protected:
  void SetUp() override {
    QueueTreeTest::SetUp();
    ResetPendingQueueFiles();
  }
  void TearDown() override {
    ResetPendingQueueFiles();
    QueueTreeTest::TearDown();
  }

  // What the folders hold now: every folder of the queue folder and its "*.REQ" files.
  Tree Listed() {
    Tree tree;
    std::vector<FolderEntry> entries;
    FindFiles(QueueFolder() + "*", &entries, false, FolderDetail::kNamesAndTypes);
    for (const FolderEntry& entry : entries) {
      if (entry.isDirectory && entry.name != "." && entry.name != "..") {
        std::vector<FolderEntry> files;
        FindFiles(QueueFolder() + entry.name + "/*.REQ", &files, false,
                  FolderDetail::kNamesAndTypes);
        auto& names = tree[entry.name];
        for (const FolderEntry& file : files) {
          if (!file.isDirectory) names.push_back(file.name);
        }
      } else if (!entry.isDirectory && MatchFileName("*.REQ", entry.name)) {
        tree[""].push_back(entry.name);
      }
    }
    tree[""];
    for (auto& [folder, names] : tree) std::sort(names.begin(), names.end());
    return tree;
  }

  // What the in-memory list holds.
  Tree Pending() {
    Tree tree;
    std::vector<std::string> folders;
    EXPECT_TRUE(PendingQueueFolders(QueueFolder(), &folders));
    for (const std::string& folder : folders) {
      std::vector<std::string> names;
      EXPECT_TRUE(PendingQueueFiles(QueueFolder(), folder, &names)) << folder;
      std::sort(names.begin(), names.end());
      tree[folder] = names;
    }
    return tree;
  }

  // A file written the way this program writes queue files: published complete, by link.
  std::string WriteQueued(const std::string& folder) {
    std::string path;
    SharedFile file;
    EXPECT_TRUE(CreateUniqueQueueFileClaimedAtClose(&path, QueueFolder() + folder, "req", &file));
    static constexpr char kText[] = "[SMS]\r\nPhoneNumber=1\r\n";
    EXPECT_EQ(::write(file.Fd(), kText, sizeof(kText) - 1), static_cast<ssize_t>(sizeof(kText) - 1));
    EXPECT_EQ(file.Close(), FileStatus::kOk);
    return path;
  }

  // A file another program drops: written under a temporary name, then renamed into place.
  void DropFromOutside(const std::string& relativePath) {
    const std::string temporary = QueueFolder() + "outside.tmp";
    MakeFile(QueueFolder(), "outside.tmp", "[SMS]\r\nPhoneNumber=2\r\n");
    ASSERT_EQ(std::rename(temporary.c_str(), (QueueFolder() + relativePath).c_str()), 0);
  }
};

TEST_F(PendingFiles, AgreesWithAListingAfterWritersRemovalsAndFolderChanges) {
  MakeFile(QueueFolder(), "BEFORE1.REQ");
  MakeFile(QueueFolder(), "RT_-_other_-_/BEFORE2.REQ");
  MakeFile(QueueFolder(), "NOTQUEUED.TXT");
  EXPECT_EQ(Pending(), Listed());

  // This program's writers, in the queue folder and in a folder made after the start.
  const std::string own = WriteQueued("");
  MakeFolder(QueueFolder() + "account");
  const std::string inFolder = WriteQueued("account/");
  WriteQueued("RT_-_other_-_/");
  EXPECT_EQ(Pending(), Listed());

  // Other programs: a rename into place, a file written straight under its name, a folder
  // made with its files already inside and moved in.
  DropFromOutside("OUTSIDE1.REQ");
  DropFromOutside("account/OUTSIDE2.REQ");
  const int written = ::open((QueueFolder() + "account/written.req").c_str(),
                             O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
  ASSERT_GE(written, 0);
  ASSERT_EQ(::write(written, "[SMS]\r\n", 7), 7);
  ::close(written);
  MakeFile(dir_.path(), "staging/MOVED1.REQ");
  ASSERT_EQ(std::rename((dir_.path() + "/staging").c_str(), (QueueFolder() + "moved").c_str()), 0);
  EXPECT_EQ(Pending(), Listed());

  // Files sent (removed), moved out, renamed within; a folder removed, one moved out.
  ASSERT_EQ(::unlink(own.c_str()), 0);
  ASSERT_EQ(std::rename(inFolder.c_str(), (dir_.path() + "/gone.REQ").c_str()), 0);
  ASSERT_EQ(std::rename((QueueFolder() + "OUTSIDE1.REQ").c_str(),
                        (QueueFolder() + "RT_-_other_-_/OUTSIDE1.REQ").c_str()),
            0);
  std::filesystem::remove_all(QueueFolder() + "moved");
  ASSERT_EQ(std::rename((QueueFolder() + "account").c_str(), (dir_.path() + "/account").c_str()),
            0);
  EXPECT_EQ(Pending(), Listed());

  // A folder made again under a name that was watched before.
  MakeFile(QueueFolder(), "moved/AGAIN.REQ");
  EXPECT_EQ(Pending(), Listed());
  EXPECT_EQ(Pending()["moved"], std::vector<std::string>{"AGAIN.REQ"});
}

TEST_F(PendingFiles, AgreesAfterACrashAndARestart) {
  MakeFile(QueueFolder(), "A1.REQ");
  MakeFile(QueueFolder(), "user/A2.REQ");
  EXPECT_EQ(Pending(), Listed());

  // The process dies: the list is gone; meanwhile files come and go behind its back.
  ResetPendingQueueFiles();
  const std::string sentBefore = QueueFolder() + "A1.REQ";
  ASSERT_EQ(::unlink(sentBefore.c_str()), 0);
  WriteQueued("user/");
  DropFromOutside("B1.REQ");
  MakeFile(QueueFolder(), "new/B2.REQ");

  // The restart lists once and follows from there.
  const Tree restarted = Pending();
  EXPECT_EQ(restarted, Listed());
  EXPECT_EQ(restarted.at("").size(), 1u);
  EXPECT_EQ(restarted.at("user").size(), 2u);
  WriteQueued("new/");
  EXPECT_EQ(Pending(), Listed());

  // The queue folder itself replaced: the list starts over on the new folder.
  std::filesystem::remove_all(QueueFolder());
  MakeFile(QueueFolder(), "C1.REQ");
  EXPECT_EQ(Pending(), Listed());
}

TEST_F(PendingFiles, OffersFilesInTheOrderTheyArrived) {
  MakeFile(QueueFolder(), "M.REQ");
  MakeFile(QueueFolder(), "B.REQ");
  std::vector<std::string> names;
  ASSERT_TRUE(PendingQueueFiles(QueueFolder(), "", &names));
  // Found by the first listing: by name.
  EXPECT_EQ(names, (std::vector<std::string>{"B.REQ", "M.REQ"}));
  MakeFile(QueueFolder(), "Z.REQ");
  MakeFile(QueueFolder(), "A.REQ");
  ASSERT_TRUE(PendingQueueFiles(QueueFolder(), "", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"B.REQ", "M.REQ", "Z.REQ", "A.REQ"}));

  // A file rewritten under its own name keeps its place; an emptied folder says so.
  MakeFile(QueueFolder(), "M.REQ", "[SMS]\r\nRetryCount=1\r\n");
  ASSERT_TRUE(PendingQueueFiles(QueueFolder(), "", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"B.REQ", "M.REQ", "Z.REQ", "A.REQ"}));
  MakeFile(QueueFolder(), "sub/ONLY.REQ");
  EXPECT_FALSE(PendingQueueFolderEmpty(QueueFolder(), "sub"));
  ASSERT_EQ(::unlink((QueueFolder() + "sub/ONLY.REQ").c_str()), 0);
  EXPECT_TRUE(PendingQueueFolderEmpty(QueueFolder(), "sub"));
  EXPECT_FALSE(PendingQueueFolderEmpty(QueueFolder(), "unknown"));
}

}  // namespace

namespace {

// A pass that has walked what it was given asks for what came since: only later arrivals,
// a name that left and came back among them, and nothing twice.
TEST_F(PendingFiles, LaterLookUpsGiveOnlyWhatArrivedSince) {
  MakeFile(QueueFolder(), "B.REQ");
  MakeFile(QueueFolder(), "A.REQ");
  uint64_t after = 0;
  std::vector<std::string> names;
  ASSERT_TRUE(PendingQueueFilesAfter(QueueFolder(), "", &after, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"A.REQ", "B.REQ"}));
  ASSERT_TRUE(PendingQueueFilesAfter(QueueFolder(), "", &after, &names));
  EXPECT_TRUE(names.empty());

  MakeFile(QueueFolder(), "C.REQ");
  ASSERT_EQ(::unlink((QueueFolder() + "A.REQ").c_str()), 0);
  MakeFile(QueueFolder(), "A.REQ");
  const uint64_t before = after;
  ASSERT_TRUE(PendingQueueFilesAfter(QueueFolder(), "", &after, &names));
  EXPECT_EQ(names, (std::vector<std::string>{"C.REQ", "A.REQ"}));
  EXPECT_GT(after, before);
  ASSERT_TRUE(PendingQueueFilesAfter(QueueFolder(), "", &after, &names));
  EXPECT_TRUE(names.empty());
  // The whole list still holds every waiting file, in arrival order.
  ASSERT_TRUE(PendingQueueFiles(QueueFolder(), "", &names));
  EXPECT_EQ(names, (std::vector<std::string>{"B.REQ", "C.REQ", "A.REQ"}));
  uint64_t unknown = 0;
  EXPECT_FALSE(PendingQueueFilesAfter(QueueFolder(), "nowhere", &unknown, &names));
}

}  // namespace
