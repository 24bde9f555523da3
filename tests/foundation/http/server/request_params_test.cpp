// Request parameters: the getters' match and decoding rules, the field names a request
// carries, multipart uploads rewritten into
// form bodies (files saved in the private TEMP folder, unusable upload names refused) and the
// file-name helper.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/base/memory.h"
#include "foundation/http/server/request_params.h"
#include "platform/quillon/quillon_internal.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

class RequestParams : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UseDataFolder(dir_));
    PublishGatewayOptions(nullptr);
  }
  void TearDown() override { PublishGatewayOptions(nullptr); }

  static void SetRemoveTrailingSpaces(bool on) {
    auto options = std::make_shared<GatewayOptions>();
    options->removeTrailingSpaces = on;
    PublishGatewayOptions(std::move(options));
  }

  std::string TempFolder() const { return PrivateDataDirectory() + "TEMP/"; }

  // Names of the files in the TEMP folder (none when it does not exist).
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(TempFolder(), ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  TempDir dir_;
};

// A GET request with the given request-line target, and a body when one is given.
std::string Request(const std::string& target, const std::string& body = "") {
  std::string text = "GET " + target + " HTTP/1.1\r\nHost: gw\r\n";
  if (!body.empty()) text += "Content-Type: application/x-www-form-urlencoded\r\n";
  return text + "\r\n" + body;
}

// ---- GetRequestParameter ---------------------------------------------------------------------

struct ParameterCase {
  const char* label;
  std::string request;
  const char* name;
  bool found;
  std::string value;
};

TEST_F(RequestParams, GetRequestParameterMatchesAndDecodes) {
  const ParameterCase cases[] = {
      {"decoded", Request("/?Sender=12&Text=Hello+World%21"), "Text", true, "Hello World!"},
      {"name ignores case", Request("/?TEXT=x"), "text", true, "x"},
      {"blank ends a request-line value", Request("/?Text=ab"), "Text", true, "ab"},
      {"after slash", Request("/sms/Text=abc"), "Text", true, "abc"},
      {"after backslash", Request("/sms\\Text=abc"), "Text", true, "abc"},
      {"after ampersand", Request("/?a=1&Text=2"), "Text", true, "2"},
      {"inside a longer name", Request("/?xText=1"), "Text", false, ""},
      {"longer name skipped, later match taken", Request("/?xText=1&Text=2"), "Text", true, "2"},
      {"name is a prefix of the key", Request("/?Texts=1"), "Text", false, ""},
      {"other percent kept", Request("/?Text=a%zz%4"), "Text", true, "a%zz%4"},
      {"lower-case hex", Request("/?Text=%c3%a9"), "Text", true, "\xC3\xA9"},
      {"question mark ends", Request("/?Text=a?b"), "Text", true, "a"},
      {"empty value found", Request("/?Text=&To=1"), "Text", true, ""},
      {"missing", Request("/?To=1"), "Text", false, ""},
      {"headers are not searched", "GET / HTTP/1.1\r\nCookie: Text=1\r\n\r\n", "Text", false, ""},
      {"body at its start", Request("/", "Text=hi+there&To=1"), "Text", true, "hi there"},
      {"body after ampersand", Request("/", "To=1&Text=hi"), "Text", true, "hi"},
      {"body keeps blanks inside", Request("/", "Text=a b"), "Text", true, "a b"},
      {"body inside a longer name", Request("/", "xText=1"), "Text", false, ""},
      {"request line wins over body", Request("/?Text=line", "Text=body"), "Text", true, "line"},
      {"trailing blanks trimmed", Request("/?To=12%20%20%09"), "To", true, "12"},
      {"trailing controls trimmed in body", Request("/", "To=12\r\n"), "To", true, "12"},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string request = c.request;
    char value[64];
    std::memset(value, 'Z', sizeof(value));
    EXPECT_EQ(GetRequestParameter(request.data(), c.name, value, sizeof(value)), c.found);
    EXPECT_EQ(std::string(value), c.value);
    EXPECT_EQ(request, c.request);  // the request is left as it was

    std::string asString = "stale";
    EXPECT_EQ(GetRequestParameter(request.data(), c.name, &asString), c.found);
    EXPECT_EQ(asString, c.value);
  }
}

TEST_F(RequestParams, ValueIsCutToTheBuffer) {
  std::string request = Request("/?Text=abcdef");
  char value[5];
  std::memset(value, 'Z', sizeof(value));
  EXPECT_TRUE(GetRequestParameter(request.data(), "Text", value, 4));
  EXPECT_STREQ(value, "abc");
  EXPECT_EQ(value[4], 'Z');

  std::string asString;
  EXPECT_TRUE(GetRequestParameter(request.data(), "Text", &asString, 2));
  EXPECT_EQ(asString, "ab");
}

struct TrailingCase {
  bool removeTrailingSpaces;
  const char* name;
  std::string value;
};

TEST_F(RequestParams, TrailingBlanksOfTextAndDataFollowTheSetting) {
  const TrailingCase cases[] = {
      {false, "Text", "Hi  "}, {false, "data", "Hi  "}, {false, "To", "Hi"},
      {true, "Text", "Hi"},    {true, "Data", "Hi"},    {true, "To", "Hi"},
  };
  for (const TrailingCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.removeTrailingSpaces ? " on" : " off"));
    SetRemoveTrailingSpaces(c.removeTrailingSpaces);
    std::string request = Request("/?" + std::string(c.name) + "=Hi%20%20");
    std::string value;
    EXPECT_TRUE(GetRequestParameter(request.data(), c.name, &value));
    EXPECT_EQ(value, c.value);
    // The counted getter always trims.
    char counted[32];
    EXPECT_TRUE(GetRequestParameterN(request.data(), c.name, 1, counted, sizeof(counted)));
    EXPECT_STREQ(counted, "Hi");
  }
}

// ---- Counted getters ---------------------------------------------------------------------------

TEST_F(RequestParams, GetRequestParameterNCountsLineThenEveryBodyOccurrence) {
  // In the request line "xTo=" does not count; in the body every "To=" counts.
  std::string request = Request("/?To=1&xTo=0&To=2", "xTo=3&To=4");
  const struct {
    unsigned n;
    bool found;
    const char* value;
  } cases[] = {{0, true, "1"}, {1, true, "1"}, {2, true, "2"},
               {3, true, "3"}, {4, true, "4"}, {5, false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    char value[16];
    EXPECT_EQ(GetRequestParameterN(request.data(), "to", c.n, value, sizeof(value)), c.found);
    EXPECT_STREQ(value, c.value);
  }
  // The plain getter keeps the body's field rule: "xTo=" is not "To=".
  std::string bodyOnly = Request("/", "xTo=3&To=4");
  std::string value;
  EXPECT_TRUE(GetRequestParameter(bodyOnly.data(), "To", &value));
  EXPECT_EQ(value, "4");
}

TEST_F(RequestParams, GetRequestParameterNameNGivesNamesAsWritten) {
  std::string request = Request("/?Opt_a=1&x=2&opt%41=3&opt_b", "OPT_c=4&zopt_d=5");
  const struct {
    unsigned n;
    bool found;
    const char* name;
  } cases[] = {{0, true, "Opt_a"}, {1, true, "Opt_a"}, {2, true, "opt%41"}, {3, true, "opt_b"},
               {4, true, "OPT_c"}, {5, true, "opt_d"}, {6, false, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    char name[32];
    EXPECT_EQ(GetRequestParameterNameN(request.data(), "opt", c.n, name, sizeof(name)), c.found);
    EXPECT_STREQ(name, c.name);
  }
}

TEST_F(RequestParams, EveryFieldNameOfTheQueryAndTheBodyInOrder) {
  const struct {
    const char* label;
    std::string request;
    const char* names;  // "name" or "name(no value)", joined by "|"
  } cases[] = {
      {"query then body, as written", Request("/P?Type=SMS&Full%4Eame=x", "a=1&B=2"), "Type|Full%4Eame|a|B"},
      {"a field without =", Request("/P?Type=SMS&Flag&x=", "Mode"), "Type|Flag(no value)|x|Mode(no value)"},
      {"empty and blank fields are skipped", Request("/P?&Type=1&&", "&\r\n"), "Type"},
      {"? splits a value as the getters read it", Request("/P?u=http://h/p?q=1"), "u|q"},
      {"no query: only the body", Request("/P/Type=1", "x=1"), "x"},
      {"the path is no field, the version neither", Request("/A?B/C=1"), "B/C"},
      {"a raw control byte stays in the name", Request("/", "a\x01b=1"), "a\x01b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string request = c.request;
    std::string names;
    ForEachRequestParameterName(request.data(), [&](std::string_view name, bool hasValue) {
      names += (names.empty() ? "" : "|") + std::string(name) + (hasValue ? "" : "(no value)");
      return true;
    });
    EXPECT_EQ(names, c.names);
  }
  // The visit stops when asked.
  std::string request = Request("/?a=1&b=2&c=3");
  int visited = 0;
  ForEachRequestParameterName(request.data(), [&](std::string_view, bool) { return ++visited < 2; });
  EXPECT_EQ(visited, 2);
}

TEST_F(RequestParams, BodyParameterSearchesOnlyTheBodyAnywhere) {
  const struct {
    const char* label;
    std::string request;
    unsigned n;
    bool found;
    const char* value;
  } cases[] = {
      {"longer name counts in the body", Request("/", "xText=abc&Text=def"), 1, true, "abc"},
      {"second occurrence", Request("/", "xText=abc&Text=def"), 2, true, "def"},
      {"zero means first", Request("/", "xText=abc&Text=def"), 0, true, "abc"},
      {"no third", Request("/", "xText=abc&Text=def"), 3, false, ""},
      {"blank ends", Request("/", "Text=a b"), 1, true, "a"},
      {"decoded and trimmed", Request("/", "Text=a+b%21%20%20"), 1, true, "a b!"},
      {"request line ignored", Request("/?Text=line"), 1, false, ""},
      {"empty is not found", Request("/", "Text=&To=1"), 1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string request = c.request;
    char value[32];
    EXPECT_EQ(GetBodyParameterN(request.data(), "Text", c.n, value, sizeof(value)), c.found);
    EXPECT_STREQ(value, c.value);
    if (c.n == 1) {
      EXPECT_EQ(GetBodyParameter(request.data(), "Text", value, sizeof(value)), c.found);
      EXPECT_STREQ(value, c.value);
    }
  }
}

TEST_F(RequestParams, BodyParameterWritesAtMostSizeBytes) {
  std::string request = Request("/", "Text=abcdef");
  char value[8];
  std::memset(value, 'Z', sizeof(value));
  EXPECT_TRUE(GetBodyParameter(request.data(), "Text", value, 4));
  EXPECT_STREQ(value, "abc");
  EXPECT_EQ(value[4], 'Z');
}

TEST_F(RequestParams, MalformedRequestsFindNothingOrKeepTheText) {
  const ParameterCase cases[] = {
      {"empty", "", "Text", false, ""},
      {"request line only", "GET", "Text", false, ""},
      {"name without equals", "GET /?Text", "Text", false, ""},
      {"lone percent at the end", "GET /?Text=%", "Text", true, "%"},
      {"percent and one digit at the end", "GET /?Text=%4", "Text", true, "%4"},
      {"empty name", Request("/?Text=1"), "", false, ""},
  };
  for (const ParameterCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string request = c.request;
    std::string value;
    EXPECT_EQ(GetRequestParameter(request.data(), c.name, &value), c.found);
    EXPECT_EQ(value, c.value);
    char small[4] = "x";
    EXPECT_FALSE(GetBodyParameter(request.data(), c.name, small, sizeof(small)));
    EXPECT_STREQ(small, "");
  }
  char value[4] = "x";
  EXPECT_FALSE(GetRequestParameter(nullptr, "Text", value, sizeof(value)));
  EXPECT_STREQ(value, "");
}

// ---- The table road ------------------------------------------------------------------------------

// Requests whose parameters are easy to find wrongly: repeated names, names that begin other
// names, "/"-separated names, a name in both the line and the body, escapes, "+", no "=",
// empty values, "=" inside values, a lone CR ending the headers, a NUL in the body.
std::vector<std::string> OddRequests() {
  std::vector<std::string> requests = {
      Request("/?Text=1&Text=2&text=3&TEXT=4"),
      Request("/?Te=1&Text=2&TextX=3&T=4&xText=5"),
      Request("/sms/Phone=123/Text=hi\\To=9?x=1"),
      Request("/?Text=line&To=1&Body=l", "Text=body&xTo=2&To=3&Body=b&aBody=c"),
      Request("/?Text=%41%4a%zz%4&To=%&Te%3Dxt=1&a=%3D"),
      Request("/?Text=a+b++&To=+"),
      Request("/?Text&To=1&Text&x"),
      Request("/?Text=&To=&=&==&T="),
      Request("/?a=b=c&Text=a=b&To==1"),
      Request("/?T\xC3\xA9xt=1&t\xC3\xA9xt=2"),
      Request("/?To=1&"),
      Request("/?&&&To=1&&"),
      Request("/", "?To=1?Text=2&&To=3&Text=4"),
      Request("/", "xTo=1&To=2&ato=3&to=4&SMPPOption_a=1&zSMPPOption_b=2"),
      Request("/?SMPPOption_x=1&smppoption_Y=2/SMPPOption_z=3", "SMPPOption_w=4"),
      "GET /?Text=a\tb&To=1 HTTP/1.1\r\n\r\nTo=2",
      "GET /?To=1 HTTP/1.0\nHost: x\n\rTo=2&Text=3",
      "GET /?To=1&Text=2 HTTP/1.1\r\nHost: x",
      std::string("POST / HTTP/1.1\r\n\r\nTo=1&Text=2\0To=3", 35),
      "",
      "GET",
      "To=1&Text=2",
  };
  std::string many = "/?";
  for (int i = 0; i < 80; ++i) many += "P" + std::to_string(i) + "=" + std::to_string(i) + "&";
  requests.push_back(Request(many + "Text=last", many + "To=body"));
  // More places than the table keeps: those regions are scanned instead.
  const std::string crowd(RequestParameterTable::kMaxNameStarts + 1, '&');
  const std::string equals(RequestParameterTable::kMaxNameStarts + 1, '=');
  requests.push_back(Request("/" + crowd + "Text=1/" + crowd + "To=2", crowd + "Text=3&To=4"));
  requests.push_back(Request("/?To=1", "xTo=2" + equals + "&To=3&Text=4"));
  requests.push_back(Request("/?" + equals + "&To=1&Text=2", "To=3"));
  return requests;
}

TEST_F(RequestParams, TableAnswersAsTheScanningGetters) {
  const char* const names[] = {"Text", "text", "To", "T",   "Te",  "TextX", "a",   "a=b",
                               "x",    "Body", "=",  "Phone", "Te%3Dxt", "T\xC3\xA9xt",
                               "SMPPOption_", "P79", "P7", ""};
  for (const bool removeTrailingSpaces : {false, true}) {
    SetRemoveTrailingSpaces(removeTrailingSpaces);
    for (const std::string& original : OddRequests()) {
      std::string scanned = original;
      std::string tabled = original;
      const RequestParameterTable table = ParseRequestParameters(tabled.data());
      for (const char* name : names) {
        SCOPED_TRACE(::testing::Message() << "request \"" << original << "\" name \"" << name << "\"");
        std::string expected = "unset";
        std::string actual = "unset";
        EXPECT_EQ(GetRequestParameter(table, name, &actual),
                  GetRequestParameter(scanned.data(), name, &expected));
        EXPECT_EQ(actual, expected);
        char expectedCut[4] = "x";
        char actualCut[4] = "y";
        EXPECT_EQ(GetRequestParameter(table, name, actualCut, sizeof(actualCut)),
                  GetRequestParameter(scanned.data(), name, expectedCut, sizeof(expectedCut)));
        EXPECT_STREQ(actualCut, expectedCut);
        for (unsigned n = 0; n <= 5; ++n) {
          SCOPED_TRACE(n);
          EXPECT_EQ(GetRequestParameterN(table, name, n, &actual),
                    GetRequestParameterN(scanned.data(), name, n, &expected));
          EXPECT_EQ(actual, expected);
          char expectedName[64] = "x";
          char actualName[64] = "y";
          EXPECT_EQ(GetRequestParameterNameN(table, name, n, actualName, sizeof(actualName)),
                    GetRequestParameterNameN(scanned.data(), name, n, expectedName,
                                             sizeof(expectedName)));
          EXPECT_STREQ(actualName, expectedName);
        }
      }
      EXPECT_EQ(tabled, scanned);  // the request text ends the same on both roads
    }
  }
}

TEST_F(RequestParams, TableGettersSpelledOut) {
  // A few answers spelled out, so the comparison above cannot pass with both roads wrong.
  std::string request = Request("/sms/Phone=1?xText=0&Text=a+b%21&To", "To=2&xTo=3&Text=body");
  const RequestParameterTable table = ParseRequestParameters(request.data());
  std::string value;
  EXPECT_TRUE(GetRequestParameter(table, "phone", &value));
  EXPECT_EQ(value, "1");
  EXPECT_TRUE(GetRequestParameter(table, "Text", &value));
  EXPECT_EQ(value, "a b!");
  EXPECT_TRUE(GetRequestParameter(table, "To", &value));  // the line's "To" has no "="
  EXPECT_EQ(value, "2");
  EXPECT_TRUE(GetRequestParameterN(table, "To", 2, &value));  // every body "To=" counts
  EXPECT_EQ(value, "3");
  EXPECT_FALSE(GetRequestParameterN(table, "To", 3, &value));
  char name[16];
  EXPECT_TRUE(GetRequestParameterNameN(table, "T", 2, name, sizeof(name)));
  EXPECT_STREQ(name, "To");
  EXPECT_FALSE(GetRequestParameter(ParseRequestParameters(nullptr), "To", &value));

  // A body of a million separators and "=" keeps the table small and the answers right.
  std::string hostile = Request("/?a=1", std::string(1 << 20, '&') + std::string(1 << 20, '=') + "&To=5");
  const RequestParameterTable crowded = ParseRequestParameters(hostile.data());
  EXPECT_LE(crowded.fieldStarts.size(), RequestParameterTable::kMaxNameStarts);
  EXPECT_LE(crowded.bodyEquals.size(), RequestParameterTable::kMaxNameStarts);
  EXPECT_TRUE(GetRequestParameter(crowded, "To", &value));
  EXPECT_EQ(value, "5");
}

// ---- File names and the parameter writer -------------------------------------------------------

TEST_F(RequestParams, FileNameFromPathTakesTheLastComponent) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"c:\\docs\\pic.jpg", "pic.jpg"}, {"/a/b/c.txt", "c.txt"}, {"plain", "plain"},
               {"dir/", ""},                     {"a\\b/c", "c"},         {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetFileNameFromPath(c.path), c.name);
  }
  char name[4];
  GetFileNameFromPath("x/abcdef", name, sizeof(name));
  EXPECT_STREQ(name, "abc");
}

// ---- ParseMultipart ----------------------------------------------------------------------------

constexpr char kBoundary[] = "----XYZ123";

std::string MultipartHeader(const std::string& contentType) {
  return "POST /sendsms HTTP/1.1\r\nHost: gw\r\nContent-Type: " + contentType +
         "\r\nContent-Length: 999\r\n\r\n";
}

std::string FieldPart(const std::string& name, const std::string& value) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"\r\n\r\n" + value + "\r\n";
}

std::string FilePart(const std::string& name, const std::string& fileName,
                     const std::string& content) {
  return std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
         "\"; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
         content + "\r\n";
}

std::string Closing() { return std::string("--") + kBoundary + "--\r\n"; }

std::string FormDataType() { return std::string("multipart/form-data; boundary=") + kBoundary; }

// Runs ParseMultipart and returns the new request ("<null>" when none came back).
std::string Rewrite(const std::string& request) {
  size_t length = 0;
  char* rewritten = ParseMultipart(request.data(), request.size(), &length);
  if (rewritten == nullptr) return "<null>";
  std::string text(rewritten, length);
  EXPECT_EQ(rewritten[length], '\0');
  EXPECT_NE(GWfree(rewritten), 0);
  return text;
}

TEST_F(RequestParams, MultipartUploadIsSavedAndTheBodyRewritten) {
  // The upload holds a NUL, line breaks and the boundary text in mid-line.
  const std::string upload = std::string("JPEG\0\r\n\r\nbytes --", 17) + kBoundary + " more";
  const std::string header = MultipartHeader(FormDataType());
  const std::string request = header + FieldPart("To", "  +44 1&x=y") +
                              FilePart("File", "c:\\docs\\pic.jpg", upload) + Closing();
  std::string rewritten = Rewrite(request);
  EXPECT_EQ(rewritten, header + "To=%2B44%201%26x=y&File=pic.jpg&");
  EXPECT_EQ(ReadTextFile(TempFolder() + "pic.jpg"), upload);

  // The getters read the rewritten form back to the original values.
  std::string value;
  EXPECT_TRUE(GetRequestParameter(rewritten.data(), "To", &value));
  EXPECT_EQ(value, "+44 1&x=y");
  EXPECT_TRUE(GetRequestParameter(rewritten.data(), "File", &value));
  EXPECT_EQ(value, "pic.jpg");
}

TEST_F(RequestParams, MultipartFieldNamesNeverAddParameters) {
  // Each name tries to smuggle a parameter of its own into the rewritten form.
  const std::string header = MultipartHeader(FormDataType());
  const std::string request = header + FieldPart("x&SMSCRoute", "evil") +
                              FieldPart("SMSCRoute=evil&y", "v") + FieldPart("a?SubmitUser", "bob") +
                              FieldPart("Text&SubmitUser=bob&z", "w") + FieldPart("MMSFile[]", "m") +
                              FieldPart("To", "1") + Closing();
  std::string rewritten = Rewrite(request);
  std::string value;
  EXPECT_FALSE(GetRequestParameter(rewritten.data(), "SMSCRoute", &value)) << rewritten;
  EXPECT_FALSE(GetRequestParameter(rewritten.data(), "SubmitUser", &value)) << rewritten;
  EXPECT_FALSE(GetRequestParameter(rewritten.data(), "Text", &value)) << rewritten;
  EXPECT_FALSE(GetRequestParameter(rewritten.data(), "y", &value)) << rewritten;
  // Ordinary names read back as written.
  EXPECT_TRUE(GetRequestParameter(rewritten.data(), "MMSFile[]", &value)) << rewritten;
  EXPECT_EQ(value, "m");
  EXPECT_TRUE(GetRequestParameter(rewritten.data(), "To", &value)) << rewritten;
  EXPECT_EQ(value, "1");
}

// Runs ParseMultipart keeping the saved paths; the new request.
std::string RewriteSaving(const std::string& request, std::vector<std::string>* saved) {
  size_t length = 0;
  char* rewritten = ParseMultipart(request.data(), request.size(), &length, saved);
  if (rewritten == nullptr) return "<null>";
  std::string text(rewritten, length);
  GWfree(rewritten);
  return text;
}

TEST_F(RequestParams, UploadsOfOneNameGetFilesOfTheirOwn) {
  // A file of that name is already there: it is neither replaced nor reused.
  ASSERT_TRUE(fs::create_directories(TempFolder()));
  ASSERT_TRUE(WriteTextFile(TempFolder() + "pic.jpg", "someone else's"));
  const std::string header = MultipartHeader(FormDataType());
  std::vector<std::string> saved;
  std::string rewritten =
      RewriteSaving(header + FilePart("File", "pic.jpg", "mine") + FilePart("Other", "pic.jpg", "also mine") +
                        Closing(),
                    &saved);
  EXPECT_EQ(rewritten, header + "File=pic1.jpg&Other=pic2.jpg&");
  EXPECT_EQ(saved, (std::vector<std::string>{TempFolder() + "pic1.jpg", TempFolder() + "pic2.jpg"}));
  EXPECT_EQ(ReadTextFile(TempFolder() + "pic.jpg"), "someone else's");
  EXPECT_EQ(ReadTextFile(TempFolder() + "pic1.jpg"), "mine");
  EXPECT_EQ(ReadTextFile(TempFolder() + "pic2.jpg"), "also mine");
}

TEST_F(RequestParams, ConcurrentUploadsOfOneNameNeverShareAFile) {
  constexpr int kRequests = 16;
  const std::string header = MultipartHeader(FormDataType());
  std::vector<std::vector<std::string>> saved(kRequests);
  std::vector<std::string> rewritten(kRequests);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRequests; ++i) {
    threads.emplace_back([&, i] {
      // Large enough that the writes overlap.
      const std::string content = std::to_string(i) + std::string(200000, static_cast<char>('a' + i));
      rewritten[i] = RewriteSaving(header + FilePart("File", "pic.jpg", content) + Closing(), &saved[i]);
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> names;
  for (int i = 0; i < kRequests; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(saved[i].size(), 1u);
    // The form names the request's own file, which holds the request's own picture.
    std::string value;
    ASSERT_TRUE(GetRequestParameter(rewritten[i].data(), "File", &value));
    EXPECT_EQ(TempFolder() + value, saved[i][0]);
    EXPECT_EQ(ReadTextFile(saved[i][0]), std::to_string(i) + std::string(200000, static_cast<char>('a' + i)));
    names.insert(value);
  }
  EXPECT_EQ(names.size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(TempFiles().size(), static_cast<size_t>(kRequests));
}

TEST_F(RequestParams, UploadWithAnUnusableNameIsNotSaved) {
  const struct {
    const char* fileName;
    const char* savedAs;  // null: refused
  } cases[] = {
      {"..", nullptr},           {".", nullptr},           {"c:\\docs\\", nullptr},
      {"up/..", nullptr},        {"a\\.", nullptr},        {"../../escape.txt", "escape.txt"},
      {"..\\..\\x.bin", "x.bin"},   {"pic\x01.jpg", nullptr}, {"tab\there", nullptr},
      {"del\x7F", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    std::error_code ignored;
    fs::remove_all(TempFolder(), ignored);
    const std::string header = MultipartHeader(FormDataType());
    const std::string request = header + FilePart("File", c.fileName, "payload") +
                                FieldPart("To", "1") + Closing();
    const std::string rewritten = Rewrite(request);
    if (c.savedAs == nullptr) {
      EXPECT_EQ(rewritten, header + "To=1&");
      EXPECT_TRUE(TempFiles().empty());
    } else {
      EXPECT_EQ(rewritten, header + "File=" + c.savedAs + "&To=1&");
      EXPECT_EQ(TempFiles(), std::vector<std::string>{c.savedAs});
    }
    // Nothing lands beside or above the TEMP folder.
    EXPECT_FALSE(fs::exists(PrivateDataDirectory() + "escape.txt"));
    EXPECT_FALSE(fs::exists(dir_.File("escape.txt")));
  }
}

TEST_F(RequestParams, RefusedUploadAndFieldNamesAreLogged) {
  ResetDebugLogForTest();
  auto options = std::make_shared<GatewayOptions>();
  options->debug = true;
  PublishGatewayOptions(std::move(options));
  const std::string header = MultipartHeader(FormDataType());
  EXPECT_EQ(Rewrite(header + FilePart("File", "..", "x") + FieldPart("To", "1") + Closing()),
            header + "To=1&");
  PublishGatewayOptions(nullptr);  // "Debug" off before the folder goes
  ResetDebugLogForTest();
  const std::string log = ReadTextFile(dir_.File("LOGS/SMSDEBUG.LOG"));
  EXPECT_NE(log.find("ParseMultipart:  Upload not saved, unusable file name:  .."),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("name:  File"), std::string::npos) << log;
  EXPECT_NE(log.find("ParseMultipart:  POST /sendsms"), std::string::npos) << log;
}

TEST_F(RequestParams, EmptyUploadNameIsAnOrdinaryField) {
  // A form whose file input was left empty sends filename="" and no content.
  const std::string header = MultipartHeader(FormDataType());
  EXPECT_EQ(Rewrite(header + FilePart("File", "", "") + Closing()), header + "File=&");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(RequestParams, OnlyMultipartFormsWithABoundaryAreRewritten) {
  const std::string parts = FieldPart("To", "1") + Closing();
  const struct {
    std::string contentType;
    bool rewritten;
  } cases[] = {
      {FormDataType(), true},
      {std::string("Multipart\\Form-Data; BOUNDARY=\"") + kBoundary + "\"", true},
      {std::string("multipart/form-data; boundary=") + kBoundary + "; charset=utf-8", true},
      {"multipart/form-data", false},
      {"multipart/form-data; boundary=", false},
      {"multipart/form-data; boundary=\"\"", false},
      {std::string("multipart/mixed; boundary=") + kBoundary, false},
      {std::string("application/x-www-form-urlencoded; boundary=") + kBoundary, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentType);
    const std::string header = MultipartHeader(c.contentType);
    EXPECT_EQ(Rewrite(header + parts), c.rewritten ? header + "To=1&" : "<null>");
  }
  // The header block must have ended.
  EXPECT_EQ(Rewrite("POST / HTTP/1.1\r\nContent-Type: " + FormDataType()), "<null>");
}

TEST_F(RequestParams, BrokenMultipartBodiesKeepTheCompleteParts) {
  const std::string header = MultipartHeader(FormDataType());
  const std::string delimiter = std::string("--") + kBoundary;
  const struct {
    const char* label;
    std::string body;
    std::string newBody;
  } cases[] = {
      {"no closing delimiter", FieldPart("A", "1") + FieldPart("B", "2"), "A=1&"},
      {"part cut inside its headers", FieldPart("A", "1") + delimiter + "\r\nContent-Disp",
       "A=1&"},
      {"delimiter without line end", FieldPart("A", "1") + delimiter, "A=1&"},
      {"part without empty line", delimiter + "\r\nname=\"A\"\r\n" + Closing(), ""},
      {"part without name", delimiter + "\r\nX: y\r\n\r\nv\r\n" + FieldPart("B", "2") + Closing(),
       "B=2&"},
      {"preamble before the first part", "junk\r\n" + FieldPart("A", "1") + Closing(), "A=1&"},
      {"no parts at all", "nothing here", ""},
      {"leading blanks of a value dropped", FieldPart("A", "\r\n \t v ") + Closing(),
       "A=v%20&"},
      {"name before filename in any order",
       delimiter + "\r\nContent-Disposition: form-data; filename=\"\"; name=\"F\"\r\n\r\n\r\n" +
           Closing(),
       "F=&"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Rewrite(header + c.body), header + c.newBody);
  }
}

TEST_F(RequestParams, CutAndDamagedRequestsStayInsideTheirBuffers) {
  // Every cut and many one-byte changes of a valid upload; run under the sanitizers, a read
  // past the request shows as a failure.
  const std::string header = MultipartHeader(FormDataType());
  const std::string valid = header + FieldPart("To", "%41+1") +
                            FilePart("File", "c:\\docs\\pic.jpg", "data") + Closing();
  const char damage[] = {'\0', '\r', '\n', '-', '"', '%', '&', '='};
  uint32_t seed = 12345;
  for (size_t cut = 0; cut <= valid.size(); ++cut) {
    for (int variant = 0; variant < 4; ++variant) {
      std::string text = valid.substr(0, cut);
      if (variant > 0 && !text.empty()) {
        seed = seed * 1103515245u + 12345u;
        text[(seed >> 8) % text.size()] = damage[(seed >> 4) % sizeof(damage)];
      }
      // An exact-size heap copy, so the sanitizer sees any read beyond it.
      auto exact = std::make_unique<char[]>(text.size() + 1);
      std::memcpy(exact.get(), text.data(), text.size());
      exact[text.size()] = '\0';
      size_t length = 0;
      if (char* rewritten = ParseMultipart(exact.get(), text.size(), &length)) {
        EXPECT_EQ(rewritten[length], '\0');
        GWfree(rewritten);
      }
      char value[16];
      GetRequestParameter(exact.get(), "To", value, sizeof(value));
      GetRequestParameterN(exact.get(), "To", 2, value, sizeof(value));
      GetRequestParameterNameN(exact.get(), "T", 2, value, sizeof(value));
      GetBodyParameterN(exact.get(), "To", 2, value, sizeof(value));
    }
  }
}

TEST_F(RequestParams, LongBoundaryIsCutTo200Characters) {
  const std::string boundary(300, 'b');
  const std::string header = MultipartHeader("multipart/form-data; boundary=" + boundary);
  const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"A\"\r\n\r\n1\r\n" +
                           "--" + boundary + "\r\nContent-Disposition: form-data; name=\"B\"\r\n\r\n2\r\n" +
                           "--" + boundary + "--\r\n";
  EXPECT_EQ(Rewrite(header + body), header + "A=1&B=2&");
}

}  // namespace
