// An outbound route's VASP.INI as a worker loads it: the defaults that depend on the protocol
// and on other keys, the Server forms, the MM7 variants and schema switches, the TLS check
// chain, the reload on a new last-write time, the relay's own write into the file, and the
// retry limit chain over ORLIX.INI and TOLLAN.INI.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/ini/ini.h"
#include "relay/vasp/vasp_route_settings.h"
#include "tests/relay/vasp/vasp_folder_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSchema[] = "http://www.3gpp.org/ftp/Specs/archive/23_series/23.140/schema/";

// Load writes the file of route r1 anew on each call, so one test can load many variants in turn.
// It reads through ReadVaspRouteSettings, which takes no time stamp, so the unchanged-file check
// of LoadVaspRouteSettings plays no part here.
class VaspRouteSettingsLoad : public VaspFolderFixture {
 protected:
  // The first text holds the key lines of the [VASP] section; the second holds further sections,
  // each with its own header line.
  VaspRouteSettings Load(const std::string& vasp, const std::string& more = "") {
    Route("r1", vasp, more);
    return ReadVaspRouteSettings("r1");
  }
};

TEST_F(VaspRouteSettingsLoad, DefaultsOfAnAlmostEmptyFile) {
  // A zero or an empty value counts as not given: HttpTimeout=0 comes out as 600, the empty
  // KeepAliveTimeout as 90, and ThreadCount=0 still leaves one worker.
  const VaspRouteSettings s = Load("Protocol=MM7\r\nHttpTimeout=0\r\nKeepAliveTimeout=\r\nThreadCount=0\r\n");
  EXPECT_EQ(s.protocol, VaspProtocol::kMM7);
  EXPECT_EQ(s.threadCount, 1u);
  EXPECT_EQ(s.maxRecips, 100u);
  EXPECT_EQ(s.maxSizeBytes, 0u);
  EXPECT_EQ(s.httpTimeout, 600u);
  EXPECT_EQ(s.keepAliveTimeout, 90u);
  EXPECT_TRUE(s.supportCc);
  EXPECT_TRUE(s.useKeepAlive);
  EXPECT_FALSE(s.useCustomRecipHeaders);
  EXPECT_EQ(s.retryStatusCodes, "2001,4000,4006,4007");
  EXPECT_EQ(s.successStatusCodes, "1000");
  EXPECT_EQ(s.nsSoapEnvelope, "env");
  EXPECT_EQ(s.mm7Version, "5.5.0");
  EXPECT_EQ(s.mm7Schema, std::string(kSchema) + "REL-5-MM7-1-2");
  EXPECT_EQ(s.mmsOriginatorSystem, "system-user");
  EXPECT_EQ(s.shortCodeMaxLength, 6u);
  EXPECT_TRUE(s.server.empty());
  EXPECT_TRUE(s.additionalSettings.empty());
  EXPECT_TRUE(s.domainMapping.empty());
}

TEST_F(VaspRouteSettingsLoad, RecipientsPerTransmissionAndSizeLimitByProtocol) {
  struct Case {
    const char* vasp;
    unsigned maxRecips;
    uint64_t maxSize;
  };
  // MaxSize is in units of 1024 bytes, so 100 becomes 102400 and 300 becomes 307200. Without it
  // only MM1 has a limit: 256000 bytes when WAPGatewayIP has no port, 1048576 when the port is
  // 9201 or no gateway is named. LogicaCMG brings MM7 down to one recipient, but not when AnnyWay
  // is on as well.
  const Case cases[] = {
      {"Protocol=MM4\r\n", 1, 0},
      {"Protocol=eaif\r\n", 50, 0},
      {"Protocol=MM7\r\nLogicaCMG=Yes\r\n", 1, 0},
      {"Protocol=MM7\r\nLogicaCMG=Yes\r\nAnnyWay=Yes\r\n", 100, 0},
      {"Protocol=EricssonMM7\r\nMaxRecips=7\r\nMaxSize=100\r\n", 7, 102400},
      {"Protocol=MM1\r\nWAPGatewayIP=10.0.0.1\r\n", 50, 256000},
      {"Protocol=MM1\r\nWAPGatewayIP=10.0.0.1:9201\r\n", 50, 1048576},
      {"Protocol=MM1\r\n", 50, 1048576},
      {"Protocol=MM1\r\nMaxSize=300\r\n", 50, 307200},
  };
  for (const Case& c : cases) {
    const VaspRouteSettings s = Load(c.vasp);
    EXPECT_EQ(s.maxRecips, c.maxRecips) << c.vasp;
    EXPECT_EQ(s.maxSizeBytes, c.maxSize) << c.vasp;
  }
}

TEST_F(VaspRouteSettingsLoad, ServerFormsAndVariants) {
  struct Case {
    const char* server;
    const char* kept;
    bool tls;
  };
  // The scheme alone decides on TLS, in either letter case, and is cut off; port and path stay in
  // the kept text. Port 8443 or 8080 has no say in it.
  const Case cases[] = {
      {"https://vasp.example:8443/mm7", "vasp.example:8443/mm7", true},
      {"HTTPS://vasp.example", "vasp.example", true},
      {"http://vasp.example/mm7", "vasp.example/mm7", false},
      {"vasp.example:8080/mm7", "vasp.example:8080/mm7", false},
  };
  for (const Case& c : cases) {
    const VaspRouteSettings s = Load(std::string("Protocol=MM7\r\nServer=") + c.server + "\r\n");
    EXPECT_EQ(s.server, c.kept);
    EXPECT_EQ(s.useTls, c.tls) << c.server;
  }
  // A Server value with this prefix names a companion device instead of a host; what follows the
  // underscore is the device name.
  VaspRouteSettings s = Load("Protocol=MM7\r\nServer=sarvosmsmodem_phone1\r\n");
  EXPECT_EQ(s.companionDevice, "phone1");

  // The two variants exclude each other, and AnnyWay wins when both are set.
  s = Load("Protocol=MM7\r\nAnnyWay=Yes\r\nLogicaCMG=Yes\r\n");
  EXPECT_TRUE(s.annyWay);
  EXPECT_FALSE(s.logicaCmg);
  // With these keys together the envelope prefix becomes soap-env although the file asks for x,
  // while the NSMM7 value is taken as written.
  s = Load("Protocol=MM7\r\nFirstHop=Yes\r\nPHPMultipartPost=Yes\r\nNSSoapEnvelope=x\r\nNSMM7=mm7\r\n");
  EXPECT_TRUE(s.firstHop);
  EXPECT_TRUE(s.phpMultipartPost);
  EXPECT_EQ(s.nsSoapEnvelope, "soap-env");
  EXPECT_EQ(s.nsMm7TransactionId, "mm7");
  // The variant keys count for MM7 only; an MM4 route that carries them loads with both flags off.
  s = Load("Protocol=MM4\r\nAnnyWay=Yes\r\nFirstHop=Yes\r\n");
  EXPECT_FALSE(s.annyWay);
  EXPECT_FALSE(s.firstHop);
}

TEST_F(VaspRouteSettingsLoad, SchemaSwitches) {
  struct Case {
    const char* schema;
    bool old;
    bool v14;
    bool rel6;
  };
  // At most one of the three flags is set per schema, and REL-5-MM7-1-2, the default, sets none.
  // The last row guards the reading of the final number: 1-12 has to be taken as twelve, since a
  // match on the leading text 1-1 or a comparison by characters would put it among the older
  // schemas.
  const Case cases[] = {
      {"REL-5-MM7-1-0", true, false, false}, {"rel-5-mm7-1-1", true, false, false},
      {"REL-5-MM7-1-2", false, false, false}, {"REL-5-MM7-1-4", false, true, false},
      {"REL-6-MM7-1-1", false, true, false},  {"REL-6-MM7-1-4", false, false, true},
      {"REL-6-MM7-1-12", false, false, true},
  };
  for (const Case& c : cases) {
    const VaspRouteSettings s = Load(std::string("Protocol=MM7\r\nMM7Schema=") + kSchema + c.schema + "\r\n");
    EXPECT_EQ(s.schema10or11, c.old) << c.schema;
    EXPECT_EQ(s.schema14orRel6v11, c.v14) << c.schema;
    EXPECT_EQ(s.schemaRel6From14, c.rel6) << c.schema;
  }
}

TEST_F(VaspRouteSettingsLoad, SectionsAndValuesTakenFromTheRelay) {
  // The first text goes to TOLLAN.INI and the second to ORLIX.INI, so these are relay-wide values
  // that the route can take over.
  Settings("", "UseCustomRecipHeaders=Yes\r\nSystemUser1=mmsc-1\r\nShortCodeMaxLength=8\r\n");
  std::string additional;
  // Forty lines are more than the section may hold: ten of 14 characters and thirty of 15, each
  // with one more for its end, make 150 + 480 = 630 bytes against the 512 checked below.
  for (int i = 0; i < 40; ++i) additional += "Element" + std::to_string(i) + "=value\r\n";
  // The doubled backslashes put the four characters \r\n into the file as plain text; the loader
  // has to turn them into a real line break, which an INI value cannot hold itself.
  VaspRouteSettings s = Load("Protocol=MM4\r\nExtraHeader=X-A: 1\\r\\nX-B: 2\r\n",
                             "[AdditionalSettings]\r\n" + additional + "[DomainMapping]\r\nold.example=new.example\r\n");
  EXPECT_TRUE(s.useCustomRecipHeaders);
  EXPECT_EQ(s.mmsOriginatorSystem, "mmsc-1");
  EXPECT_EQ(s.shortCodeMaxLength, 8u);
  EXPECT_EQ(s.extraHeader, "X-A: 1\r\nX-B: 2");
  ASSERT_FALSE(s.additionalSettings.empty());
  size_t bytes = 0;
  for (const std::string& line : s.additionalSettings) bytes += line.size() + 1;
  EXPECT_LT(bytes, 512u);
  EXPECT_EQ(s.additionalSettings.front(), "Element0=value");
  EXPECT_EQ(s.domainMapping.size(), 1u);

  // The relay's settings are still in place, so each value here shows the route's own key winning,
  // such as 4 over the relay's 8.
  s = Load("Protocol=MM4\r\nUseCustomRecipHeaders=No\r\nShortCodeMaxLength=4\r\nMMSOriginatorSystem=own\r\n");
  EXPECT_FALSE(s.useCustomRecipHeaders);
  EXPECT_EQ(s.shortCodeMaxLength, 4u);
  EXPECT_EQ(s.mmsOriginatorSystem, "own");
}

TEST_F(VaspRouteSettingsLoad, ServerCheckFollowsRouteThenRelayThenGateway) {
  struct Case {
    const char* tollan;
    const char* orlix;
    const char* route;
    bool verify;
  };
  // The nearest file that has the key decides, and with no key at all the check is on. In the
  // third row the Yes in ORLIX.INI overrides the No in TOLLAN.INI; in the fifth the route's Yes
  // overrides the relay's No.
  const Case cases[] = {
      {"", "", "", true},
      {"SSLVerifyServer=No\r\n", "", "", false},
      {"SSLVerifyServer=No\r\n", "SSLVerifyServer=Yes\r\n", "", true},
      {"", "SSLVerifyServer=No\r\n", "", false},
      {"", "SSLVerifyServer=No\r\n", "SSLVerifyServer=Yes\r\n", true},
      {"", "", "SSLVerifyServer=No\r\n", false},
  };
  for (const Case& c : cases) {
    Settings(c.tollan, c.orlix);
    const VaspRouteSettings s = Load(std::string("Protocol=MM7\r\nServer=https://v\r\n") + c.route);
    EXPECT_EQ(s.sslVerifyServer, c.verify) << c.tollan << c.orlix << c.route;
  }
}

TEST_F(VaspRouteSettingsLoad, LoadsAgainOnlyWhenTheFileChanged) {
  const std::string path = Route("r1", "Protocol=MM7\r\nMaxRecips=5\r\n");
  FileTime stamp = 0;
  VaspRouteSettings s;
  ASSERT_EQ(LoadVaspRouteSettings("r1", &stamp, &s), VaspSettingsLoad::kLoaded);
  EXPECT_EQ(s.maxRecips, 5u);
  EXPECT_EQ(LoadVaspRouteSettings("r1", &stamp, &s), VaspSettingsLoad::kUnchanged);

  // Another key changes, one the worker does not read; the new time alone makes it load.
  ASSERT_TRUE(WriteTextFile(path, "[VASP]\r\nProtocol=MM7\r\nMaxRecips=9\r\n[Notes]\r\nText=x\r\n"));
  // Two writes in quick succession can end up with the same file time, and the load would then
  // report kUnchanged. Moving the time five seconds on rules that out.
  fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
  ASSERT_EQ(LoadVaspRouteSettings("r1", &stamp, &s), VaspSettingsLoad::kLoaded);
  EXPECT_EQ(s.maxRecips, 9u);

  // A route file that disappears must not wipe what the worker already holds: the result is
  // kMissing and MaxRecips stays at 9.
  fs::remove(path);
  EXPECT_EQ(LoadVaspRouteSettings("r1", &stamp, &s), VaspSettingsLoad::kMissing);
  EXPECT_EQ(s.maxRecips, 9u);
  EXPECT_EQ(LoadVaspRouteSettings("../r1", &stamp, &s), VaspSettingsLoad::kMissing);
}

TEST_F(VaspRouteSettingsLoad, TheRelaysWriteKeepsTheOtherKeysAndTheMode) {
  const std::string path = Route("r1", "Protocol=MM7\r\nPassword=secret\r\nMaxRecips=50\r\n", "[MMSSMS]\r\nServerPort=9\r\n");
  // The file holds a password, so a write that replaced it with a file of default mode would open
  // it to other users.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(WriteVaspRouteKey("r1", "MaxRecips", "1"));
  // The cached copy is dropped so that the checks below read what is on disk.
  IniDropCache(path);
  EXPECT_EQ(IniGetString(path, "VASP", "MaxRecips", ""), "1");
  EXPECT_EQ(IniGetString(path, "VASP", "Password", ""), "secret");
  EXPECT_EQ(IniGetString(path, "MMSSMS", "ServerPort", ""), "9");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(ReadVaspRouteKey("r1", "VASP", "MaxRecips"), "1");
  // A route that does not exist is not made by a write.
  EXPECT_FALSE(WriteVaspRouteKey("r2", "MaxRecips", "1"));
  EXPECT_FALSE(fs::exists(dir_.File("VASPOUT/r2/VASP.INI")));
}

TEST_F(VaspRouteSettingsLoad, RetryLimitChain) {
  struct Case {
    const char* orlix;
    const char* tollan;
    unsigned limit;
  };
  // The order is RetryMaxAttempts in ORLIX.INI, VASPQRetryMaxAttempts in ORLIX.INI,
  // RetryMaxAttempts in TOLLAN.INI, then 20. Zero or empty hands over to the next step, so 0, 7, 9
  // gives 7; zero never means unlimited or no retries.
  const Case cases[] = {
      {"", "", 20},
      {"RetryMaxAttempts=5\r\nVASPQRetryMaxAttempts=7\r\n", "RetryMaxAttempts=9\r\n", 5},
      {"RetryMaxAttempts=0\r\nVASPQRetryMaxAttempts=7\r\n", "RetryMaxAttempts=9\r\n", 7},
      {"VASPQRetryMaxAttempts=\r\n", "RetryMaxAttempts=9\r\n", 9},
      {"", "RetryMaxAttempts=0\r\n", 20},
  };
  for (const Case& c : cases) {
    Settings(c.tollan, c.orlix);
    EXPECT_EQ(GetVASPRetryMaxAttempts(), c.limit) << c.orlix << " / " << c.tollan;
  }
}

}  // namespace
