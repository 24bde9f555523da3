// The engine tests' CIMD2 SMS centre (see fake_cimd_centre.h).
#include "tests/support/fake_cimd_centre.h"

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
