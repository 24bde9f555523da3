// The accounting callbacks against a local HTTP server that records each request.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/accounting/mms_accounting.h"
#include "relay/foundation/relay_settings.h"
#include "tests/support/scripted_http_peer.h"
#include "tests/support/test_ports.h"
#include "tests/support/test_support.h"

namespace {

class AccountingCallback : public ::testing::Test {
 protected:
  void SetUp() override {
    peer_ = std::make_unique<ScriptedHttpPeer>([this](const ScriptedRequest&) {
      return HttpAnswer(200, next_ < answers_.size() ? answers_[next_++] : std::string("OK"));
    });
    ASSERT_TRUE(peer_->ok());
    Files("SMSAccountingURL=" + peer_->Url("/sms") + "\r\n", "MMSAccountingURL=" + peer_->Url("/acct?k=1") + "\r\n");
  }
  void TearDown() override {
    DrainMmsAccountingKeepAlive();
    PublishRelayOptions(nullptr);
  }

  void Files(const std::string& tollan, const std::string& orlix) {
    ASSERT_TRUE(UseDataFolder(dir_, "[TOLLAN]\r\n" + tollan));
    IniDropCache(dir_.File("TOLLAN.INI"));
    const std::string path = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(path, "[ORLIX]\r\n" + orlix));
    IniDropCache(path);
    ORLIXIniSetFilename(path.c_str());
    LoadGatewaySettings();
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
  }

  std::string LastTarget() { return peer_->Requests().back().Target(); }

  TempDir dir_;
  std::unique_ptr<ScriptedHttpPeer> peer_;
  std::vector<std::string> answers_;
  size_t next_ = 0;
};

TEST_F(AccountingCallback, PreAuthAnswersDecide) {
  answers_ = {"PreAuth=Deny\r\nRejectMessage=  No credit\r\nMore", "PreAuth=Deny", "PreAuth=Allow\r\nMM9Diameter=Yes\r\n",
              "MM9Diameter=Yes", "OK"};
  std::string out;
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+447700900001", "+447700900002/TYPE=PLMN,+33612345678/TYPE=VASP:V2,a@b",
                                 1, 1200, "", "X-Mms-Message-Class: Personal\r\n\r\n", &out),
            0);
  EXPECT_EQ(out, "No credit");
  EXPECT_EQ(LastTarget(), "/acct?k=1&PreAuth=Yes&Type=MMSSend&From=%2B447700900001"
                          "&To=%2B447700900002%2C%2B33612345678%2Ca@b&VASP=%2CV2%2C&MsgCount=1&Size=1200");
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+447700900001", "+447700900002", 1, 0, "", "", &out), 0);
  EXPECT_EQ(out, "Message rejected");
  out.clear();
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+447700900001", "+447700900002", 1, 0, "", "", &out), 1);
  EXPECT_EQ(out, "MM9Diameter=Yes");
  out.clear();
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "VASP:shop", "+447700900002", 1, 0, "+447000000009", "", &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(LastTarget(), "/acct?k=1&PreAuth=Yes&Type=MMSSend&From=%2B447000000009&VASPIN=shop&To=%2B447700900002"
                          "&MsgCount=1");
  // One kept connection served every request.
  EXPECT_EQ(peer_->Requests().back().connection, 0u);
}

TEST_F(AccountingCallback, DeniedRecipientsAndUnreachableUrl) {
  std::string out;
  Files("", "");
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+1", "+447700900002/TYPE=DENY", 1, 0, "", "", &out), 0);
  EXPECT_EQ(out, "Unsupported recipient - +447700900002");
  std::vector<std::string> lines = {"TO: +447700900002/TYPE=DENY"};
  EXPECT_EQ(MMSAccountingPreAuthRecipients("MMSSend", "+1", &lines, 1, 0, "", "", &out), 1);

  PortReservation closed;  // held, not listening: refused
  const uint16_t closedPort = closed.port();
  Files("SMSAccountingURL=http://127.0.0.1:" + std::to_string(closedPort) + "/\r\n",
        "MMSAccountingURL=http://127.0.0.1:" + std::to_string(closedPort) + "/\r\n");
  EXPECT_EQ(MMSAccountingPreAuth("MMSSend", "+1", "+447700900002", 1, 0, "", "", &out), 0);
  EXPECT_EQ(out, "Message rejected");
  EXPECT_EQ(SMSAccountingPreAuthRequest("SMSSend", "shop", "+447700900002", 1, &out), 0);
  EXPECT_EQ(out, "Quota exceeded for account");
}

TEST_F(AccountingCallback, PerRecipientModeRemovesRefusedLines) {
  Files("", "MMSAccountingURL=" + peer_->Url("/acct") + "\r\nMMSAccountingPreAuthPerRecip=Yes\r\n");
  answers_ = {"OK", "PreAuth=Deny", "OK", "PreAuth=Deny", "PreAuth=Deny"};
  std::vector<std::string> lines = {"TO: +447700900001", "CC:+447700900002", "BCC: +447700900003"};
  std::string out;
  EXPECT_EQ(MMSAccountingPreAuthRecipients("MMSSend", "+1", &lines, 3, 0, "", "", &out), 1);
  EXPECT_EQ(lines, (std::vector<std::string>{"TO: +447700900001", "BCC: +447700900003"}));
  EXPECT_EQ(MMSAccountingPreAuthRecipients("MMSSend", "+1", &lines, 2, 0, "", "", &out), 0);
  EXPECT_TRUE(lines.empty());
}

TEST_F(AccountingCallback, NotificationsAndSms) {
  Files("SMSAccountingURL=" + peer_->Url("/sms") + "\r\n",
        "MMSAccountingURL=" + peer_->Url("/acct") + "\r\nAccountingExtraHeaders= X-Mms-Message-Class , Subject\r\n");
  MMSAccountingCallback("MMSRetrieve", "+447700900001", "+447700900002/TYPE=PLMN", "ID 1", 300, "", "",
                        "X-Mms-Message-Class: Personal\r\nSubject: Hi there\r\n\r\n", "");
  EXPECT_EQ(LastTarget(), "/acct?Type=MMSRetrieve&From=%2B447700900001&To=%2B447700900002&MessageID=ID%201"
                          "&Size=300&X-Mms-Message-Class=Personal&Subject=Hi%20there");
  MMSAccountingMM4ForwardRes("+1", "+2", "m1", 0, "Peer", "Error permanent&x=1");
  EXPECT_EQ(LastTarget(), "/acct?Type=MM4ForwardRes&From=%2B1&VASP=Peer&To=%2B2&MessageID=m1"
                          "&X-Mms-Request-Status-Code=Error%20permanent%26x=1");
  MMSAccountingMMSOut("+1", "+2", "m2", 10, "Gold", "Status=Ok");
  EXPECT_EQ(LastTarget(), "/acct?Type=MMSOut&From=%2B1&VASP=Gold&To=%2B2&MessageID=m2&Size=10&Status=Ok");
  answers_ = {"PreAuth=Deny"};
  next_ = 0;
  std::string out;
  EXPECT_EQ(SMSAccountingPreAuthRequest("SMSSend", "shop", "+447700900002", 2, &out), 0);
  EXPECT_EQ(out, "Quota exceeded for account");
  EXPECT_EQ(LastTarget(), "/sms?PreAuth=Yes&Type=SMSSend&From=shop&To=%2B447700900002&MsgCount=2");
  EXPECT_EQ(SMSAccountingPreAuthRequest("SMSSend", "shop", "", 1, &out), 1);
  SMSAccountingNotify("SMSSend", "shop", "+4477", "42");
  EXPECT_EQ(LastTarget(), "/sms?Type=SMSSend&From=shop&To=%2B4477&MessageID=42");
}

}  // namespace
