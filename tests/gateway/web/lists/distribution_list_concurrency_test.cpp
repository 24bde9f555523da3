// test-labels: unit tsan
// Many editors of one distribution list at once: web additions from 20 connections and the
// 2-way "dlistadd:" action all hold the list's lock, so no member is lost or doubled.
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gateway/messaging/inbound/actions/two_way_actions.h"
#include "tests/support/list_pages_folder.h"

namespace {

TEST(DistributionListConcurrency, ParallelAdditionsLoseNoLine) {
  ListPagesFolder folder("WebAuth=No\r\n");
  ASSERT_TRUE(folder.ok());
  std::vector<std::thread> editors;
  for (int i = 0; i < 20; ++i) {
    editors.emplace_back([&folder, i] {
      folder.Get("/DLists?DListName=crowd&DListMember=%2B4477009001" + std::to_string(10 + i) +
                 "&DListMemberAction=Add");
    });
  }
  for (int i = 0; i < 5; ++i) {
    editors.emplace_back([i] { RunDistributionListAdd("crowd", "+4477009002" + std::to_string(10 + i)); });
  }
  for (std::thread& editor : editors) editor.join();

  const std::string text = ReadTextFile(folder.DataFile("DLists/crowd.TXT"));
  std::set<std::string> lines;
  size_t count = 0;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << text;
    lines.insert(text.substr(at, end - at));
    ++count;
    at = end + 2;
  }
  EXPECT_EQ(count, 25u) << text;
  EXPECT_EQ(lines.size(), 25u) << text;
}

}  // namespace
