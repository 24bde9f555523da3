// The per-connection receive queue: on a link with a submission window, received
// deliver_sm/data_sm wait here for the gateway's receive threads (SMPPReceiveFromAsyncQ),
// which store them through the callback and only then answer the SMS centre.
//
// Subtle: each queued message holds its session, not its descriptor number; the answer is
// written under the session's lock and only while that session is still usable, so a
// response never reaches a link that ended or a descriptor that now carries another link.
// An answer never waits for the SMS centre to read: what the socket does not take at once
// waits in the session's output, written by the link's reader and by the receive threads
// (SMPPWriteQueuedAnswers), which wait for room without holding anything the reader needs.
// A message that waited past "ReceiveAnswerTimeout" is refused unstored, by whichever of
// the reader and the receive threads sees it first, so the SMS centre always has an answer.
#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/pondrel/pondrel.h"
#include "platform/pondrel/program_calls.h"
#include "platform/pondrel/session.h"

namespace pondrel {
namespace {

constexpr const char* kReceiveQueueLogTag = "PONDREL";
constexpr const char* kReceiveEventWord = "SmppReceiveAsync";
// Far beyond any SMS centre's window; beyond it the SMS centre is asked to deliver again.
constexpr size_t kMostQueuedPerConnection = 10000;

struct QueuedMessage {
  SessionPtr session;
  void* tls = nullptr;
  std::string connection;
  SmppPdu pdu;
  int64_t arrivedMs = 0;  // program clock
};

// A session whose answers wait in its output for the receive threads to write.
struct WaitingAnswers {
  std::weak_ptr<Session> session;
  void* tls = nullptr;
};

std::mutex queueLock;
std::unordered_map<std::string, std::deque<QueuedMessage>>& Queues() {
  static auto* queues = new std::unordered_map<std::string, std::deque<QueuedMessage>>();
  return *queues;
}
std::unordered_map<std::string, std::vector<WaitingAnswers>>& Waiting() {
  static auto* waiting = new std::unordered_map<std::string, std::vector<WaitingAnswers>>();
  return *waiting;
}

bool TakeQueued(const std::string& connection, QueuedMessage* taken) {
  std::lock_guard<std::mutex> hold(queueLock);
  auto found = Queues().find(connection);
  if (found == Queues().end()) return false;
  *taken = std::move(found->second.front());
  found->second.pop_front();
  --taken->session->receivedWaiting;
  if (found->second.empty()) Queues().erase(found);
  return true;
}

int64_t AnswerLimitMs(const Session& session) {
  return int64_t{session.settings.receiveAnswerTimeoutSeconds} * 1000;
}

void NoteWaitingAnswers(const SessionPtr& session, void* tls) {
  std::lock_guard<std::mutex> hold(queueLock);
  auto& list = Waiting()[session->connection];
  for (const WaitingAnswers& entry : list) {
    if (entry.session.lock() == session) return;
  }
  list.push_back(WaitingAnswers{session, tls});
}

void LogOverdue(size_t count, const Session& session) {
  ProgramLog(kReceiveQueueLogTag, std::to_string(count) + " received message(s) waited " +
                                      std::to_string(session.settings.receiveAnswerTimeoutSeconds) +
                                      " s for the receive threads, refused for redelivery: " +
                                      session.connection);
}

}  // namespace

bool QueueReceived(Session& session, void* tls, const SmppPdu& pdu) {
  {
    std::lock_guard<std::mutex> hold(queueLock);
    auto& queue = Queues()[session.connection];
    if (queue.size() >= kMostQueuedPerConnection) {
      ProgramLog(kReceiveQueueLogTag, "Receive queue full, message refused for redelivery: " +
                              session.connection);
      return false;
    }
    queue.push_back(QueuedMessage{session.shared_from_this(), tls, session.connection, pdu,
                                  ProgramMonotonicMs()});
    ++session.receivedWaiting;
  }
  ProgramSetInterfaceEvent(kReceiveEventWord, session.connection);
  return true;
}

void AnswerOverdueReceived(Session& session, void* tls) {
  if (session.receivedWaiting.load(std::memory_order_relaxed) == 0) return;
  const int64_t oldestAllowed = ProgramMonotonicMs() - AnswerLimitMs(session);
  std::vector<SmppPdu> overdue;
  {
    std::lock_guard<std::mutex> hold(queueLock);
    auto found = Queues().find(session.connection);
    if (found == Queues().end()) return;
    auto& queue = found->second;
    // In order of arrival: past the first message still in time none is overdue.
    for (auto item = queue.begin(); item != queue.end() && item->arrivedMs <= oldestAllowed;) {
      if (item->session.get() != &session) {
        ++item;
        continue;
      }
      overdue.push_back(std::move(item->pdu));
      item = queue.erase(item);
      --session.receivedWaiting;
    }
    if (queue.empty()) Queues().erase(found);
  }
  if (overdue.empty()) return;
  LogOverdue(overdue.size(), session);
  for (const SmppPdu& pdu : overdue) {
    if (!SendPdu(session, tls, DeliveryAnswer(pdu, kEsmeRsyserr))) break;
  }
}

}  // namespace pondrel

extern "C" void SMPPReceiveFromAsyncQ(const char* connection) {
  using namespace pondrel;
  if (connection == nullptr) return;
  const std::string name = connection;
  QueuedMessage message;
  while (TakeQueued(name, &message)) {
    Session& session = *message.session;
    enum class Turn { kStore, kOverdue, kEnded } turn = Turn::kStore;
    {
      std::lock_guard<std::recursive_mutex> hold(session.mutex);
      if (!session.Usable()) {
        turn = Turn::kEnded;
      } else if (ProgramMonotonicMs() - message.arrivedMs > AnswerLimitMs(session)) {
        turn = Turn::kOverdue;
        LogOverdue(1, session);
        SendPdu(session, message.tls, DeliveryAnswer(message.pdu, kEsmeRsyserr));
      }
    }
    if (turn == Turn::kEnded) {
      // A link that ended gets no answer: the SMS centre delivers the message again, so it
      // is not stored now either.
      ProgramLog(kReceiveQueueLogTag, "Queued message of an ended link dropped unanswered: " + name);
      message = QueuedMessage();
      continue;
    }
    if (turn == Turn::kStore) {
      const uint32_t status = DeliverToCallback(message.connection, message.pdu);
      std::lock_guard<std::recursive_mutex> hold(session.mutex);
      if (session.Usable()) {
        SendPdu(session, message.tls, DeliveryAnswer(message.pdu, status));
      } else {
        ProgramLog(kReceiveQueueLogTag, "Link ended before the answer to a queued message, not sent: " +
                                name);
      }
    }
    bool waiting = false;
    {
      std::lock_guard<std::recursive_mutex> hold(session.mutex);
      waiting = session.Usable() && session.OutputWaiting();
    }
    if (waiting) NoteWaitingAnswers(message.session, message.tls);
    message = QueuedMessage();  // lets the session go
  }
}

extern "C" int SMPPWriteQueuedAnswers(const char* connection, int timeoutMs) {
  using namespace pondrel;
  if (connection == nullptr) return 0;
  std::vector<WaitingAnswers> sessions;
  {
    std::lock_guard<std::mutex> hold(queueLock);
    auto found = Waiting().find(connection);
    if (found == Waiting().end()) return 0;
    sessions = std::move(found->second);
    Waiting().erase(found);
  }
  std::vector<WaitingAnswers> stillWaiting;
  const int slice = std::max(1, timeoutMs / static_cast<int>(sessions.size()));
  for (const WaitingAnswers& entry : sessions) {
    SessionPtr session = entry.session.lock();
    if (session != nullptr && WriteWaitingOutputWhenRoom(session, entry.tls, slice)) {
      stillWaiting.push_back(entry);
    }
  }
  if (stillWaiting.empty()) return 0;
  std::lock_guard<std::mutex> hold(queueLock);
  auto& list = Waiting()[connection];
  for (WaitingAnswers& entry : stillWaiting) {
    const SessionPtr session = entry.session.lock();
    const bool listed = std::any_of(list.begin(), list.end(), [&](const WaitingAnswers& other) {
      return other.session.lock() == session;
    });
    if (!listed) list.push_back(std::move(entry));
  }
  return 1;
}
