// The MX resolver: the codec over crafted datagrams, and lookups against in-process name
// servers on loopback UDP (preferences, the ten-record cap, aliases, name errors, referrals,
// identifiers, resends and the idle limit), plus the name-server list.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "relay/email/mx_resolver.h"
#include "tests/support/child_process.h"
#include "tests/support/debug_log_folder.h"
#include "tests/support/stepping_clock.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Network order, high octet first: 0x8180 is stored as 0x81 0x80.
void Put16(Bytes* out, uint16_t value) {
  out->push_back(static_cast<uint8_t>(value >> 8));
  out->push_back(static_cast<uint8_t>(value));
}

// The wire form of a name: each label after its length, then a zero. "x.test" becomes 1 'x' 4 't'
// 'e' 's' 't' 0, and an empty name just the zero. Labels must not exceed 63 octets, as the two top
// bits of a length octet mark a pointer.
Bytes Name(const std::string& name) {
  Bytes out;
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    out.push_back(static_cast<uint8_t>(dot - start));
    out.insert(out.end(), name.begin() + static_cast<std::ptrdiff_t>(start), name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  out.push_back(0);
  return out;
}

// Type and data of a record; Answer adds the owner name, class, lifetime and data length.
struct Record {
  uint16_t type;
  Bytes data;
};

// MX data is the preference followed by the host name, written out in full without a pointer.
Record Mx(uint16_t preference, const std::string& host) {
  Record record{15, {}};
  Put16(&record.data, preference);
  const Bytes name = Name(host);
  record.data.insert(record.data.end(), name.begin(), name.end());
  return record;
}
Record Cname(const std::string& target) { return {5, Name(target)}; }
Record Ns(const std::string& server) { return {2, Name(server)}; }

// An answer to the query: its identifier and question, the flags, then the records (owner
// name a pointer to the question's name).
Bytes Answer(const Bytes& query, uint16_t flags, const std::vector<Record>& answers,
             const std::vector<Record>& authority = {}) {
  // The query must have its full 12-octet header and nothing after its question, since everything
  // from octet 12 on is copied as the question.
  Bytes out;
  out.push_back(query[0]);
  out.push_back(query[1]);
  Put16(&out, flags);
  // The four counts of the header: one question, the answers, the authority records and no
  // additional ones. They must agree with the records written below.
  Put16(&out, 1);
  Put16(&out, static_cast<uint16_t>(answers.size()));
  Put16(&out, static_cast<uint16_t>(authority.size()));
  Put16(&out, 0);
  out.insert(out.end(), query.begin() + 12, query.end());
  for (const std::vector<Record>* section : {&answers, &authority}) {
    for (const Record& record : *section) {
      // 0xC0 0x0C is a pointer to offset 12, where the question's name starts right after the
      // header.
      out.push_back(0xC0);
      out.push_back(12);
      Put16(&out, record.type);
      Put16(&out, 1);
      // The lifetime has 32 bits and is written as two halves, 0 and 300 seconds.
      Put16(&out, 0);
      Put16(&out, 300);
      Put16(&out, static_cast<uint16_t>(record.data.size()));
      out.insert(out.end(), record.data.begin(), record.data.end());
    }
  }
  return out;
}

// The domain asked for in a query.
std::string QuestionName(const Bytes& query) {
  std::string name;
  // Steps from one length octet to the next until the closing zero. It expects a whole query whose
  // name is written out without pointers, as BuildMxQuery makes it.
  for (size_t at = 12; at < query.size() && query[at] != 0; at += 1 + query[at]) {
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(&query[at + 1]), query[at]);
  }
  return name;
}

// A name server on 127.0.0.1: each query goes to the handler, whose datagrams (none: silence)
// are sent back.
class FakeNameServer {
 public:
  using Handler = std::function<std::vector<Bytes>(const Bytes& query)>;
  // The port in the address is zero, so the system picks a free one and getsockname reads it back;
  // several servers can thus run side by side. The socket is bound before the constructor returns,
  // so a query sent at once waits in its buffer even if the thread is not running yet.
  explicit FakeNameServer(Handler handler) : handler_(std::move(handler)) {
    socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The thread must have ended before the socket is closed, or it would go on polling a descriptor
  // that may already belong to something else.
  ~FakeNameServer() {
    stop_.store(true);
    thread_.join();
    close(socket_);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, because the server thread may add a question at any time.
  std::vector<std::string> Questions() {
    std::lock_guard<std::mutex> hold(lock_);
    return questions_;
  }

 private:
  void Serve() {
    while (!stop_.load()) {
      pollfd watch{socket_, POLLIN, 0};
      // The 20 ms limit lets the loop look at stop_ regularly; with an endless wait the destructor
      // would hang in join.
      if (poll(&watch, 1, 20) <= 0) continue;
      Bytes query(2048);
      sockaddr_in from{};
      socklen_t length = sizeof(from);
      const ssize_t n = recvfrom(socket_, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n <= 0) continue;
      query.resize(static_cast<size_t>(n));
      {
        // The question is noted before any reply goes out, so a test whose lookup got an answer
        // can check Questions at once. The lock is released again before the handler runs.
        std::lock_guard<std::mutex> hold(lock_);
        questions_.push_back(QuestionName(query));
      }
      // The handler runs on the server thread, so whatever it captures by reference must be set
      // before the first query is sent.
      for (const Bytes& reply : handler_(query)) {
        sendto(socket_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
      }
    }
  }

  Handler handler_;
  int socket_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::string> questions_;
  std::thread thread_;
};

// Each record as "host/preference", so that one comparison covers hosts, preferences and order.
std::vector<std::string> Hosts(const std::vector<MxRecord>& records) {
  std::vector<std::string> hosts;
  for (const MxRecord& record : records) hosts.push_back(record.host + "/" + std::to_string(record.preference));
  return hosts;
}

class MxResolver : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseDataFolderWithDebugLog(dir_)); }
  void TearDown() override {
    // Takes out a test clock even if the test ended early on a failed assertion; the clock is a
    // local of the test and is gone by now.
    InstallClock(nullptr);
    StopDebugLogForTest();
  }
  std::string DebugLog() const { return ReadDebugLog(dir_); }
  TempDir dir_;
};

// ---- Codec ---------------------------------------------------------------------------------------

TEST_F(MxResolver, QueryCarriesTheDomainAndRefusesWhatDoesNotFit) {
  Bytes query;
  ASSERT_TRUE(BuildMxQuery(0x1234, "mail.example.test", &query));
  // The identifier, the flags with recursion desired, the counts with one question, the name label
  // by label, then type 15 (MX) and class 1.
  const Bytes expected = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0, 4, 'm', 'a', 'i', 'l', 7, 'e', 'x',
                          'a', 'm', 'p', 'l', 'e', 4, 't', 'e', 's', 't', 0, 0, 15, 0, 1};
  EXPECT_EQ(query, expected);
  EXPECT_TRUE(BuildMxQuery(1, std::string(63, 'a') + ".test", &query));
  // 63 octets, accepted above, is the longest label. One more is refused, and so are an empty name
  // and an empty label in the middle or at the start.
  for (const std::string& bad : {std::string(64, 'a') + ".test", std::string(""), std::string("a..b"),
                                 std::string(".a")}) {
    EXPECT_FALSE(BuildMxQuery(1, bad, &query)) << bad;
  }
}

TEST_F(MxResolver, MalformedAnswersAreRefusedWithoutReadingPastThem) {
  Bytes query;
  ASSERT_TRUE(BuildMxQuery(7, "x.test", &query));
  const Bytes good = Answer(query, 0x8180, {Mx(10, "mx.x.test")});
  MxAnswer answer;
  ASSERT_TRUE(ParseMxAnswer(good.data(), good.size(), &answer));
  ASSERT_EQ(answer.records.size(), 1u);
  EXPECT_EQ(answer.records[0].host, "mx.x.test");

  // Every cut of a good answer is refused (the copy is exactly as long, so a read past it is
  // caught by the address sanitizer as well).
  for (size_t size = 0; size < good.size(); ++size) {
    Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_FALSE(ParseMxAnswer(cut.data(), cut.size(), &answer)) << size;
  }
  struct Case {
    const char* name;
    Record record;
  };
  Bytes loop = {0, 5};          // preference, then a pointer to itself (offset filled below)
  // Five labels of 63 octets, each allowed by itself, make a name of 321 octets with lengths and
  // closing zero, so only a check of the total can refuse it.
  Bytes longName = {0, 5};
  for (int i = 0; i < 5; ++i) {
    longName.push_back(63);
    longName.insert(longName.end(), 63, 'a');
  }
  longName.push_back(0);
  Record loopRecord{15, loop};
  // The MX data starts after header, question and the record's 12 fixed bytes.
  const uint16_t dataAt = static_cast<uint16_t>(query.size() + 12 + 2);
  // dataAt is the place of this pointer itself: the query for "x.test" has 24 octets, the fixed
  // part of the record 12 and the preference 2, which gives 38. The pointer 0xC0 0x26 thus leads
  // back to itself, and following it without a limit would never end.
  loopRecord.data.push_back(static_cast<uint8_t>(0xC0 | dataAt >> 8));
  loopRecord.data.push_back(static_cast<uint8_t>(dataAt));
  // Offset 255, while the whole message has only 40 octets.
  Record forward{15, {0, 5, 0xC0, 0xFF}};  // points past the end
  const std::vector<Case> cases = {
      {"pointer loop", loopRecord},
      {"name over 255 characters", Record{15, longName}},
      {"pointer past the end", forward},
      {"label past its record", Record{15, {0, 5, 40, 'a', 0}}},
  };
  // The frame around each bad record is correct, with true counts and data lengths, so the refusal
  // can come only from the name inside the record.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bad = Answer(query, 0x8180, {c.record});
    EXPECT_FALSE(ParseMxAnswer(bad.data(), bad.size(), &answer));
  }
}

// ---- Lookups ---------------------------------------------------------------------------------------

TEST_F(MxResolver, RecordsAreOrderedByPreferenceAndCappedAtTen) {
  FakeNameServer three([](const Bytes& q) {
    return std::vector<Bytes>{Answer(q, 0x8180, {Mx(20, "c.x.test"), Mx(10, "a.x.test"), Mx(10, "b.x.test")})};
  });
  std::vector<MxRecord> result;
  EXPECT_EQ(LookupMXRecords("x.test", three.Address(), &result), 0);
  // Sorted by preference, lowest first; the two records with 10 stand in the order of the answer.
  EXPECT_EQ(Hosts(result), (std::vector<std::string>{"a.x.test/10", "b.x.test/10", "c.x.test/20"}));

  FakeNameServer twelve([](const Bytes& q) {
    std::vector<Record> records;
    // The preferences fall from 100 to 89, so the two records past the cap, h10 and h11, would be
    // the best ones. Sorting before capping would put h11 in front, which the checks below rule
    // out.
    for (int i = 0; i < 12; ++i) records.push_back(Mx(static_cast<uint16_t>(100 - i), "h" + std::to_string(i) + ".test"));
    return std::vector<Bytes>{Answer(q, 0x8180, records)};
  });
  EXPECT_EQ(LookupMXRecords("x.test", twelve.Address(), &result), 0);
  // The same vector was filled by the first lookup, so a size of exactly ten also shows that the
  // old records are gone.
  ASSERT_EQ(result.size(), 10u);
  EXPECT_EQ(result.front().host, "h9.test");  // the first ten in answer order, then sorted
  EXPECT_EQ(result.back().host, "h0.test");
  const std::string log = DebugLog();
  EXPECT_NE(log.find("Querying host " + three.Address() + " for MX record of x.test"), std::string::npos);
  EXPECT_NE(log.find("MX Result for x.test:  a.x.test 10"), std::string::npos);
}

TEST_F(MxResolver, AliasIsAskedAtTheSameServerAndNameErrorsNeedAuthority) {
  // The flags tell the two name errors apart: both end in code 3, but 0x8583 has the authoritative
  // bit 0x0400 set and 0x8183 does not.
  FakeNameServer server([](const Bytes& q) {
    const std::string name = QuestionName(q);
    if (name == "alias.test") return std::vector<Bytes>{Answer(q, 0x8180, {Cname("real.test")})};
    if (name == "real.test") return std::vector<Bytes>{Answer(q, 0x8180, {Mx(5, "mx.real.test")})};
    if (name == "gone.test") return std::vector<Bytes>{Answer(q, 0x8583, {})};  // authoritative NXDOMAIN
    if (name == "maybe.test") return std::vector<Bytes>{Answer(q, 0x8183, {})};
    return std::vector<Bytes>{Answer(q, 0x8180, {})};  // no records
  });
  std::vector<MxRecord> result;
  // LookupMXRecords returns 0 when records were found, -1 when an authoritative server says the
  // name does not exist, and 1 when the lookup gave no result for another reason.
  EXPECT_EQ(LookupMXRecords("alias.test", server.Address(), &result), 0);
  EXPECT_EQ(Hosts(result), (std::vector<std::string>{"mx.real.test/5"}));
  // One lookup led to two questions at this server: the alias, then the name it stands for.
  EXPECT_EQ(server.Questions(), (std::vector<std::string>{"alias.test", "real.test"}));
  EXPECT_EQ(LookupMXRecords("gone.test", server.Address(), &result), -1);
  EXPECT_NE(DebugLog().find("DNS lookup for gone.test MX record failed!"), std::string::npos);
  EXPECT_EQ(LookupMXRecords("maybe.test", server.Address(), &result), 1);
  EXPECT_EQ(LookupMXRecords("empty.test", server.Address(), &result), 1);
  // A domain that does not fit a query is refused before anything is sent.
  const size_t asked = server.Questions().size();
  EXPECT_EQ(LookupMXRecords(std::string(64, 'a') + ".test", server.Address(), &result), 1);
  EXPECT_EQ(server.Questions().size(), asked);
}

TEST_F(MxResolver, ReferralsGoToOtherServersOncePerLookup) {
  FakeNameServer second([](const Bytes& q) { return std::vector<Bytes>{Answer(q, 0x8580, {Mx(1, "mx.x.test")})}; });
  const std::string secondAddress = second.Address();
  FakeNameServer* firstPtr = nullptr;
  std::string firstAddress;
  FakeNameServer first([&](const Bytes& q) {
    // Refers to itself (not followed) and then to the second server.
    return std::vector<Bytes>{Answer(q, 0x8100, {}, {Ns(firstAddress), Ns(secondAddress)})};
  });
  firstPtr = &first;
  // The port is known only once the server exists, so the handler holds a reference to this
  // string. It has to be filled before the lookup below sends the first query.
  firstAddress = first.Address();
  std::vector<MxRecord> result;
  EXPECT_EQ(LookupMXRecords("x.test", first.Address(), &result), 0);
  EXPECT_EQ(Hosts(result), (std::vector<std::string>{"mx.x.test/1"}));
  // A second question here would mean that the reference back to the same server was followed.
  EXPECT_EQ(firstPtr->Questions().size(), 1u);
  EXPECT_NE(DebugLog().find("Referral to name server " + secondAddress), std::string::npos);
  EXPECT_EQ(DebugLog().find("Referral to name server " + firstAddress), std::string::npos);
  EXPECT_EQ(second.Questions().size(), 1u);

  // Two servers referring to each other: each is asked once, then the lookup gives up.
  std::string aAddress;
  std::string bAddress;
  FakeNameServer a([&](const Bytes& q) { return std::vector<Bytes>{Answer(q, 0x8100, {}, {Ns(bAddress)})}; });
  FakeNameServer b([&](const Bytes& q) { return std::vector<Bytes>{Answer(q, 0x8100, {}, {Ns(aAddress)})}; });
  // Each handler names the other server, so both addresses are set after both servers exist and
  // before the lookup starts.
  aAddress = a.Address();
  bAddress = b.Address();
  EXPECT_EQ(LookupMXRecords("x.test", a.Address(), &result), 1);
  EXPECT_EQ(a.Questions().size(), 1u);
  EXPECT_EQ(b.Questions().size(), 1u);
}

TEST_F(MxResolver, OnlyTheQueryIdentifierIsAcceptedAndSilenceEndsOnTheIdleClock) {
  FakeNameServer server([](const Bytes& q) {
    Bytes stranger = Answer(q, 0x8180, {Mx(1, "wrong.test")});
    // Flipping all bits of the low identifier octet makes it differ from the query's in every
    // case. This datagram is sent first, so a resolver that took the first answer would return
    // wrong.test.
    stranger[1] ^= 0xFF;
    return std::vector<Bytes>{stranger, Answer(q, 0x8180, {Mx(2, "right.test")})};
  });
  std::vector<MxRecord> result;
  EXPECT_EQ(LookupMXRecords("x.test", server.Address(), &result), 0);
  EXPECT_EQ(Hosts(result), (std::vector<std::string>{"right.test/2"}));

  // Every look at the time moves it on: the waits take the same looks on any machine.
  SteppingClock clock;
  InstallClock(&clock);
  FakeNameServer silent([](const Bytes&) { return std::vector<Bytes>{}; });
  // The last argument is the idle limit in seconds. Ten seconds pass on the stepping clock only,
  // so the test need not wait for them.
  EXPECT_EQ(LookupMXRecords("x.test", silent.Address(), &result, kMxLookupDepth, 10), 1);
  InstallClock(nullptr);
  // Resent every 2 s until 10 s of silence passed; the server notes each question on its own
  // thread.
  EXPECT_TRUE(WaitUntil(5000, [&] { return silent.Questions().size() >= 5u; })) << silent.Questions().size();
  EXPECT_LE(silent.Questions().size(), 7u);
}

TEST_F(MxResolver, NameServersComeFromTheSettingElseTheResolverFile) {
  struct Case {
    const char* text;
    std::vector<std::string> servers;
  };
  // The keyword may be indented and followed by a tab, one line may name several servers,
  // separated by blanks or commas, and comments and other keywords are passed over. "nameservers"
  // is not the keyword, so that text counts as naming none, and the five built-in addresses are
  // used as for an empty text.
  const std::vector<Case> cases = {
      {"# comment\nnameserver 10.0.0.1\nsearch x.test\n nameserver\t10.0.0.2\n", {"10.0.0.1", "10.0.0.2"}},
      {"nameserver 10.0.0.1, 10.0.0.2\n", {"10.0.0.1", "10.0.0.2"}},
      {"nameserver 10.0.0.1 10.0.0.2\r\n", {"10.0.0.1", "10.0.0.2"}},
      {"nameservers 1.1.1.1\n", {"198.41.0.4", "170.247.170.2", "192.33.4.12", "199.7.91.13", "192.203.230.10"}},
      {"", {"198.41.0.4", "170.247.170.2", "192.33.4.12", "199.7.91.13", "192.203.230.10"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> list;
    EXPECT_EQ(DNSServerListFromText(c.text, &list), static_cast<int>(c.servers.size()));
    EXPECT_EQ(list, c.servers) << c.text;
  }
  const std::string orlix = dir_.File("ORLIX.INI");
  ASSERT_TRUE(WriteTextFile(orlix, "[ORLIX]\r\nDNSServers=127.0.0.1:5353, ns.test\r\n"));
  // The settings file has to be chosen before GetDNSServerList is called, since that reads the
  // DNSServers setting from it.
  ORLIXIniSetFilename(orlix.c_str());
  std::vector<std::string> list;
  EXPECT_EQ(GetDNSServerList(&list), 2);
  // The setting is split at the comma and the blank is dropped; an item may be an address with a
  // port or a host name, and is returned as written.
  EXPECT_EQ(list, (std::vector<std::string>{"127.0.0.1:5353", "ns.test"}));
}

}  // namespace
