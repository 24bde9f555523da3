// The error-code lists: one parser in its three modes, the connection's list before
// [TOLLAN]'s, and "All" sparing the engines' own failures.
#include <gtest/gtest.h>

#include <string>

#include "foundation/base/settings_source.h"
#include "gateway/smsc/frame/reject_lists.h"
#include "tests/support/fake_settings.h"

namespace {

// Serves as the connection name passed to the reject checks and as the section name Own() writes
// to, so a list set through Own() belongs to this connection.
constexpr const char* kUcp = "UCP - 127.0.0.1:5000";

// One row for CodeListHas: the configured list, the answer to look for, and whether "All" may
// match. The decimal rows "all" and "All" differ in allApplies and so in result.
struct ListCase {
  const char* list;
  const char* answer;
  CodeListMode mode;
  bool allApplies;
  bool expected;
};

TEST(RejectLists, OneParserThreeModes) {
  const ListCase cases[] = {
      // Decimal: blanks, separators, leading zeros, the first match wins.
      {"24, 26", "24", CodeListMode::kDecimal, true, true},
      {"24, 26", "26", CodeListMode::kDecimal, true, true},
      {"24, 26", "25", CodeListMode::kDecimal, true, false},
      {" 07 ;24", "7", CodeListMode::kDecimal, true, true},
      {"", "24", CodeListMode::kDecimal, true, false},
      {",,", "0", CodeListMode::kDecimal, true, false},
      {"all", "24", CodeListMode::kDecimal, true, true},
      {"All", "24", CodeListMode::kDecimal, false, false},
      // Hexadecimal: "0x" and case ignored.
      {"0x000A, 45", "A", CodeListMode::kHex, false, true},
      {"0a", "A", CodeListMode::kHex, false, true},
      {"45", "A", CodeListMode::kHex, false, false},
      // Substring: anywhere in the answer, case ignored, no "All".
      {"+cms error: 38; 500", "\r\n+CMS ERROR: 38\r\n", CodeListMode::kSubstring, false, true},
      {"All", "+CMS ERROR: 38", CodeListMode::kSubstring, true, false},
      {" , ", "ERROR", CodeListMode::kSubstring, false, false},
      {"error: 500", "ERROR: 50", CodeListMode::kSubstring, false, false},
  };
  for (const ListCase& row : cases) {
    // EXPECT lets the remaining rows run after a mismatch, and the message names the row, since
    // the line number is the same for all of them.
    EXPECT_EQ(CodeListHas(row.list, row.answer, row.mode, row.allApplies), row.expected)
        << "list \"" << row.list << "\" answer \"" << row.answer << "\"";
  }
}

class RejectListSettings : public ::testing::Test {
 protected:
  // The global setting holds a pointer to source_, so source_ is a member that lives until
  // TearDown has put the pointer back to null.
  void SetUp() override {
    source_ = settings_.Source();
    SetGatewaySettingsSourceForTest(&source_);
  }
  void TearDown() override { SetGatewaySettingsSourceForTest(nullptr); }
  void Tollan(const char* key, const char* value) { settings_.Set(SettingsFile::kTollan, "TOLLAN", key, value); }
  // Writes to the same settings file as Tollan(), only under the connection's section.
  void Own(const char* key, const char* value) { settings_.Set(SettingsFile::kTollan, kUcp, key, value); }

  FakeSettings settings_;
  SettingsSource source_;
};

TEST_F(RejectListSettings, AllInTollanRejectsEveryCodeButTheEngineFailures) {
  Tollan("UCPRejectErrorCodes", "All");
  for (int code : {1, 2, 4, 7, 24, 99, 300}) EXPECT_TRUE(IsUCPRejectError(kUcp, code)) << code;
  for (int code : {-1, -2, -3}) EXPECT_FALSE(IsUCPRejectError(kUcp, code)) << code;
  EXPECT_FALSE(IsCIMDRejectError(kUcp, 24)) << "each kind has its own list";
}

TEST_F(RejectListSettings, TheConnectionsListComesFirst) {
  Tollan("UCPRejectErrorCodes", "All");
  Own("UCPRejectErrorCodes", "24, 26");
  EXPECT_TRUE(IsUCPRejectError(kUcp, 24));
  EXPECT_TRUE(IsUCPRejectError(kUcp, 26));
  // The connection's list replaces the shared one and is not added to it: 25 is missing from "24,
  // 26", and the shared "All" is no longer asked.
  EXPECT_FALSE(IsUCPRejectError(kUcp, 25));
  EXPECT_TRUE(IsUCPRejectError("UCP - other:1", 25)) << "another connection has only [TOLLAN]'s";
  // Without a connection name there is no section of its own to read, so the shared "All" decides.
  EXPECT_TRUE(IsUCPRejectError(nullptr, 25));
}

TEST_F(RejectListSettings, CimdAndModemLists) {
  Own("CIMDRejectErrorCodes", "100;300");
  EXPECT_TRUE(IsCIMDRejectError(kUcp, 300));
  EXPECT_FALSE(IsCIMDRejectError(kUcp, 200));
  Tollan("ModemRejectErrorCodes", "+CMS ERROR: 38, +CMS ERROR: 500");
  EXPECT_TRUE(IsModemRejectError(kUcp, "\r\n+CMS ERROR: 500\r\n"));
  // The list item has to occur in the answer, not the other way round: "+CMS ERROR: 50" is only
  // the beginning of the item ending in 500.
  EXPECT_FALSE(IsModemRejectError(kUcp, "\r\n+CMS ERROR: 50\r\n"));
  EXPECT_FALSE(IsModemRejectError(kUcp, nullptr));
  // The modem list is longer than the others (2047 characters).
  std::string longList(1990, 'x');
  // Brings the list to 2000 characters with the last item starting at offset 1991, so a shorter
  // read of the setting would lose the item looked for below.
  longList += ",TAIL-ITEM";
  Own("ModemRejectErrorCodes", longList.c_str());
  EXPECT_TRUE(IsModemRejectError(kUcp, "answer with tail-item in it"));
}

}  // namespace
