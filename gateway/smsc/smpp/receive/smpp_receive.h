// smpp/receive/: the receiving side of an SMPP client link: receiver threads, window drain threads, the callback.

// The receiving side of an SMPP link: the engine's receive callback, the receiver thread
// beside a transmitter seat and the threads that drain the engine's asynchronous receive
// queue of a link with a window (receive/smpp_receive.cpp).
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

// The engine's receive callback (SMPPReceiveMessageCallbackFn): stores a received message or
// status report and returns the deliver_sm_resp status (0 accepts; 0x08 when the message
// could not be stored, so the SMS centre delivers it again).
int SMPPReceiveMessageCallback(const char* connection, const char* sender,
                               const char* recipient, unsigned pid, unsigned dcs,
                               const char* udh, const char* data, unsigned messageFlags,
                               int binary, const char* receiptMessageId,
                               const char* extraParameters);

// Shared between a transmitter seat and its receiver thread: each holds a shared pointer,
// so a receiver that outlives the seat's wait for it never touches freed memory.
struct SmppReceiverControl {
  unsigned connectionNumber = 0;
  unsigned threadNumber = 0;
  std::string connectionName;
  std::string sectionName;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> ended{false};
};

// The asynchronous receive side of a link with a "WindowSize": the threads that drain the
// engine's receive queue of the connection. Shared by the seat and every thread, so a thread
// that outlives the seat's wait for it never touches freed memory.
struct SmppReceiveAsyncControl {
  std::string connectionName;
  std::atomic<bool> stopRequested{false};
  std::atomic<bool> ended{true};      // no thread runs any more
  std::atomic<int> running{0};        // registered and not yet ended (under SmppAsyncQueuesLock)
  std::atomic<int> registrations{0};  // every registration so far
  // Wakes the seat waiting for a registration or for the last thread to end.
  std::mutex changeMutex;
  std::condition_variable changed;
};

// One drain thread of the receive side. argument: a new std::shared_ptr to the control,
// deleted by the thread as its last act.
void ThreadProcessSMPPReceiveAsyncQ(void* argument);

// Branch start of a link: with windowSize 0 nothing starts and null is returned (the side
// counts as ended). Otherwise one thread, or "AsyncCallbackThreads" when above 1, and a wait
// of at most about 60 s for the first registration; null when no thread could start.
std::shared_ptr<SmppReceiveAsyncControl> StartSmppReceiveAsync(const std::string& connectionName,
                                                               unsigned windowSize);
// Branch end: stop request, the connection's "SmppReceiveAsync" event signalled, a wait of
// at most 150 x 100 ms until no thread runs. Null is ignored.
void StopSmppReceiveAsync(const std::shared_ptr<SmppReceiveAsyncControl>& control);

// The receiver thread of a seat whose role asks for one. argument: a new std::shared_ptr to
// the control, deleted by the thread; the thread sets control->ended as its last act.
void ThreadProcessSMPPReceive(void* argument);
