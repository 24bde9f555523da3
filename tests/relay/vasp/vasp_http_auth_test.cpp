// HTTP authentication towards outbound routes: the Digest answer against RFC 2617's worked
// example, the stored challenge of a route (nonce count, proxy form, removal), and the
// challenge parameter reader.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "foundation/base/settings_source.h"
#include "foundation/mime/mime.h"
#include "platform/digest/md5.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "relay/foundation/relay_settings.h"
#include "relay/vasp/vasp_http_auth.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The parameters of one "Authorization: Digest a="b", ..." line.
std::map<std::string, std::string> DigestParams(const std::string& line, std::string* scheme) {
  // Every value must be in quotes here: an unquoted one would merge with the name that follows it,
  // so a lookup such as p["nc"] would come back empty.
  std::map<std::string, std::string> params;
  const size_t colon = line.find(':');
  *scheme = line.substr(0, colon);
  size_t at = line.find("Digest ", colon);
  // A Basic line ends here with the scheme filled in and no parameters, so callers then see "" or
  // a count of 0 for each name.
  if (at == std::string::npos) return params;
  at += 7;
  while (at < line.size()) {
    const size_t eq = line.find("=\"", at);
    if (eq == std::string::npos) break;
    // The value runs to its closing quote, not to the next comma, so a comma inside a value does
    // not split it.
    const size_t close = line.find('"', eq + 2);
    params[line.substr(at, eq - at)] = line.substr(eq + 2, close - eq - 2);
    at = close + 1;
    if (line.compare(at, 2, ", ") == 0) at += 2;
  }
  return params;
}

std::string Md5(const std::string& text) {
  char out[kMD5HexSize];
  // The text is passed as a C string, so the digest covers it up to its first zero byte.
  MD5HexString(text.c_str(), out);
  return out;
}

TEST(DigestAuth, ResponseMatchesTheWorkedExampleOfRfc2617) {
  DigestAnswerFields fields;
  fields.method = "GET";
  fields.userName = "Mufasa";
  fields.password = "Circle Of Life";
  fields.realm = "testrealm@host.com";
  fields.nonce = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  fields.uri = "/dir/index.html";
  // With this flag set, nc and cnonce enter both the hash and the header line.
  // ChallengeWithoutQopAndProxyChallenge covers the shorter form.
  fields.qopAuth = true;
  fields.nc = "00000001";
  fields.cnonce = "0a4f113b";
  fields.opaque = "5ccc069c403ebaf9f0171e9517f40e41";
  EXPECT_EQ(DigestResponse(fields), "6629fae49393a05397450978507c4ef1");
  // The whole line is compared, which also fixes the order of the parameters, the quotes around
  // qop and nc, and the closing CRLF.
  EXPECT_EQ(FormatDigestAuthorization(fields),
            "Authorization: Digest username=\"Mufasa\", realm=\"testrealm@host.com\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", uri=\"/dir/index.html\", qop=\"auth\", "
            "nc=\"00000001\", cnonce=\"0a4f113b\", response=\"6629fae49393a05397450978507c4ef1\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"\r\n");
}

TEST(DigestAuth, ClientNoncesAreFreshHexOfFixedLength) {
  const std::string first = MakeDigestCNonce();
  const std::string second = MakeDigestCNonce();
  EXPECT_EQ(first.size(), kDigestCNonceLength);
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, second);
}

TEST(DigestAuth, GetAuthParamFindsWholeNamesAndStripsQuotes) {
  struct Case {
    const char* text;
    const char* name;
    bool found;
    const char* value;
  };
  // The first two rows put "nonce" inside a longer name, "realmx" does the same at the other end,
  // and a last "realm" without "=" counts as not found.
  const Case cases[] = {
      {"Digest cnonce=\"c1\", nonce=\"n1\"", "nonce", true, "n1"},
      {"Digest xnonce=\"x\",nonce=n2", "nonce", true, "n2"},
      {"nonce = 'single quoted' , realm=r", "nonce", true, "single quoted"},
      {"Digest REALM=\"MM7 Relay\"", "realm", true, "MM7 Relay"},
      {"Digest realm=bare, qop=auth", "realm", true, "bare"},
      {"Digest qop=\"auth,auth-int\"", "qop", true, "auth,auth-int"},
      {"Digest realm\t=\t\"tabs\"", "realm", true, "tabs"},
      {"Digest realmx=\"a\", realm", "realm", false, ""},
      {"Digest opaque=\"unterminated", "opaque", true, "unterminated"},
      {"Digest realm=\"r\"", "nonce", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The old content shows that a miss clears the output: the rows with found false expect "",
    // not "stale".
    std::string value = "stale";
    EXPECT_EQ(GetAuthParam(c.text, c.name, &value, 250), c.found);
    EXPECT_EQ(value, c.value);
  }
  std::string value;
  // The limit counts a terminator, as for a C buffer: 4 leaves room for three characters of
  // "abcdef". The cut value is still reported as found.
  ASSERT_TRUE(GetAuthParam("nonce=\"abcdef\"", "nonce", &value, 4));
  EXPECT_EQ(value, "abc");
}

// Each test gets its own folder with one route, "peer", whose challenge lives in DIGEST.INI. Tests
// call SaveDigestChallenge to fill that file and Header() to see what the route would send.
class DigestAuthRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    const std::string orlix = dir_.File("ORLIX.INI");
    ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\nVASPConfigDir=" + dir_.File("CFG") + "\r\n"));
    // The steps go in this order because the options are read from ORLIX.INI: it must be written,
    // dropped from the cache and named as the current file before ReadRelayOptions runs.
    IniDropCache(orlix);
    ORLIXIniSetFilename(orlix.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    fs::create_directories(dir_.File("CFG/VASPOUT/peer"));
    state_ = DigestStatePath("peer");
    // This proves that VASPConfigDir was taken up; otherwise the later checks on state_ would look
    // at a file the code does not use.
    ASSERT_EQ(state_, dir_.File("CFG/VASPOUT/peer/DIGEST.INI"));
  }
  void TearDown() override { PublishRelayOptions(nullptr); }

  // The path is given without a leading slash, while the Digest answers are expected to carry and
  // hash "/mm7/in".
  std::string Header() { return BuildHTTPAuthorizationHeader("peer", "vasp1", "s3cret", "mm7/in"); }

  TempDir dir_;
  std::string state_;
};

// Building a header for a route without a challenge must not create the state file either.
TEST_F(DigestAuthRoute, BasicUntilAChallengeIsStored) {
  EXPECT_EQ(Header(), "Authorization: Basic " + Base64EncodeString("vasp1:s3cret") + "\r\n");
  EXPECT_FALSE(fs::exists(state_));
}

TEST_F(DigestAuthRoute, QopAnswersCountUpAndVerify) {
  ASSERT_TRUE(SaveDigestChallenge(
      "peer", false, "Digest realm=\"MM7\", qop=\"auth,auth-int\", nonce=\"abc123\", opaque=\"op9\""));
  struct stat info {};
  ASSERT_EQ(stat(state_.c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // Ten requests are needed to tell the number base: the tenth count is 0000000a in hexadecimal
  // but would be 00000010 in decimal.
  const char* expectedCounts[] = {"00000001", "00000002", "00000003", "00000004", "00000005",
                                  "00000006", "00000007", "00000008", "00000009", "0000000a"};
  for (const char* nc : expectedCounts) {
    SCOPED_TRACE(nc);
    std::string scheme;
    const std::string line = Header();
    ASSERT_EQ(line.substr(line.size() - 2), "\r\n");
    auto p = DigestParams(line, &scheme);
    EXPECT_EQ(scheme, "Authorization");
    EXPECT_EQ(p["username"], "vasp1");
    EXPECT_EQ(p["realm"], "MM7");
    EXPECT_EQ(p["nonce"], "abc123");
    EXPECT_EQ(p["uri"], "/mm7/in");
    // The challenge offers "auth,auth-int"; the answer must name the one it used, not repeat the
    // list.
    EXPECT_EQ(p["qop"], "auth");
    EXPECT_EQ(p["nc"], nc);
    EXPECT_EQ(p["cnonce"].size(), kDigestCNonceLength);
    EXPECT_EQ(p["opaque"], "op9");
    // Recomputed here from RFC 2617's definitions, not from the code under test.
    const std::string ha1 = Md5("vasp1:MM7:s3cret");
    const std::string ha2 = Md5("POST:/mm7/in");
    // The cnonce differs on each call, so the expected hash has to be built from the one found in
    // the line.
    EXPECT_EQ(p["response"], Md5(ha1 + ":abc123:" + nc + ":" + p["cnonce"] + ":auth:" + ha2));
  }
  // The count is in the file before the request leaves.
  IniDropCache(state_);
  // The file keeps the count in decimal, so ten requests read "10" here although the last header
  // said 0000000a.
  EXPECT_EQ(IniGetStringUncached(state_, "Digest", "nc", ""), "10");
  // A new challenge starts the count again.
  ASSERT_TRUE(SaveDigestChallenge("peer", false, "Digest realm=\"MM7\", qop=\"auth\", nonce=\"def\""));
  std::string scheme;
  EXPECT_EQ(DigestParams(Header(), &scheme)["nc"], "00000001");
}

TEST_F(DigestAuthRoute, WorkersOfOneRouteNeverShareANonceCount) {
  ASSERT_TRUE(SaveDigestChallenge("peer", false, "Digest realm=\"r\", nonce=\"n\", qop=\"auth\""));
  constexpr int kWorkers = 4;
  constexpr int kEach = 25;
  // Each thread appends to its own vector, so the test needs no lock and adds no ordering that
  // could hide a clash in the code under test.
  std::vector<std::string> counts[kWorkers];
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([this, &counts, w] {
      for (int i = 0; i < kEach; ++i) {
        std::string scheme;
        counts[w].push_back(DigestParams(Header(), &scheme)["nc"]);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::set<std::string> all;
  for (const auto& list : counts) all.insert(list.begin(), list.end());
  // The set merges equal counts, so it reaches 4 * 25 = 100 only if no two requests got the same
  // one.
  EXPECT_EQ(all.size(), static_cast<size_t>(kWorkers * kEach));
  // A line without nc, such as a Basic one, would add "" to the set and could pass as one more
  // distinct value.
  EXPECT_EQ(all.count(""), 0u);
  IniDropCache(state_);
  // The stored total shows that no increment was lost when two workers updated the file at about
  // the same time.
  EXPECT_EQ(IniGetStringUncached(state_, "Digest", "nc", ""), std::to_string(kWorkers * kEach));
}

TEST_F(DigestAuthRoute, ChallengeWithoutQopAndProxyChallenge) {
  ASSERT_TRUE(SaveDigestChallenge("peer", false, "Digest realm=\"r\", nonce=\"n\""));
  std::string scheme;
  auto p = DigestParams(Header(), &scheme);
  EXPECT_EQ(scheme, "Authorization");
  // Nothing the peer did not offer: no qop fields, and no empty opaque (which servers refuse).
  EXPECT_EQ(p.count("qop") + p.count("nc") + p.count("cnonce") + p.count("opaque"), 0u);
  // Without qop the hash joins just HA1, the nonce and HA2, with no count or cnonce between them.
  EXPECT_EQ(p["response"], Md5(Md5("vasp1:r:s3cret") + ":n:" + Md5("POST:/mm7/in")));

  ASSERT_TRUE(SaveDigestChallenge("peer", true, "Digest realm=\"proxy\", nonce=\"pn\", qop=auth"));
  const std::string line = Header();
  // rfind with position 0 can match only at the start, so this is a prefix test. The challenge's
  // unquoted qop=auth is accepted too.
  EXPECT_EQ(line.rfind("Proxy-Authorization: Digest username=\"vasp1\", realm=\"proxy\"", 0), 0u) << line;
  // Back to a server challenge: the proxy mark is gone.
  ASSERT_TRUE(SaveDigestChallenge("peer", false, "Digest realm=\"r\", nonce=\"n\""));
  EXPECT_EQ(Header().rfind("Authorization: Digest ", 0), 0u);
}

TEST_F(DigestAuthRoute, UnusableChallengeDeletesTheStoredOne) {
  // In turn: nothing at all, another scheme, no realm, no nonce, and a realm with a line break
  // that would start an nc line of its own in the INI file.
  const char* unusable[] = {"", "Basic realm=\"MM7\"", "Digest nonce=\"n\"", "Digest realm=\"r\"",
                            "Digest realm=\"r\r\nnc=99\", nonce=\"n\""};
  for (const char* challenge : unusable) {
    SCOPED_TRACE(challenge);
    // A good challenge is stored again in each round, so the missing file below means deleted, not
    // never written.
    ASSERT_TRUE(SaveDigestChallenge("peer", false, "Digest realm=\"r\", nonce=\"n\""));
    ASSERT_TRUE(fs::exists(state_));
    EXPECT_FALSE(SaveDigestChallenge("peer", false, challenge));
    EXPECT_FALSE(fs::exists(state_));
    EXPECT_EQ(Header().rfind("Authorization: Basic ", 0), 0u);
  }
}

TEST_F(DigestAuthRoute, RouteNamesOutsideTheFolderAreRefused) {
  // These are the empty name, the parent folder, a name with a separator and one with a line
  // break. An empty path is how DigestStatePath refuses.
  for (const char* route : {"", "..", "a/b", "x\ny"}) {
    EXPECT_EQ(DigestStatePath(route), "");
    EXPECT_FALSE(SaveDigestChallenge(route, false, "Digest realm=\"r\", nonce=\"n\""));
  }
}

}  // namespace
