// test-exports
// MMS identifiers: local messages give back their sender and VASP, peers' identifiers map to
// ours in place, in the message-identifier stores "MMSRoute-Local" and "MMSRoute-Remote";
// MM1 submissions already taken give back their first answer for a day.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/quillon/quillon.h"
#include "platform/veldra/veldra.h"
#include "tests/support/veldra_module.h"

namespace {

using LocalAdd = int (*)(const char*, const char*, const char*);
using LocalGet = int (*)(const char*, char*, char*);
using RemoteAdd = int (*)(const char*, const char*);
using RemoteGet = int (*)(char*);
using TransactionAdd = int (*)(const char*, const char*, const char*);
using TransactionGet = int (*)(const char*, const char*, char*);
using YieldFunction = void (*)(const char*);

class VeldraMmsIds : public ::testing::Test {
 protected:
  // "sender|route" of a local identifier, "" when unknown.
  std::string Local(const char* id) {
    char sender[kVeldraFieldSize] = "", route[kVeldraFieldSize] = "";
    if (localGet_(id, sender, route) == 0) return "";
    return std::string(sender) + "|" + route;
  }
  // Our identifier for a peer's, "" when unknown.
  std::string Remote(const char* id) {
    char buffer[kVeldraFieldSize] = "";
    std::strncpy(buffer, id, sizeof(buffer) - 1);
    return remoteGet_(buffer) != 0 ? buffer : "";
  }
  std::string Transaction(const char* account, const char* fingerprint) {
    char messageId[kVeldraFieldSize] = "";
    return transactionGet_(account, fingerprint, messageId) != 0 ? messageId : "";
  }

  VeldraModule module_{"SMPPDataRetainDays=2\r\n"};
  LocalAdd localAdd_ = module_.Entry<LocalAdd>("sqlMMSLocalIDAdd");
  LocalGet localGet_ = module_.Entry<LocalGet>("sqlMMSLocalIDGet");
  RemoteAdd remoteAdd_ = module_.Entry<RemoteAdd>("sqlMMSRemoteIDAdd");
  RemoteGet remoteGet_ = module_.Entry<RemoteGet>("sqlMMSRemoteIDGet");
  TransactionAdd transactionAdd_ = module_.Entry<TransactionAdd>("sqlMMSSendTransIDAdd");
  TransactionGet transactionGet_ = module_.Entry<TransactionGet>("sqlMMSSendTransIDGet");
  YieldFunction yield_ = module_.Entry<YieldFunction>("sqlSMSCMessageIdYield");
};

TEST_F(VeldraMmsIds, LocalAndRemoteIdentifiersMapAsRecorded) {
  ASSERT_EQ(localAdd_("20240303-12-0000ABCD@mms", "+4790000001", "AcmeVasp"), 1);
  ASSERT_EQ(localAdd_("20240303-12-0000ABCE@mms", "bob@example.com", nullptr), 1);
  ASSERT_EQ(remoteAdd_("peer-77", "20240303-12-0000ABCD@mms"), 1);
  EXPECT_EQ(Local("20240303-12-0000ABCD@mms"), "+4790000001|AcmeVasp");
  EXPECT_EQ(Local("20240303-12-0000ABCE@mms"), "bob@example.com|");
  EXPECT_EQ(Remote("peer-77"), "20240303-12-0000ABCD@mms");
  EXPECT_EQ(Remote("PEER-77"), "");
  EXPECT_EQ(Local("peer-77"), "");
  // A second add replaces; a yield (as the inbound workers make after each scan) and a
  // restart keep what was recorded.
  ASSERT_EQ(remoteAdd_("peer-77", "20240303-12-0000ABCE@mms"), 1);
  yield_("MMSRoute-Remote");
  module_.Reopen();
  EXPECT_EQ(Remote("peer-77"), "20240303-12-0000ABCE@mms");
  // They are message-identifier stores of those names, which QUILLON reads too.
  char localId[kMessageIdFieldSize] = "";
  EXPECT_EQ(SMSCMessageIdGet2("MMSRoute-Remote", "peer-77", localId, nullptr, nullptr, nullptr,
                              nullptr),
            1);
  EXPECT_STREQ(localId, "20240303-12-0000ABCE@mms");
}

TEST_F(VeldraMmsIds, IdentifiersLastAsLongAsTheTrackingRetention) {
  ASSERT_EQ(localAdd_("id-1", "+4790000001", ""), 1);
  ASSERT_EQ(remoteAdd_("peer-1", "id-1"), 1);
  module_.AdvanceDays(2);
  EXPECT_EQ(Local("id-1"), "+4790000001|");
  EXPECT_EQ(Remote("peer-1"), "id-1");
  module_.AdvanceDays(1);
  EXPECT_EQ(Local("id-1"), "");
  EXPECT_EQ(Remote("peer-1"), "");
}

TEST_F(VeldraMmsIds, BadIdentifiersAreRefused) {
  const std::string tooLong(kVeldraFieldSize, 'i');
  EXPECT_EQ(localAdd_(nullptr, "+47", ""), 0);
  EXPECT_EQ(localAdd_("", "+47", ""), 0);
  EXPECT_EQ(localAdd_(tooLong.c_str(), "+47", ""), 0);
  EXPECT_EQ(localAdd_("id", tooLong.c_str(), ""), 0);
  EXPECT_EQ(remoteAdd_("peer", nullptr), 0);
  EXPECT_EQ(remoteAdd_("peer", ""), 0);
  EXPECT_EQ(localGet_(nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(remoteGet_(nullptr), 0);
  // The longest identifier that fits is mapped whole, in place.
  const std::string longest(kVeldraFieldSize - 1, 'l');
  ASSERT_EQ(remoteAdd_("p", longest.c_str()), 1);
  EXPECT_EQ(Remote("p"), longest);
}

TEST_F(VeldraMmsIds, RepeatedSubmissionGetsTheFirstAnswerForADay) {
  const char* fingerprint = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(Transaction("+4790000001", fingerprint), "");
  ASSERT_EQ(transactionAdd_("+4790000001", fingerprint, "20240303-12-00000001@mms"), 1);
  module_.Reopen();
  EXPECT_EQ(Transaction("+4790000001", fingerprint), "20240303-12-00000001@mms");
  EXPECT_EQ(Transaction("VASP:acme", fingerprint), "");
  ASSERT_EQ(transactionAdd_("VASP:Acme", fingerprint, "20240303-12-00000002@mms"), 1);
  EXPECT_EQ(Transaction("vasp:acme", fingerprint), "20240303-12-00000002@mms");
  EXPECT_EQ(Transaction("+4790000001", "0123456789ABCDEF0123456789ABCDEF"), "");
  module_.AdvanceDays(1);
  EXPECT_EQ(Transaction("+4790000001", fingerprint), "20240303-12-00000001@mms");
  module_.clock().AdvanceMs(1);
  EXPECT_EQ(Transaction("+4790000001", fingerprint), "");
  EXPECT_EQ(transactionAdd_("+4790000001", "", "x"), 0);
  EXPECT_EQ(transactionAdd_("+4790000001", fingerprint, nullptr), 0);
}

}  // namespace
