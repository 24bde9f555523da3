// Files fetched from the relay's store: paths that must never leave the store, the
// recipient check, compact links, conditional and range requests, HEAD, WML personalisation
// and the record of a retrieval.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "relay/web/relay_connection.h"
#include "relay/web/stored_content.h"
#include "tests/support/relay_request_driver.h"
#include "tests/support/stepping_clock.h"

namespace {

// Builds a small store on disk for each test and sends raw HTTP requests to the relay through the
// driver, then judges the answer text and, for messages, the status file left behind. SetUp leaves
// one message with a single pending recipient and a ten-byte page, and tests add further files
// before asking for them. Get drives a request, and RecipientState reads back from disk whether
// that request counted as a retrieval. A test that checks for "Pending" must therefore do so
// before a fetch that succeeds.
class StoredContent : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = folder_.Store();
    std::filesystem::create_directories(store_ + "20150110/11");
    // A failed ASSERT in SetUp makes gtest skip the test body, so no test runs against a
    // half-built store.
    ASSERT_TRUE(WriteTextFile(store_ + "20150110/11/0000ABCD.mms", std::string(100, 'm')));
    // The key under [Recipient Status] is what an id in a request has to match, and its value is
    // the state that RecipientState returns.
    ASSERT_TRUE(WriteTextFile(store_ + "20150110/11/0000ABCD.INI",
                              "[Message]\r\nSender=+447700900123\r\n[Recipient Status]\r\n+447700900456=Pending\r\n"));
    ASSERT_TRUE(WriteTextFile(store_ + "page.txt", "0123456789"));
  }
  // The recipient's state in the message's status file.
  std::string RecipientState() {
    const std::string status = ReadTextFile(store_ + "20150110/11/0000ABCD.INI");
    // The key with its "=" is 14 characters long, hence the 14 below: the value runs from there to
    // the line end, giving "Pending" for the file SetUp writes. An empty string means the
    // recipient has no entry.
    const size_t at = status.find("+447700900456=");
    return at == std::string::npos ? "" : status.substr(at + 14, status.find_first_of("\r\n", at) - at - 14);
  }
  // Each header passed in must end with its own CRLF, because the final CRLF added here is the
  // blank line that closes the header block. The default peer is the loopback address, which needs
  // no id for a stored message, so tests of the recipient check pass another peer.
  std::string Get(const std::string& path, const std::string& headers = "", const std::string& peer = "127.0.0.1",
                  const char* method = "GET") {
    return DriveRelayRequest(std::string(method) + " " + path + " HTTP/1.1\r\nHost: r\r\n" + headers + "\r\n", peer);
  }
  RelayTestFolder folder_;
  // Ends with a separator, since file names are appended to it directly.
  std::string store_;
};

TEST_F(StoredContent, NoPathLeavesTheStore) {
  ASSERT_TRUE(WriteTextFile(folder_.Data() + "secret.txt", "secret"));
  // This file lies inside the store, so its 404 is a refusal of the name and not of a path that
  // climbs out.
  ASSERT_TRUE(WriteTextFile(store_ + "URL.DB", "links"));
  const char* paths[] = {
      "/../secret.txt",       "/%2e%2e/secret.txt",       "/..%2fsecret.txt", "/..\\secret.txt",
      "/....//secret.txt",    "/.%2e/.%2e/secret.txt",    "/a/../../secret.txt", "/%2e%2e%5csecret.txt",
      "/URL.DB",              "/url.db",                  "/page.txt%00.mms", "//etc/passwd",
  };
  for (const char* path : paths) {
    const std::string answer = Get(path);
    // rfind with position 0 can only match at the start, so a result of 0 means the answer begins
    // with this status line.
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << path << "\n" << answer;
    EXPECT_EQ(answer.find("secret\r"), std::string::npos) << path;
  }
  EXPECT_EQ(AnswerBody(Get("/page.txt")), "0123456789");
  // Lookup ignores case, so the 404 for /url.db above cannot be put down to a differently spelled
  // file name.
  EXPECT_EQ(AnswerBody(Get("/PAGE.TXT")), "0123456789");
}

TEST_F(StoredContent, RootServesTheIndexPage) {
  EXPECT_EQ(Get("/").rfind("HTTP/1.1 404", 0), 0u);
  // The file appears between two requests, so the second must look at the disk again and not reuse
  // the earlier 404.
  ASSERT_TRUE(WriteTextFile(store_ + "index.htm", "<p>hi</p>"));
  EXPECT_EQ(AnswerBody(Get("/")), "<p>hi</p>");
}

TEST_F(StoredContent, StoredMessageOnlyForItsRecipient) {
  folder_.Orlix("ConvertImages=No\r\n");
  // %2B is the encoded "+", so the id becomes +447700900456, the key in the status file.
  const std::string ok = Get("/20150110/11/0000ABCD.mms?id=%2B447700900456", "", "192.0.2.7");
  EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
  // Read before the next two fetches, which could otherwise be what changed the state.
  EXPECT_EQ(RecipientState(), "Delivrd");
  // The relay's own address may fetch without an identifier.
  EXPECT_EQ(Get("/20150110/11/0000ABCD.mms", "", "127.0.0.1").rfind("HTTP/1.1 200 OK", 0), 0u);
  // Compact link: year 2015 (0F), January (1), day 10 (A), hour 11 (B), name, "I" for "+".
  EXPECT_EQ(Get("/0F1AB0000ABCD?I447700900456", "", "192.0.2.7").rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(StoredContent, RefusedRecipientIsAnsweredAsMissing) {
  // The refusal waits 5 s before it answers; one case covers the rule.
  const std::string answer = Get("/20150110/11/0000ABCD.mms?id=%2B449999", "", "192.0.2.7");
  EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
  // A refused request must leave the status file as it was, or the message would look retrieved.
  EXPECT_EQ(RecipientState(), "Pending");
}

TEST_F(StoredContent, RangesConditionalRequestsAndHead) {
  const std::string full = Get("/page.txt");
  const size_t at = full.find("Last-Modified: ");
  // Stops here if the header is missing: npos + 15 would wrap round to 14 and cut a meaningless
  // date out of the answer.
  ASSERT_NE(at, std::string::npos);
  const std::string lastModified = full.substr(at + 15, full.find("\r\n", at) - at - 15);
  EXPECT_NE(full.find("ETag: \""), std::string::npos);
  EXPECT_NE(full.find("Accept-Ranges: bytes\r\n"), std::string::npos);

  // Sending back the relay's own date shows that an equal time counts as unmodified; the 2001 date
  // below is older than the file, so the whole page comes again.
  EXPECT_EQ(Get("/page.txt", "If-Modified-Since: " + lastModified + "\r\n").rfind("HTTP/1.1 304 Not Modified\r\n", 0), 0u);
  EXPECT_EQ(Get("/page.txt", "If-Modified-Since: Mon, 01 Jan 2001 00:00:00 GMT\r\n").rfind("HTTP/1.1 200", 0), 0u);

  // The page has ten bytes, at offsets 0 to 9. An end past the file is clipped, so 8-100 yields
  // bytes 8 and 9; a start of 10 is already outside and gives 416. A reversed range such as 5-1 is
  // ignored and the whole file is sent with 200.
  struct Case {
    const char* range;
    const char* status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"bytes=0-0", "206 Partial Content", "0", "Content-Range: bytes 0-0/10"},
      {"bytes=3-", "206 Partial Content", "3456789", "Content-Range: bytes 3-9/10"},
      {"bytes=8-100", "206 Partial Content", "89", "Content-Range: bytes 8-9/10"},
      {"bytes=-", "206 Partial Content", "0123456789", "Content-Range: bytes 0-9/10"},
      {"bytes=10-", "416 Requested Range Exceeds File Size", "", "Content-Range: bytes 0-10/10"},
      {"bytes=5-1", "200 OK", "0123456789", ""},
  };
  for (const Case& c : cases) {
    const std::string answer = Get("/page.txt", std::string("Range: ") + c.range + "\r\n");
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status, 0), 0u) << c.range << answer;
    EXPECT_EQ(AnswerBody(answer), c.body) << c.range;
    // An empty string marks a case with no Content-Range to look for.
    if (c.contentRange[0] != '\0') {
      EXPECT_NE(answer.find(c.contentRange), std::string::npos) << c.range;
    }
  }

  const std::string head = Get("/page.txt", "", "127.0.0.1", "HEAD");
  // HEAD announces the length a GET would send, 10, while the body stays empty.
  EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_EQ(AnswerBody(head), "");
  // A HEAD of a stored message records no retrieval.
  EXPECT_EQ(AnswerBody(Get("/20150110/11/0000ABCD.mms?id=%2B447700900456", "", "192.0.2.7", "HEAD")), "");
  // The id was valid, so the same request as a GET would have changed this to "Delivrd".
  EXPECT_EQ(RecipientState(), "Pending");
}

TEST_F(StoredContent, WmlPageCarriesTheEscapedIdentifier) {
  ASSERT_TRUE(WriteTextFile(store_ + "card.wml", "<p>@@MSISDN@@ and @@msisdn@@</p>"));
  const std::string answer = Get("/card.wml?id=a<b", "Accept: text/vnd.wap.wml\r\n");
  const std::string body = AnswerBody(answer);
  EXPECT_EQ(body, "<p>a&lt;b and a&lt;b</p>");
  // The length must be counted after substitution: the stored template is 32 bytes, but each
  // ten-character placeholder becomes the six characters "a&lt;b", which leaves 24.
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos) << answer;
  // A client without WML gets the HTML page of the same name.
  ASSERT_TRUE(WriteTextFile(store_ + "card.HTM", "<html/>"));
  EXPECT_EQ(AnswerBody(Get("/card.wml")), "<html/>");
}

TEST_F(StoredContent, ReplyPageNamesTheOutcome) {
  // With replytext in the query, the same message path answers with a WML page instead of the
  // stored message, and the length must be that page's.
  const std::string answer = Get("/20150110/11/0000ABCD.mms?id=%2B447700900456&replytext=hello");
  EXPECT_NE(answer.find("Content-Type: text/vnd.wap.wml\r\n"), std::string::npos);
  EXPECT_NE(AnswerBody(answer).find("<card id=\"main\" title=\"Reply Sent\">"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Length: " + std::to_string(AnswerBody(answer).size())), std::string::npos);
}

// Every kind of file in the store, in every spelling, fetched by a stranger and by the
// message's recipient: only the message's content, and only for the recipient.
TEST_F(StoredContent, StoreGivesOnlyContentAndOnlyToARecipient) {
  folder_.Orlix("ConvertImages=No\r\n");
  SteppingClock clock;  // the refusals' waits pass on the test's clock
  InstallClock(&clock);
  const std::string message = store_ + "20150110/11/0000ABCD";
  ASSERT_TRUE(WriteTextFile(message + ".hdr", "From: +447700900123\r\nTo: +447700900456\r\n"));
  ASSERT_TRUE(WriteTextFile(message + ".HTM", "<p>page</p>"));
  std::filesystem::create_directories(message);
  ASSERT_TRUE(WriteTextFile(message + "/photo.jpg", "jpeg"));
  ASSERT_TRUE(WriteTextFile(message + "/parts.hdr", "headers"));
  // A text file is served from the top of the store, as page.txt is, but not from a message's
  // directory.
  ASSERT_TRUE(WriteTextFile(store_ + "20150110/11/notes.txt", "notes"));
  const std::string recipient = "?id=%2B447700900456";
  const std::string stranger = "192.0.2.7";

  // Never served, to anyone, however spelled.
  const char* never[] = {
      "/20150110/11/0000ABCD.INI",         "/20150110/11/0000abcd.ini",      "/20150110/11/0000ABCD%2eINI",
      "/20150110%2f11%2f0000ABCD.INI",     "/20150110\\11\\0000ABCD.INI",  "/20150110/11/0000ABCD.hdr",
      "/20150110/11/0000ABCD.HDR",         "/20150110/11/0000ABCD/parts.hdr", "/20150110/11/notes.txt",
      "/20150110/11/0000ABCD.INI.mms",     "/20150110/11/0000ABCD.mms.INI",   "/20150110/11/0000ABCD",
      "/20150110//11/0000ABCD.mms",        "/20150110/11/0000ABCD.x",         "/%32%30150110/11/0000ABCD.INI",
  };
  for (const char* path : never) {
    // Each path is also tried with the valid recipient's id, so the refusal must come from the
    // path itself and not from who asks. The escapes decode to ordinary characters: %2e is ".",
    // %2f is "/" and %32%30 is "20".
    for (const std::string& query : {std::string(), recipient}) {
      const std::string answer = Get(path + query, "", stranger);
      EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << path << query << "\n" << answer;
    }
  }
  // Content: not to a stranger, nor to a number that is no recipient; to the recipient, yes.
  const char* content[] = {"/20150110/11/0000ABCD.mms", "/20150110/11/0000abcd.MMS", "/20150110/11/0000ABCD.htm",
                           "/20150110/11/0000ABCD/photo.jpg"};
  for (const char* path : content) {
    EXPECT_EQ(Get(path, "", stranger).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << path;
    EXPECT_EQ(Get(std::string(path) + "?id=%2B447700900999", "", stranger).rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u)
        << path;
    // This loop has to run before the one that serves the recipient, because the first successful
    // fetch ends the "Pending" state.
    EXPECT_EQ(RecipientState(), "Pending") << path;
  }
  for (const char* path : content) {
    const std::string answer = Get(path + recipient, "", stranger);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << path << "\n" << answer;
  }
  // The loop above checks only status lines; this confirms that the part's own bytes are sent.
  EXPECT_EQ(AnswerBody(Get("/20150110/11/0000ABCD/photo.jpg" + recipient, "", stranger)), "jpeg");
  EXPECT_EQ(RecipientState(), "Delivrd");
  // A message whose status file is gone has no recipient to serve.
  ASSERT_TRUE(std::filesystem::remove(message + ".INI"));
  EXPECT_EQ(Get("/20150110/11/0000ABCD.mms" + recipient, "", stranger).rfind("HTTP/1.1 404", 0), 0u);
  // The clock is a local object, so its pointer is replaced before the scope ends and the object
  // is destroyed.
  InstallClock(nullptr);
}

}  // namespace
