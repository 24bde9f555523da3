// The engine tests' UCP SMS centre (see fake_ucp_centre.h).
#include "tests/support/fake_ucp_centre.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/gsm7/text_forms.h"
#include "tests/support/loopback_sockets.h"

using brenta::Frame;

Frame TextDelivery(int trn, const std::string& text) {
  Frame frame = brenta::MakeOperation(brenta::kOpDeliver, trn);
  frame.Set("AdC", "7000");
  frame.Set("OAdC", "447700900001");
  frame.Set("MT", "3");
  std::string septets;
  gsm7::Utf8ToGsm7(text, &septets);
  frame.Set("Msg", gsm7::HexEncode(septets));
  frame.Set("SCTS", "151226120000");
  return frame;
}

Frame Notification(int trn, const std::string& adc, const std::string& scts, const std::string& dst) {
  Frame frame = brenta::MakeOperation(brenta::kOpNotification, trn);
  frame.Set("AdC", adc);
  frame.Set("OAdC", "447700900001");
  frame.Set("SCTS", scts);
  frame.Set("Dst", dst);
  frame.Set("Rsn", dst == "2" ? "001" : "000");
  frame.Set("DSCTS", "151226121500");
  frame.Set("MT", "3");
  frame.Set("Msg", gsm7::HexEncode("Message delivered"));
  return frame;
}

FakeUcpCentre::FakeUcpCentre(Handler handler) : handler_(std::move(handler)) {
  listener_ = ListenOnLoopbackV4(4);
  port_ = BoundPort(listener_);
  thread_ = std::thread([this] { Run(); });
}

FakeUcpCentre::~FakeUcpCentre() {
  stop_ = true;
  thread_.join();
  if (peer_ >= 0) close(peer_);
  if (listener_ >= 0) close(listener_);
}

void FakeUcpCentre::Standard(FakeUcpCentre& centre, const Frame& frame) {
  if (frame.result) return;
  switch (frame.op) {
    case brenta::kOpSession: {
      std::string password;
      gsm7::HexDecode(frame.Get("PWD"), &password);
      const bool good = frame.Get("OAdC") == "user" && password == "secret";
      centre.Send(good ? brenta::MakeAck(frame) : brenta::MakeNack(frame, 7));
      break;
    }
    case brenta::kOpSubmit: {
      Frame ack = brenta::MakeAck(frame);
      char scts[16];
      std::snprintf(scts, sizeof(scts), "1512261200%02d", ++centre.submitted % 60);
      ack.Set("SM", frame.Get("AdC") + ":" + scts);
      centre.Send(ack);
      break;
    }
    case brenta::kOpAlert:
      centre.Send(brenta::MakeAck(frame));
      break;
    default:
      centre.Send(brenta::MakeNack(frame, brenta::kErrorNotSupported));
      break;
  }
}

void FakeUcpCentre::Send(const Frame& frame) { SendRaw(brenta::WireFrame(frame)); }

void FakeUcpCentre::SendRaw(const std::string& bytes) {
  std::lock_guard<std::mutex> hold(writeLock_);
  if (peer_ >= 0) (void)!send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void FakeUcpCentre::Disconnect() {
  std::lock_guard<std::mutex> hold(writeLock_);
  if (peer_ >= 0) shutdown(peer_, SHUT_RDWR);
}

std::vector<ReceivedUcpFrame> FakeUcpCentre::Received() {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

std::vector<ReceivedUcpFrame> FakeUcpCentre::ReceivedOf(int op, bool results) {
  std::vector<ReceivedUcpFrame> found;
  for (const ReceivedUcpFrame& entry : Received()) {
    if (entry.frame.op == op && entry.frame.result == results) found.push_back(entry);
  }
  return found;
}

size_t FakeUcpCentre::CountOf(int op, bool results) const {
  size_t count = 0;
  for (const ReceivedUcpFrame& entry : received_) {
    if (entry.frame.op == op && entry.frame.result == results) ++count;
  }
  return count;
}

bool FakeUcpCentre::WaitForCount(int op, bool results, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                           [&] { return CountOf(op, results) >= count; });
}

void FakeUcpCentre::Run() {
  while (!stop_) {
    int accepted = -1;
    while (!stop_ && accepted < 0) accepted = AcceptWithin(listener_, 50, nullptr);
    if (accepted < 0) return;
    {
      std::lock_guard<std::mutex> hold(writeLock_);
      peer_ = accepted;
      ++connections_;
    }
    ServePeer();
    if (stop_) return;  // the destructor closes the peer
    std::lock_guard<std::mutex> hold(writeLock_);
    close(peer_);
    peer_ = -1;
  }
}

void FakeUcpCentre::ServePeer() {
  std::string buffer;
  while (!stop_) {
    pollfd waiting{peer_, POLLIN, 0};
    if (poll(&waiting, 1, 20) <= 0) continue;
    char chunk[4096];
    const ssize_t got = recv(peer_, chunk, sizeof(chunk), 0);
    if (got <= 0) return;
    buffer.append(chunk, static_cast<size_t>(got));
    for (;;) {
      const size_t start = buffer.find(brenta::kStx);
      const size_t end = start == std::string::npos ? std::string::npos : buffer.find(brenta::kEtx, start);
      if (end == std::string::npos) break;
      ReceivedUcpFrame entry;
      entry.text = buffer.substr(start + 1, end - start - 1);
      buffer.erase(0, end + 1);
      const brenta::DecodeResult decoded = brenta::DecodeFrame(entry.text, &entry.frame);
      if (decoded != brenta::DecodeResult::kOk && decoded != brenta::DecodeResult::kUnknownOperation) continue;
      {
        std::lock_guard<std::mutex> hold(lock_);
        received_.push_back(entry);
      }
      changed_.notify_all();
      handler_(*this, entry.frame);
    }
  }
}
