// A small CIMD2 SMS centre for the engine's and the link's tests (FakeFramedPeer): it
// decodes what the engine sends with the codec and hands each packet to a handler, which may
// answer (or hold the answer, or drop the link). The packets the engine sends are kept, with
// their characters as sent, so a test can read them back.
//
// Subtle: the handler runs on the centre's own thread; tests that share state with it guard
// that state themselves.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/tovrin/codec/packet.h"
#include "tests/support/fake_framed_peer.h"

struct ReceivedCimdPacket {
  tovrin::Packet packet;
  std::string text;  // as sent, without STX and ETX
};

class FakeCimdCentre : public FakeFramedPeer {
 public:
  using Handler = std::function<void(FakeCimdCentre&, const tovrin::Packet&)>;

  explicit FakeCimdCentre(Handler handler = Standard);
  ~FakeCimdCentre() override;
  FakeCimdCentre(const FakeCimdCentre&) = delete;
  FakeCimdCentre& operator=(const FakeCimdCentre&) = delete;

  // The standard answers: login with user "user" and password "secret" accepted (error 100
  // otherwise), submit accepted with the destination and a time stamp ("1512261200" + two
  // digits counting up), alive and logout answered; responses are noted only.
  static void Standard(FakeCimdCentre& centre, const tovrin::Packet& packet);

  void Send(const tovrin::Packet& packet);

  std::vector<ReceivedCimdPacket> Received();
  // Packets of that operation code the engine sent.
  std::vector<ReceivedCimdPacket> ReceivedOf(int op);
  // Waits (real time, at most timeoutMs) until count packets of op have been read.
  bool WaitForCount(int op, size_t count, int timeoutMs = 5000);

  std::atomic<int> submitted{0};

 private:
  bool Consume(std::string& buffer) override;
  size_t CountOf(int op) const;  // caller holds lock_

  Handler handler_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<ReceivedCimdPacket> received_;
};

// A deliver message (20) with GSM text from 447700900001 to 7000, packet number number.
tovrin::Packet CimdTextDelivery(int number, const std::string& text);
// A deliver status report (23) about the message to destination submitted at stamp;
// status "4" delivered, "1" in process, "3" failed.
tovrin::Packet CimdStatusReport(int number, const std::string& destination, const std::string& stamp,
                                const std::string& status);

// A client of a link's receive port, as the SMS centre connects to it: from a loopback
// address of its choice, speaking packets.
class CimdReceivePortClient {
 public:
  CimdReceivePortClient(const char* from, unsigned short port);
  ~CimdReceivePortClient();
  CimdReceivePortClient(const CimdReceivePortClient&) = delete;
  CimdReceivePortClient& operator=(const CimdReceivePortClient&) = delete;
  bool connected() const { return connected_; }
  void Send(const tovrin::Packet& packet);
  // The next packet's text, "" when none came in time, "closed" when the gateway closed.
  std::string Next(int timeoutMs = 5000);

 private:
  int socket_ = -1;
  bool connected_ = false;
  std::string buffer_;
};
