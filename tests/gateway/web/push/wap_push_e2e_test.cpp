// test-labels: e2e
// test-resource-lock: udp2948
// WAP push through the built tollans: curl sends SI, SL, bookmark and advanced pushes over
// the URL interface with the loop-back account, kannel's test_ppg pushes SI and SL documents
// as a push initiator, and curl sends the malformed push submissions. The queue files are read
// back key by key; the datagram for 127.0.0.2 is caught on its port 2948.
//
// Subtle: no SMS connection is configured, so every queued file stays where the gateway
// published it for the test to read.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/fixed_port_lock.h"
#include "tests/support/gateway_run.h"
#include "tests/support/test_support.h"

namespace {

// The pushes are made by separate programs, started by absolute path, so what reaches the gateway
// comes from clients that share none of its code.
constexpr const char* kTestPpg = "/usr/lib/kannel/test/test_ppg";
constexpr const char* kCurl = "/usr/bin/curl";

// A printf format, not a finished document: the first %s takes the push id, the second the phone
// number. The IPv4 address is fixed, so one submission asks for a queue file and a datagram at
// once. A literal percent sign added here would have to be doubled.
const char kPapDocument[] =
    "<?xml version=\"1.0\"?>\n"
    "<!DOCTYPE pap PUBLIC \"-//WAPFORUM//DTD PAP//EN\" \"http://www.wapforum.org/DTD/pap_1.0.dtd\">\n"
    "<pap>\n  <push-message push-id=\"%s\" progress-notes-requested=\"false\">\n"
    "    <address address-value=\"WAPPUSH=%s/TYPE=PLMN@ppg.example\"></address>\n"
    "    <address address-value=\"WAPPUSH=127.0.0.2/TYPE=IPv4@ppg.example\"></address>\n"
    "    <quality-of-service priority=\"low\" delivery-method=\"unconfirmed\" bearer=\"sms\"></quality-of-service>\n"
    "  </push-message>\n</pap>\n";

class WapPushEndToEnd : public ::testing::Test, public GatewayRun {
 protected:
  // The gateway is ended here rather than in the test body, because a failed ASSERT returns from
  // the body early and would skip a call at its end.
  void TearDown() override { Finish(); }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(webPort_) + "/"; }

  // Writes the settings, starts the gateway and returns once its web port answers. The ASSERTs
  // inside leave only this function, so a caller has to wrap the call in ASSERT_NO_FATAL_FAILURE
  // to stop as well.
  void Start() {
    webPort_ = FindFreePort();
    // The port has to be in TOLLAN.INI before the gateway starts, as BaseUrl() builds its requests
    // from the same webPort_.
    ASSERT_TRUE(WriteTextFile(data_.File("TOLLAN.INI"),
                              "[TOLLAN]\r\nWebPort=" + std::to_string(webPort_) + "\r\nDebug=Yes\r\n"));
    ASSERT_NO_FATAL_FAILURE(StartGateway());
    ASSERT_TRUE(WaitUntil(kGatewayBindWaitMs, [&] {
      int status = 0;
      const std::string code = RunAndCapture(
          {kCurl, "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2", BaseUrl()}, &status);
      // curl prints 000 as the status code when it got no HTTP response, so any real status, even
      // a refusal for lack of credentials, shows that the listener is up.
      return status == 0 && code != "000";
    })) << Diagnostics();
  }

  // A GET of the URL interface with the loop-back account; the page.
  std::string Get(const std::string& query) {
    // The query is appended as it stands, so callers percent-encode it themselves. The plus of an
    // international number, for one, is written %2B, because a bare plus stands for a blank in
    // form encoding.
    return RunAndCapture({kCurl, "-s", "--max-time", "30", "-u", "localsystem:vokt", BaseUrl() + "?" + query});
  }

  // The keys of the queue files of one recipient, in file name order.
  std::vector<std::map<std::string, std::string>> FilesFor(const std::string& recipient) {
    // Reads the whole queue anew on each call. Files of earlier pushes stay in the folder, so a
    // count of one holds only while every push in the test has a recipient of its own.
    std::vector<std::map<std::string, std::string>> files;
    for (const std::string& path : FilesUnder(QueueFolder(), {".req"})) {
      std::map<std::string, std::string> keys;
      for (const std::string& line : SplitLines(ReadTextFile(path))) {
        // Splitting at the first equals sign keeps later ones in the value: "a=b=c" gives key "a"
        // and value "b=c". Lines without the sign are skipped, and a repeated key keeps its last
        // value.
        const size_t equals = line.find('=');
        if (equals != std::string::npos) keys[line.substr(0, equals)] = line.substr(equals + 1);
      }
      // The lookup adds an empty PhoneNumber to a file that has none, so such a file would match
      // only an empty recipient.
      if (keys["PhoneNumber"] == recipient) files.push_back(keys);
    }
    return files;
  }

  // A posted push submission with curl; the answer body.
  std::string PostPap(const std::string& name, const std::string& contentType, const std::string& body) {
    // The case name becomes part of a file name, so it must not contain a slash. Blanks are fine,
    // since the command is passed as a list of arguments.
    const std::string path = data_.File(name + ".body");
    EXPECT_TRUE(WriteTextFile(path, body));
    std::vector<std::string> command = {kCurl, "-s", "--max-time", "30", "-u", "localsystem:vokt"};
    // With an empty type no header is given, and curl then sends its own default for posted data,
    // the form type, rather than no Content-Type at all.
    if (!contentType.empty()) {
      command.push_back("-H");
      command.push_back("Content-Type: " + contentType);
    }
    // The multipart delimiters depend on their CR LF pairs. The plain --data option strips line
    // breaks when it reads a file, which would join the delimiters to the text around them.
    command.push_back("--data-binary");
    command.push_back("@" + path);
    command.push_back(BaseUrl() + "PAP");
    return RunAndCapture(command);
  }
};

// Returns the raw value of the first desc attribute, with XML entities left undecoded, or an empty
// string if there is none. The 6 is the length of desc=" with its quote: in <r desc="No"/> the
// attribute is found at 3, the value starts at 9 and two characters are taken.
std::string Desc(const std::string& answer) {
  const size_t at = answer.find("desc=\"");
  if (at == std::string::npos) return "";
  return answer.substr(at + 6, answer.find('"', at + 6) - at - 6);
}

TEST_F(WapPushEndToEnd, UrlPushesAndPushInitiatorsReachTheQueue) {
  ASSERT_EQ(access(kTestPpg, X_OK), 0) << kTestPpg << " is missing: run scripts/setup (package kannel-extras)";
  ASSERT_NO_FATAL_FAILURE(Start());

  // The SI of the quick start: one message, the WAP push port header.
  std::string page = Get("PhoneNumber=%2B447700900123&WAPURL=www.example.com&Text=Hi");
  EXPECT_EQ(CountLines(page, "MessageID="), 1u) << page;
  auto files = FilesFor("+447700900123");
  ASSERT_EQ(files.size(), 1u) << Diagnostics();
  // Read as hex, 0B84 is 2948, the destination port, and 23F0 is 9200, the source port. The
  // datagram below uses the same pair.
  EXPECT_EQ(files[0]["UDH"], "0605040B8423F0");
  EXPECT_EQ(files[0]["Data"].substr(2), "0601AE02056A0045C60D036578616D706C652E636F6D0001034869000101");
  EXPECT_EQ(files[0]["pid"], "00");
  EXPECT_EQ(files[0]["dcs"], "F5");
  EXPECT_EQ(files[0]["Binary"], "1");

  struct UrlCase {
    const char* query;
    const char* recipient;
    const char* udh;
    const char* dataAfterTid;  // the PDU after its transaction id; "" = not checked
  };
  // The recipients 9001 to 9005 differ so that FilesFor finds one file per case. The bookmark is
  // the one case that expects another port pair in its header.
  const UrlCase cases[] = {
      {"PhoneNumber=9001&WAPURL=http://x.example/&WAPSL=1&WAPSLACTION=cache", "9001", "0605040B8423F0",
       "0601B002066A00850903782E6578616D706C652F000701"},
      {"PhoneNumber=9002&WAPBookmark=x.example&Text=X", "9002", "060504C34FC002", ""},
      {"PhoneNumber=9003&WAPPUSHADV_CONTENT_TYPE=application/vnd.wap.slc&WAPPUSHADV_CONTENT_ENCODING=hex"
       "&WAPPUSHADV_CONTENT=02066A00",
       "9003", "0605040B8423F0", ""},
      {"PhoneNumber=9004&WAPPUSHADV_CONTENT_TYPE=text/vnd.wap.si&WAPPUSHADV_CONTENT_ENCODING=xml"
       "&WAPPUSHADV_CONTENT=%3Csi%3E%3Cindication%20href%3D%22http%3A%2F%2Fa.example%2F%22%3EHi%3C%2Findication%3E"
       "%3C%2Fsi%3E",
       "9004", "0605040B8423F0", ""},
      {"PhoneNumber=9005&WAPPUSHADV_CONTENT_TYPE=text/plain&WAPPUSHADV_CONTENT=hello", "9005", "0605040B8423F0", ""},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.query);
    page = Get(c.query);
    EXPECT_EQ(CountLines(page, "MessageID="), 1u) << page;
    files = FilesFor(c.recipient);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["UDH"], c.udh);
    EXPECT_EQ(files[0]["Binary"], "1");
    if (c.dataAfterTid[0] != 0) {
      EXPECT_EQ(files[0]["Data"].substr(2), c.dataAfterTid);
    }
  }
  // 68656C6C6F is "hello" in hex: content given without an encoding has to arrive octet for octet.
  // Its position is left open because the push headers come before it.
  EXPECT_NE(FilesFor("9005")[0]["Data"].find("68656C6C6F"), std::string::npos);

  // A push initiator: SI and SL, each to a phone and to 127.0.0.2.
  const WapPushPortsLock ports;
  ASSERT_TRUE(ports.held()) << ports.error();
  const int catcher = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(2948);
  inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
  // Bound before the first push is submitted, because a datagram sent to a port nobody listens on
  // is lost and not sent again.
  ASSERT_EQ(bind(catcher, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  timeval wait{10, 0};
  // Without the timeout a datagram that never comes would block recvfrom for good. With it the
  // call returns -1 after ten seconds and the check on got fails.
  setsockopt(catcher, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  ASSERT_TRUE(WriteTextFile(data_.File("si.xml"),
                            "<?xml version=\"1.0\"?>\n<!DOCTYPE si PUBLIC \"-//WAPFORUM//DTD SI 1.0//EN\" "
                            "\"http://www.wapforum.org/DTD/si.dtd\">\n<si><indication href=\"http://www.example.com/\" "
                            "si-id=\"1@example\" action=\"signal-high\">You have mail</indication></si>\n"));
  ASSERT_TRUE(WriteTextFile(data_.File("sl.xml"),
                            "<?xml version=\"1.0\"?>\n<!DOCTYPE sl PUBLIC \"-//WAPFORUM//DTD SL 1.0//EN\" "
                            "\"http://www.wapforum.org/DTD/sl.dtd\">\n<sl href=\"http://www.example.com/sl\"/>\n"));
  const struct {
    const char* kind;
    const char* recipient;
    const char* contentType;
  } pushes[] = {{"si", "+447700900201", "AE"}, {"sl", "+447700900202", "B0"}};
  for (const auto& push : pushes) {
    SCOPED_TRACE(push.kind);
    char pap[sizeof(kPapDocument) + 64];
    std::snprintf(pap, sizeof(pap), kPapDocument, (std::string("id-") + push.kind + "@pi.example").c_str(),
                  push.recipient);
    const std::string papFile = data_.File(std::string("pap-") + push.kind + ".xml");
    ASSERT_TRUE(WriteTextFile(papFile, pap));
    // test_ppg reports on standard error.
    const std::string outputPath = data_.File(std::string("test_ppg-") + push.kind + ".out");
    ChildProcess initiator;
    // The account travels in the query of the URL here, while the curl requests carry it as basic
    // authentication.
    ASSERT_TRUE(initiator.Start(kTestPpg,
                                {"-v", "1", "-c", push.kind, BaseUrl() + "PAP?User=localsystem&Password=vokt",
                                 data_.File(std::string(push.kind) + ".xml"), papFile},
                                {}, outputPath));
    int status = -1;
    ASSERT_TRUE(initiator.Wait(60000, &status));
    const std::string output = ReadTextFile(outputPath);
    EXPECT_NE(output.find("1 succeeded, 0 failed"), std::string::npos) << output;
    files = FilesFor(push.recipient);
    ASSERT_EQ(files.size(), 1u) << output << Diagnostics();
    const std::string pdu = files[0]["Data"];
    EXPECT_EQ(files[0]["UDH"], "0605040B8423F0");
    // Transaction id, push, headers with the content type code first.
    EXPECT_EQ(pdu.substr(2, 2), "06");
    EXPECT_NE(pdu.find(push.contentType), std::string::npos);
    unsigned char datagram[2048];
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    // The datagram of this push is read before the next push starts, so the SI and the SL are each
    // compared with their own queue file.
    const ssize_t got = recvfrom(catcher, datagram, sizeof(datagram), 0, reinterpret_cast<sockaddr*>(&from), &length);
    ASSERT_GT(got, 0);
    EXPECT_EQ(ntohs(from.sin_port), 9200);
    // The queue file holds hex, two digits per octet, so a PDU of 50 octets gives 100 digits.
    // Equal sizes show that the phone and the IP address were sent PDUs of the same length.
    EXPECT_EQ(static_cast<size_t>(got) * 2, pdu.size());
  }
  close(catcher);

  // Malformed submissions, each with its description.
  const std::string control = "--b\r\nContent-Type: application/xml\r\n\r\n<pap><push-message push-id=\"m\">"
                              "<address address-value=\"WAPPUSH=9100/TYPE=PLMN@ppg\"/></push-message></pap>\r\n";
  const std::string content = "--b\r\nContent-Type: text/plain\r\n\r\nhello\r\n";
  struct Bad {
    const char* name;
    std::string contentType;
    std::string body;
    const char* desc;
  };
  // Each row stops at a different point: the type, the boundary parameter, the delimiter after the
  // first part, the one after the second, the address list, the content. Apart from its named
  // defect, a row such as "no boundary" is a full submission, so its description points to that
  // defect.
  const Bad bad[] = {
      {"not multipart", "application/xml", "<pap/>",
       "Unsupported or invalid Push Access Protocol (PAP) request - request is not multipart"},
      {"no boundary", "multipart/related", control + content + "--b--\r\n", "Multipart MIME boundary invalid or missing"},
      {"no second delimiter", "multipart/related; boundary=b", "--b\r\n<pap/>", "Closing MIME boundary not found"},
      {"no third delimiter", "multipart/related; boundary=b", control + content,
       "Closing MIME boundary for push content part not found"},
      {"no recipient", "multipart/related; boundary=b",
       "--b\r\n\r\n<pap><push-message push-id=\"m\"/></pap>\r\n" + content + "--b--\r\n", "No valid push recipients"},
      {"empty body", "multipart/related; boundary=b", control + "--b\r\nContent-Type: text/plain\r\n\r\n\r\n--b--\r\n",
       "Invalid push content"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(Desc(PostPap(b.name, b.contentType, b.body)), b.desc);
  }
  // A GET carries no body and curl adds no Content-Type to it, which leads to a description other
  // than the one for a wrong type. The path also differs from the PAP used above.
  const std::string get = RunAndCapture({kCurl, "-s", "--max-time", "30", "-u", "localsystem:vokt", BaseUrl() + "ppg"});
  EXPECT_EQ(Desc(get), "Unsupported or invalid Push Access Protocol (PAP) request - missing content type");
  // Several of the refused submissions do name 9100, so an empty result shows that a refusal
  // leaves nothing in the queue.
  EXPECT_TRUE(FilesFor("9100").empty());
}

}  // namespace
