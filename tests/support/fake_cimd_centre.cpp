// The engine tests' CIMD2 SMS centre (see fake_cimd_centre.h).
#include "tests/support/fake_cimd_centre.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/tovrin/codec/cimd_text.h"

using tovrin::Packet;

Packet CimdTextDelivery(int number, const std::string& text) {
  Packet packet;
  packet.op = tovrin::kOpDeliverMessage;
  packet.number = number;
  packet.Set(tovrin::kParDestinationAddress, "7000");
  packet.Set(tovrin::kParOriginatingAddress, "447700900001");
  std::string converted;
  tovrin::Utf8ToCimdText(text, &converted);
  packet.Set(tovrin::kParUserData, converted);
  packet.Set(tovrin::kParServiceCentreTimeStamp, "151226120000");
  return packet;
}

Packet CimdStatusReport(int number, const std::string& destination, const std::string& stamp,
                        const std::string& status) {
  Packet packet;
  packet.op = tovrin::kOpDeliverStatusReport;
  packet.number = number;
  packet.Set(tovrin::kParDestinationAddress, destination);
  packet.Set(tovrin::kParServiceCentreTimeStamp, stamp);
  packet.Set(tovrin::kParStatusCode, status);
  packet.Set(tovrin::kParStatusErrorCode, status == "3" ? "1" : "0");
  packet.Set(tovrin::kParDischargeTime, "151226121500");
  return packet;
}

FakeCimdCentre::FakeCimdCentre(Handler handler) : handler_(std::move(handler)) { StartServing(); }

FakeCimdCentre::~FakeCimdCentre() { StopServing(); }

void FakeCimdCentre::Standard(FakeCimdCentre& centre, const Packet& packet) {
  if (packet.op >= tovrin::kResponseOffset) return;
  switch (packet.op) {
    case tovrin::kOpLogin: {
      const bool good = packet.Get(tovrin::kParUserIdentity) == "user" && packet.Get(tovrin::kParPassword) == "secret";
      centre.Send(good ? tovrin::MakeResponse(packet) : tovrin::MakeErrorResponse(packet, 100));
      break;
    }
    case tovrin::kOpSubmit: {
      Packet response = tovrin::MakeResponse(packet);
      char stamp[16];
      std::snprintf(stamp, sizeof(stamp), "1512261200%02d", ++centre.submitted % 60);
      response.Set(tovrin::kParDestinationAddress, packet.Get(tovrin::kParDestinationAddress));
      response.Set(tovrin::kParServiceCentreTimeStamp, stamp);
      centre.Send(response);
      break;
    }
    case tovrin::kOpAlive:
    case tovrin::kOpLogout:
      centre.Send(tovrin::MakeResponse(packet));
      break;
    default:
      centre.Send(tovrin::MakeErrorResponse(packet, 1));
      break;
  }
}

void FakeCimdCentre::Send(const Packet& packet) { SendRaw(tovrin::WirePacket(packet)); }

std::vector<ReceivedCimdPacket> FakeCimdCentre::Received() {
  std::lock_guard<std::mutex> hold(lock_);
  return received_;
}

std::vector<ReceivedCimdPacket> FakeCimdCentre::ReceivedOf(int op) {
  std::vector<ReceivedCimdPacket> found;
  for (const ReceivedCimdPacket& entry : Received()) {
    if (entry.packet.op == op) found.push_back(entry);
  }
  return found;
}

size_t FakeCimdCentre::CountOf(int op) const {
  size_t count = 0;
  for (const ReceivedCimdPacket& entry : received_) {
    if (entry.packet.op == op) ++count;
  }
  return count;
}

bool FakeCimdCentre::WaitForCount(int op, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> hold(lock_);
  return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return CountOf(op) >= count; });
}

bool FakeCimdCentre::Consume(std::string& buffer) {
  for (;;) {
    const size_t start = buffer.find('\x02');
    const size_t end = start == std::string::npos ? std::string::npos : buffer.find('\x03', start);
    if (end == std::string::npos) return true;
    ReceivedCimdPacket entry;
    entry.text = buffer.substr(start + 1, end - start - 1);
    buffer.erase(0, end + 1);
    if (tovrin::DecodePacket(entry.text, &entry.packet) != tovrin::DecodeResult::kOk) continue;
    {
      std::lock_guard<std::mutex> hold(lock_);
      received_.push_back(entry);
    }
    changed_.notify_all();
    handler_(*this, entry.packet);
  }
}

CimdReceivePortClient::CimdReceivePortClient(const char* from, unsigned short port) {
  socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from, &local.sin_addr);
  bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(port);
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  connected_ = connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) == 0;
}

CimdReceivePortClient::~CimdReceivePortClient() { close(socket_); }

void CimdReceivePortClient::Send(const Packet& packet) {
  const std::string wire = tovrin::WirePacket(packet);
  (void)!send(socket_, wire.data(), wire.size(), MSG_NOSIGNAL);
}

std::string CimdReceivePortClient::Next(int timeoutMs) {
  for (int waited = 0; waited < timeoutMs; waited += 10) {
    const size_t start = buffer_.find('\x02');
    const size_t end = start == std::string::npos ? std::string::npos : buffer_.find('\x03', start);
    if (end != std::string::npos) {
      const std::string text = buffer_.substr(start + 1, end - start - 1);
      buffer_.erase(0, end + 1);
      return text;
    }
    pollfd waiting{socket_, POLLIN, 0};
    if (poll(&waiting, 1, 10) <= 0) continue;
    char chunk[1024];
    const ssize_t got = recv(socket_, chunk, sizeof(chunk), 0);
    if (got <= 0) return "closed";
    buffer_.append(chunk, static_cast<size_t>(got));
  }
  return "";
}
