// kannel started by a test (see kannel_peer.h).
//
// Subtle: mtbatch is a box of its own: it connects to bearerbox's smsbox port, so no smsbox
// is needed for MT traffic; an smsbox is started only for MO traffic (the sms-service).
#include "tests/support/kannel_peer.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "tests/support/peer_process.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kBearerbox = "/usr/sbin/bearerbox";
constexpr const char* kSmsbox = "/usr/sbin/smsbox";
constexpr const char* kMtbatch = "/usr/bin/mtbatch";
// Applies to each box separately, so a Start with an smsbox can wait twice this long.
constexpr int kReadyLimitMs = 20000;

}  // namespace

// The same id is written as the connection's name and as the only one it accepts, so messages can
// be steered to it by id. Values go in as they are, without escaping.
std::string KannelSmscGroup(const KannelSmppClient& client) {
  std::ostringstream text;
  text << "group = smsc\n"
       << "smsc = smpp\n"
       << "smsc-id = " << client.id << "\n"
       << "allowed-smsc-id = " << client.id << "\n"
       << "host = 127.0.0.1\n"
       << "port = " << client.port << "\n"
       << "receive-port = 0\n"
       << "transceiver-mode = " << (client.transceiver ? "true" : "false") << "\n"
       << "smsc-username = \"" << client.username << "\"\n"
       << "smsc-password = \"" << client.password << "\"\n"
       << "system-type = \"\"\n"
       << "max-pending-submits = " << client.maxPendingSubmits << "\n"
       << "reconnect-delay = 1\n"
       << "enquire-link-interval = 30\n"
       << client.extraLines << "\n";
  return text.str();
}

// Looks for the wording smsbox itself writes to its log, so it depends on that text. Start passes
// 0 here because its own wait already repeats the check.
bool WaitForSmsboxOnBearerbox(const std::string& logFile, int timeoutMs) {
  return WaitUntil(timeoutMs, [&] {
    return ReadTextFile(logFile).find("Connected to bearerbox at") != std::string::npos;
  });
}

KannelPeer::KannelPeer(std::string folder) : folder_(std::move(folder)) {}

KannelPeer::~KannelPeer() { Stop(); }

// Writes one configuration for both boxes, starts bearerbox, and starts smsbox only when getUrl is
// given. The later box needs the earlier one, so each is waited for before going on. On failure
// error_ says why and nothing is left running.
bool KannelPeer::Start(const std::string& smscGroups, const std::string& getUrl) {
  // All three programs are checked even if no smsbox will run, so a missing mtbatch shows here and
  // not in the middle of a test.
  for (const char* program : {kBearerbox, kSmsbox, kMtbatch}) {
    if (access(program, X_OK) != 0) {
      error_ = std::string(program) + " is missing: run scripts/setup (package kannel)";
      return false;
    }
  }
  // Passing the error code keeps create_directories from throwing.
  std::error_code ignored;
  std::filesystem::create_directories(File("spool"), ignored);
  adminPort_ = FindFreePort();
  // Finding a free port does not reserve it, so the ports already chosen are excluded by hand;
  // otherwise the same number could come back.
  smsboxPort_ = FindFreePortOtherThan({adminPort_});
  sendsmsPort_ = FindFreePortOtherThan({adminPort_, smsboxPort_});
  std::ostringstream text;
  text << "group = core\n"
       << "admin-port = " << adminPort_ << "\n"
       << "admin-interface = 127.0.0.1\n"
       << "admin-password = test\n"
       << "smsbox-port = " << smsboxPort_ << "\n"
       << "smsbox-interface = 127.0.0.1\n"
       << "box-allow-ip = 127.0.0.1\n"
       << "log-file = \"" << File("bearerbox.log") << "\"\n"
       << "log-level = 0\n"
       << "store-type = spool\n"
       << "store-location = \"" << File("spool") << "\"\n"
       << "dlr-storage = internal\n\n"
       << smscGroups;
  // The configuration separates groups by blank lines, so smscGroups has to end with one before
  // this group follows. A group from KannelSmscGroup does so if its extraLines are empty or end
  // with a newline.
  if (!getUrl.empty()) {
    text << "group = smsbox\n"
         << "bearerbox-host = 127.0.0.1\n"
         << "bearerbox-port = " << smsboxPort_ << "\n"
         << "sendsms-port = " << sendsmsPort_ << "\n"
         << "sendsms-interface = 127.0.0.1\n"
         << "log-file = \"" << File("smsbox.log") << "\"\n"
         << "log-level = 0\n\n"
         << "group = sms-service\n"
         << "keyword = default\n"
         << "catch-all = true\n"
         << "get-url = \"" << getUrl << "\"\n"
         << "max-messages = 0\n"
         << "accept-x-kannel-headers = true\n\n";
  }
  const std::string configuration = File("kannel.conf");
  if (!WriteTextFile(configuration, text.str())) {
    error_ = "cannot write " + configuration;
    return false;
  }
  if (!bearerbox_.Start(kBearerbox, {"-v", "4", configuration}, {}, File("bearerbox.out"))) {
    error_ = "cannot start " + std::string(kBearerbox);
    return false;
  }
  // The wait also ends when the process dies, so a bad configuration fails at once and does not
  // use up the limit.
  bool ready = WaitUntil(kReadyLimitMs, [&] {
    return !bearerbox_.Running() || LoopbackPortAccepts(adminPort_);
  });
  // The wait succeeds for a dead process too, hence the second look at Running.
  if (!ready || !bearerbox_.Running()) {
    // The logs are collected before Stop, and error_ keeps them for the test's failure message.
    error_ = "bearerbox did not start: " + Logs();
    Stop();
    return false;
  }
  if (getUrl.empty()) return true;
  if (!smsbox_.Start(kSmsbox, {"-v", "4", configuration}, {}, File("smsbox.out"))) {
    // bearerbox is already running at this point and must be ended as well.
    error_ = "cannot start " + std::string(kSmsbox);
    Stop();
    return false;
  }
  // An open port shows only that smsbox listens; the log line shows that it has also reached
  // bearerbox. Both are needed before messages can pass.
  ready = WaitUntil(kReadyLimitMs, [&] {
    return !smsbox_.Running() || (LoopbackPortAccepts(sendsmsPort_) &&
                                  WaitForSmsboxOnBearerbox(File("smsbox.log"), 0));
  });
  if (!ready || !smsbox_.Running()) {
    error_ = "smsbox did not start: " + Logs();
    Stop();
    return false;
  }
  return true;
}

// Stops in the reverse order of starting, so smsbox does not lose its bearerbox while it still
// runs. Runs again from the destructor after a failed Start.
void KannelPeer::Stop() {
  StopPeerProcess(&smsbox_);
  StopPeerProcess(&bearerbox_);
}

// Needs a successful Start, which chose smsboxPort_ and has bearerbox listening there. Blocks
// until mtbatch ends or timeoutMs passes. True means that mtbatch exited with 0; it says nothing
// about delivery to the receivers.
bool KannelPeer::RunMtbatch(const std::string& content, const std::vector<std::string>& receivers,
                            const std::string& sender, const std::string& smscId,
                            const std::string& dlrUrl, int dlrMask, int timeoutMs) {
  std::string receiverLines;
  // The receivers file holds one number per line.
  for (const std::string& receiver : receivers) receiverLines += receiver + "\n";
  if (!WriteTextFile(File("content.txt"), content + "\n") ||
      !WriteTextFile(File("receivers.txt"), receiverLines)) {
    error_ = "cannot write mtbatch's files";
    return false;
  }
  std::vector<std::string> arguments = {"-v", "2", "-b", "127.0.0.1", "-p",
                                        std::to_string(smsboxPort_), "-f", sender, "-r", smscId};
  // The report mask and its URL are passed together or not at all, so dlrMask has no effect while
  // dlrUrl is empty.
  if (!dlrUrl.empty()) {
    arguments.insert(arguments.end(), {"-D", std::to_string(dlrMask), "-u", dlrUrl});
  }
  // The two files come after the options, and their order counts: content first, then receivers.
  arguments.insert(arguments.end(), {File("content.txt"), File("receivers.txt")});
  ChildProcess mtbatch;
  if (!mtbatch.Start(kMtbatch, arguments, {}, File("mtbatch.out"))) {
    error_ = "cannot start " + std::string(kMtbatch);
    return false;
  }
  int status = -1;
  // Running out of time and a nonzero exit are handled alike; the process is stopped before its
  // output is read into the error.
  if (!mtbatch.Wait(timeoutMs, &status) || status != 0) {
    StopPeerProcess(&mtbatch);
    error_ = "mtbatch failed (status " + std::to_string(status) + "): " +
             ReadTextFile(File("mtbatch.out"));
    return false;
  }
  return true;
}

// Files with no text are left out, so without an smsbox only bearerbox's parts appear. The output
// of mtbatch is not among them; RunMtbatch puts it into its own error.
std::string KannelPeer::Logs() const {
  std::string logs;
  for (const char* name : {"bearerbox.out", "bearerbox.log", "smsbox.out", "smsbox.log"}) {
    const std::string text = ReadTextFile(File(name));
    if (!text.empty()) logs += std::string("--- ") + name + "\n" + text;
  }
  return logs;
}
