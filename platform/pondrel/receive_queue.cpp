// The per-connection receive queue: on a link with a submission window, received
// deliver_sm/data_sm wait here for the gateway's receive threads (SMPPReceiveFromAsyncQ),
// which store them through the callback and only then answer the SMS centre.
//
// Subtle: each queued message holds its session, not its descriptor number; the answer is
// written under the session's lock and only while that session is still usable, so a
// response never reaches a link that ended or a descriptor that now carries another link.
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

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
};

std::mutex queueLock;
std::unordered_map<std::string, std::deque<QueuedMessage>>& Queues() {
  static auto* queues = new std::unordered_map<std::string, std::deque<QueuedMessage>>();
  return *queues;
}

bool TakeQueued(const std::string& connection, QueuedMessage* taken) {
  std::lock_guard<std::mutex> hold(queueLock);
  auto found = Queues().find(connection);
  if (found == Queues().end()) return false;
  *taken = std::move(found->second.front());
  found->second.pop_front();
  if (found->second.empty()) Queues().erase(found);
  return true;
}

bool SessionUsable(Session& session) {
  std::lock_guard<std::recursive_mutex> hold(session.mutex);
  return session.Usable();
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
    queue.push_back(QueuedMessage{session.shared_from_this(), tls, session.connection, pdu});
  }
  ProgramSetInterfaceEvent(kReceiveEventWord, session.connection);
  return true;
}

}  // namespace pondrel

extern "C" void SMPPReceiveFromAsyncQ(const char* connection) {
  using namespace pondrel;
  if (connection == nullptr) return;
  const std::string name = connection;
  QueuedMessage message;
  while (TakeQueued(name, &message)) {
    Session& session = *message.session;
    // A link that ended gets no answer: the SMS centre delivers the message again, so it is
    // not stored now either.
    if (!SessionUsable(session)) {
      ProgramLog(kReceiveQueueLogTag, "Queued message of an ended link dropped unanswered: " + name);
      message = QueuedMessage();
      continue;
    }
    const uint32_t status = DeliverToCallback(message.connection, message.pdu);
    SmppPdu reply;
    reply.commandId = message.pdu.commandId == kDeliverSm ? kDeliverSmResp : kDataSmResp;
    reply.commandStatus = status;
    reply.sequence = message.pdu.sequence;
    {
      std::lock_guard<std::recursive_mutex> hold(session.mutex);
      if (session.Usable()) {
        SendPdu(session, message.tls, reply);
      } else {
        ProgramLog(kReceiveQueueLogTag, "Link ended before the answer to a queued message, not sent: " +
                                name);
      }
    }
    message = QueuedMessage();  // lets the session go
  }
}
