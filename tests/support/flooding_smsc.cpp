// The single-threaded flooding SMS centre (see flooding_smsc.h).
#include "tests/support/flooding_smsc.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/pondrel/codec/pdu.h"
#include "tests/support/fake_smsc.h"
#include "tests/support/loopback_sockets.h"

using pondrel::SmppPdu;

namespace {

constexpr int kIdlePollMs = 20;
constexpr int kWritePollMs = 100;

struct CentreConnection {
  int fd = -1;
  std::string input;
};

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

SmppPdu ReceiptPdu(uint32_t sequence, size_t n) {
  SmppPdu deliver = TextDeliverSm(sequence, "id:" + FloodingSmsc::ReceiptId(n) +
                                                " sub:001 dlvrd:001 submit date:2401011200 done date:2401011200"
                                                " stat:DELIVRD err:000 text:Flood");
  deliver.esmClass = 0x04;
  return deliver;
}

}  // namespace

FloodingSmsc::FloodingSmsc(FloodPlan plan) : plan_(plan) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  ::setsockopt(listener_, SOL_SOCKET, SO_SNDBUF, &plan_.socketBuffer, sizeof(plan_.socketBuffer));
  ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &plan_.socketBuffer, sizeof(plan_.socketBuffer));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::listen(listener_, 8) == 0) {
    port_ = BoundPort(listener_);
    ::fcntl(listener_, F_SETFL, ::fcntl(listener_, F_GETFL) | O_NONBLOCK);
  }
  thread_ = std::thread([this] { Run(); });
}

FloodingSmsc::~FloodingSmsc() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string FloodingSmsc::ReceiptId(size_t n) { return "FL" + std::to_string(n); }

FloodReport FloodingSmsc::Report() {
  std::lock_guard<std::mutex> hold(lock_);
  return report_;
}

bool FloodingSmsc::WaitAllAnswered(int timeoutMs) {
  const size_t repeats = plan_.repeatEvery == 0 ? 0 : plan_.receipts / plan_.repeatEvery;
  const int64_t end = SteadyMs() + timeoutMs;
  for (;;) {
    const FloodReport report = Report();
    if (report.written == plan_.receipts + repeats && report.answered >= report.written) return true;
    if (SteadyMs() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void FloodingSmsc::Run() {
  const int64_t start = SteadyMs();
  std::vector<CentreConnection> connections;
  int target = -1;  // the descriptor of the receiving bind being flooded
  size_t next = 1;  // the next receipt
  bool repeatDue = false;
  uint32_t sequence = 0;
  int64_t pauseEnd = 0;
  bool paused = false;

  const auto note = [this](auto&& change) {
    std::lock_guard<std::mutex> hold(lock_);
    change(report_);
  };
  // A blocking write, as the centre's own loop does it (looking up only to stop).
  const auto writeAll = [this](int fd, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size() && !stop_) {
      const ssize_t result = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (result > 0) {
        sent += static_cast<size_t>(result);
        continue;
      }
      if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
        pollfd waiting{fd, POLLOUT, 0};
        ::poll(&waiting, 1, kWritePollMs);
        continue;
      }
      return false;
    }
    return sent == bytes.size();
  };
  const auto close = [&](size_t index) {
    if (connections[index].fd == target) target = -1;
    ::close(connections[index].fd);
    connections.erase(connections.begin() + static_cast<long>(index));
  };
  // Reads and answers what each connection has sent; false for a connection that ended.
  const auto serve = [&](CentreConnection& connection) {
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::recv(connection.fd, chunk, sizeof(chunk), MSG_DONTWAIT);
      if (got > 0) {
        connection.input.append(chunk, static_cast<size_t>(got));
        continue;
      }
      if (got == 0) return false;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      if (errno != EINTR) return false;
    }
    for (;;) {
      SmppPdu pdu;
      size_t consumed = 0;
      const auto status = pondrel::DecodePdu(reinterpret_cast<const uint8_t*>(connection.input.data()),
                                             connection.input.size(), &pdu, &consumed);
      if (status == pondrel::DecodeStatus::kNeedMore) return true;
      if (status == pondrel::DecodeStatus::kBadLength) return false;
      connection.input.erase(0, consumed);
      switch (pdu.commandId) {
        case pondrel::kBindReceiver:
        case pondrel::kBindTransceiver:
        case pondrel::kBindTransmitter: {
          SmppPdu answer = Reply(pdu);
          answer.systemId = "smsc";
          if (!writeAll(connection.fd, pondrel::EncodePdu(answer))) return false;
          if (pdu.commandId != pondrel::kBindTransmitter) {
            target = connection.fd;
            note([](FloodReport& report) { ++report.receivingBinds; });
          }
          break;
        }
        case pondrel::kSubmitSm: {
          SmppPdu answer = Reply(pdu);
          answer.messageId = "S" + std::to_string(++sequence);
          if (!writeAll(connection.fd, pondrel::EncodePdu(answer))) return false;
          break;
        }
        case pondrel::kEnquireLink:
          if (!writeAll(connection.fd, pondrel::EncodePdu(Reply(pdu)))) return false;
          break;
        case pondrel::kUnbind:
          writeAll(connection.fd, pondrel::EncodePdu(Reply(pdu)));
          return false;
        case pondrel::kDeliverSmResp: {
          const int64_t now = SteadyMs() - start;
          note([&](FloodReport& report) {
            ++report.answered;
            if (pdu.commandStatus == 0) ++report.answeredOk;
            report.lastAnswerMs = now;
          });
          break;
        }
        default:
          break;
      }
    }
  };

  while (!stop_) {
    for (;;) {
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) break;
      connections.push_back(CentreConnection{fd, ""});
    }
    if (paused && SteadyMs() >= pauseEnd) {
      paused = false;
      const int64_t now = SteadyMs() - start;
      note([&](FloodReport& report) { report.resumedMs = now; });
    }
    if (!paused) {
      for (size_t index = 0; index < connections.size();) {
        if (serve(connections[index])) {
          ++index;
        } else {
          close(index);
        }
      }
    }
    if (target >= 0 && (next <= plan_.receipts || repeatDue)) {
      const bool repeat = repeatDue;
      const size_t n = repeat ? next - 1 : next;
      if (!writeAll(target, pondrel::EncodePdu(ReceiptPdu(++sequence, n)))) {
        note([](FloodReport& report) { report.writeFailed = true; });
        for (size_t index = 0; index < connections.size(); ++index) {
          if (connections[index].fd == target) {
            close(index);
            break;
          }
        }
        continue;
      }
      repeatDue = !repeat && plan_.repeatEvery != 0 && n % plan_.repeatEvery == 0;
      if (!repeat) ++next;
      size_t written = 0;
      const int64_t now = SteadyMs() - start;
      note([&](FloodReport& report) {
        written = ++report.written;
        report.lastWriteMs = now;
      });
      if (written == plan_.pauseAfter) {
        paused = true;
        pauseEnd = SteadyMs() + plan_.pauseMs;
      }
      continue;
    }
    std::vector<pollfd> waiting;
    for (const CentreConnection& connection : connections) waiting.push_back(pollfd{connection.fd, POLLIN, 0});
    waiting.push_back(pollfd{listener_, POLLIN, 0});
    ::poll(waiting.data(), waiting.size(), kIdlePollMs);
  }
  for (const CentreConnection& connection : connections) ::close(connection.fd);
}
