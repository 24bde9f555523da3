// SMSAccountingCallback against a loopback callback server, with and without
// "AccountingKeepAlive": the per-message cost of reporting an outbound message.
//
// Subtle: the server answers "Connection: close" requests by closing first, as real servers
// do, so the closed connections wait out TIME_WAIT on the server's side and the client's
// ephemeral ports stay free however many calls a run makes.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/accounting/accounting.h"
#include "foundation/http/client/http_client.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"

namespace {

// A one-thread HTTP server on 127.0.0.1 answering every request with a short body.
class LoopbackCallbackServer {
 public:
  // On any failure port_ stays 0 and no thread starts, which is how RunCallbacks recognises a
  // server that did not come up. Descriptors already opened are left for the destructor to close.
  LoopbackCallbackServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so bind lets the kernel pick a free one. The
    // getsockname call must follow bind, because it writes the chosen port back into the same
    // struct.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 512) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        pipe(wake_) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~LoopbackCallbackServer() {
    if (thread_.joinable()) {
      // The flag is set before the byte is written, so whichever of the two Run notices first, it
      // leaves its loop. Only after the join may clients_ be touched here, since it has no lock
      // and belongs to the server thread until then.
      stop_ = true;
      const char byte = 0;
      // Without the wake-up byte the server still sees the flag after its poll round.
      if (write(wake_[1], &byte, 1) != 1) wakeFailed_ = true;
      thread_.join();
    }
    for (const Client& client : clients_) close(client.socket);
    if (listener_ >= 0) close(listener_);
    for (int fd : wake_) {
      if (fd >= 0) close(fd);
    }
  }
  LoopbackCallbackServer(const LoopbackCallbackServer&) = delete;
  LoopbackCallbackServer& operator=(const LoopbackCallbackServer&) = delete;

  unsigned short port() const { return port_; }

 private:
  struct Client {
    int socket;
    // Bytes received but not yet answered. A request split over several reads collects here until
    // its blank line arrives.
    std::string pending;
  };

  void Run() {
    // The length 11 is that of "PreAuth=Yes" (7 + 1 + 3). Change both together, or a client on a
    // kept connection would misjudge where the next answer starts.
    static const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nPreAuth=Yes";
    std::vector<pollfd> watched;
    char buffer[16384];
    while (!stop_) {
      watched.clear();
      // The order is fixed: the wake pipe at 0, the listener at 1, then the clients, so watched[i]
      // belongs to clients_[i - 2].
      watched.push_back({wake_[0], POLLIN, 0});
      watched.push_back({listener_, POLLIN, 0});
      for (const Client& client : clients_) watched.push_back({client.socket, POLLIN, 0});
      // A timeout or an interrupted poll goes back to the loop condition, so stop_ is looked at
      // about once a second even when nothing arrives.
      if (poll(watched.data(), watched.size(), 1000) <= 0) continue;
      if (watched[0].revents != 0) break;
      if (watched[1].revents != 0) {
        const int client = accept(listener_, nullptr, nullptr);
        // Appending keeps the existing indexes valid. The new client has no entry in watched this
        // round and is first polled in the next one. Further waiting connections keep the listener
        // readable and are accepted one per round.
        if (client >= 0) clients_.push_back({client, ""});
      }
      // Walk backwards so that closing a client does not shift the ones still to look at.
      for (size_t i = watched.size(); i-- > 2;) {
        if (watched[i].revents == 0) continue;
        Client& client = clients_[i - 2];
        const ssize_t got = recv(client.socket, buffer, sizeof(buffer), 0);
        bool closeNow = got <= 0;
        if (got > 0) client.pending.append(buffer, static_cast<size_t>(got));
        // Each blank line ends one request, so a single read holding two complete requests gets
        // two answers, and an incomplete tail stays in pending for a later read. Request bodies
        // are not parsed.
        for (size_t end; !closeNow && (end = client.pending.find("\r\n\r\n")) != std::string::npos;) {
          const bool lastRequest =
              client.pending.substr(0, end).find("Connection: close") != std::string::npos;
          client.pending.erase(0, end + 4);
          // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return.
          // Without it SIGPIPE would by default end the whole benchmark program.
          if (send(client.socket, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) < 0) closeNow = true;
          if (lastRequest) closeNow = true;
        }
        if (closeNow) {
          close(client.socket);
          // The client reference dangles or names another element after this erase, so nothing
          // below may use it. Only later elements move, and the walk has already passed them.
          clients_.erase(clients_.begin() + static_cast<long>(i - 2));
        }
      }
    }
  }

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  unsigned short port_ = 0;
  // Atomic because the destructor's thread writes it while the server thread reads it.
  std::atomic<bool> stop_{false};
  bool wakeFailed_ = false;
  std::vector<Client> clients_;
  std::thread thread_;
};

void RunCallbacks(benchmark::State& state, bool keepAlive) {
  // Declared first and therefore destroyed last, so the server is still answering while the
  // settings are loaded, the loop runs and the kept connections are drained below.
  LoopbackCallbackServer server;
  if (server.port() == 0) {
    state.SkipWithError("no loopback listener");
    return;
  }
  // Must be a writable array, because mkdtemp replaces the X characters in place.
  char pattern[] = "/tmp/sarvo-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  setenv("SARVO_DATA_DIR", folder.c_str(), 1);
  ResetDataDirectoriesForTest();
  const std::string tollan = folder + "/TOLLAN.INI";
  std::ofstream(tollan) << "[TOLLAN]\r\nDebug=No\r\nSMSAccountingURL=http://127.0.0.1:"
                        << server.port() << "/acct\r\nAccountingKeepAlive="
                        << (keepAlive ? "Yes" : "No") << "\r\nModem1=SMPP - bench:1\r\n"
                        << "[SMPP - bench:1]\r\nRouteName=bench\r\n";
  SMSIniSetFilename(tollan.c_str());
  IniDropCache(tollan);
  LoadGatewaySettings();

  const std::string data = "An outbound text message of ordinary length, about sixty chars";
  for (auto _ : state) {
    // These strings are passed by address, so every iteration builds fresh ones and starts from
    // the same values. Building them is part of the measured time in both variants.
    std::string recipient = "+447700900123";
    std::string sender = "Shop";
    std::string userData = "order-1234";
    std::string options = "SMPPOption_priority_flag=1";
    const AccountingMessage message{.event = "SMSOut",
                                    .account = "bob",
                                    .recipient = &recipient,
                                    .sender = &sender,
                                    .data = data,
                                    .receiptRequested = true,
                                    .acctInfo = "dept-5",
                                    .smppOptions = &options};
    SMSAccountingCallbackWithRoute(message, {.messageId = "4F3A2B1C.REQ",
                                             .smscMessageId = "smsc-77",
                                             .statusText = "OK -- SMPP - bench:1",
                                             .userData = &userData});
  }
  state.SetItemsProcessed(state.iterations());

  DrainAccountingKeepAlive();
  PublishGatewayOptions(nullptr);
  SMSIniSetFilename(nullptr);
  std::filesystem::remove_all(folder);
}

void BM_AccountingCallbackKeepAlive(benchmark::State& state) { RunCallbacks(state, true); }
void BM_AccountingCallbackNoKeepAlive(benchmark::State& state) { RunCallbacks(state, false); }

// Wall time is used because the calling thread spends part of each call waiting for the loopback
// server, and its CPU time would leave that wait out.
BENCHMARK(BM_AccountingCallbackKeepAlive)->UseRealTime();
BENCHMARK(BM_AccountingCallbackNoKeepAlive)->UseRealTime();

}  // namespace
BENCHMARK_MAIN();
