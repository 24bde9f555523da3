// The doors' end-to-end tests: strangers on several loopback addresses that hold a port's
// connections the way an attacker would (silent, or sending a byte of a head, a body or a
// command line now and then, opening a new connection whenever one is closed), and the good
// client's tries from 127.0.0.1 meanwhile: plain or TLS, each with its own few seconds.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// What each stranger sends.
enum class Stranger {
  kSilent,    // nothing (a TLS port: no handshake either)
  kSlowHead,  // an HTTP request line, then a header line now and then, never the end
  kSlowBody,  // a whole HTTP head announcing a large body, then a byte of it now and then
  kSlowLine,  // a byte of a command line now and then, never its end
};

class StrangerCrowd {
 public:
  // count connections to 127.0.0.1:port, spread over 127.0.0.2 .. 127.0.0.(1 + addresses);
  // every stepMs (real time) each sends its next byte and a closed one is opened again. head:
  // what a kSlowHead or kSlowBody stranger sends first (its request line, or its whole head).
  StrangerCrowd(unsigned port, Stranger kind, int count, int addresses, std::string head = "", int stepMs = 200);
  ~StrangerCrowd();
  StrangerCrowd(const StrangerCrowd&) = delete;
  StrangerCrowd& operator=(const StrangerCrowd&) = delete;

  // True once every stranger has been connected at least once (real time, at most ms).
  bool AllConnectedWithin(int ms) const;
  // Connections the strangers have opened so far, and those the server has closed on them.
  int Opened() const { return opened_.load(); }
  int ClosedByServer() const { return closed_.load(); }

 private:
  void Run();

  unsigned port_;
  Stranger kind_;
  int count_;
  int addresses_;
  std::string head_;
  int stepMs_;
  std::atomic<bool> stop_{false};
  std::atomic<int> opened_{0};
  std::atomic<int> closed_{0};
  std::atomic<int> firstRound_{0};
  std::thread thread_;
};

// The good client's connection from 127.0.0.1: plain, or TLS (the TLS module started for the
// test, see tls_test_module.h). Every wait is bounded by the link's own deadline, long enough
// for a machine loaded far past its cores: a door that keeps the client out closes or refuses
// it, which ends the try at once.
class GoodLink {
 public:
  GoodLink(unsigned port, bool tls, int timeoutMs = 15000);
  ~GoodLink();
  GoodLink(const GoodLink&) = delete;
  GoodLink& operator=(const GoodLink&) = delete;

  bool Ok() const { return ok_; }
  bool Send(const std::string& bytes);
  // What came until the text holds needle (true), the peer closed or the deadline passed.
  bool ReadUntil(const std::string& needle, std::string* text = nullptr);
  // At least count bytes (true) or what came before the deadline.
  bool ReadBytes(size_t count, std::string* bytes);

 private:
  bool Fill();

  int fd_ = -1;
  void* tls_ = nullptr;
  bool ok_ = false;
  int64_t deadlineMs_ = 0;  // real time
  std::string buffer_;
};

// Runs attempt tries times, gapMs (real time) apart; the number that succeeded.
int GoodTries(int tries, int gapMs, const std::function<bool()>& attempt);

// A bind_transceiver PDU for the system id and password (interface version 3.4).
std::string SmppBindTransceiver(const std::string& systemId, const std::string& password);
// True when the link's answer to the bind is a bind_transceiver_resp with status 0.
bool SmppBindAccepted(GoodLink& link);
// Raises this process's open-file limit to at least files (when the hard limit allows);
// programs started afterwards inherit it.
void RaiseOpenFileLimit(unsigned files);

// How many strangers, from how many addresses, against which limits (settings lines of the
// program's), how many tries, and how long after the strangers went the program's memory is
// read again (0: not).
struct DoorsSize {
  int strangers;
  int addresses;
  std::string limitLines;
  int tries;
  int settleMs = 0;
};
// The strangers hold the port of the program (its process id) while the good client tries it:
// at most one try may fail, and the strangers may cost the program no thread each. Prints the
// figures: the tries, the strangers' connections, the threads and the resident memory.
void TryDoorWithStrangers(const char* name, pid_t program, unsigned port, Stranger kind, const std::string& head,
                          const DoorsSize& size, const std::function<bool()>& attempt);
