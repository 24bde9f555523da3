// A received deliver_sm / data_sm handed to the gateway's receive callback, and a server
// client's submit_sm / data_sm handed to the server's; the answer becomes the response status.
//
// Subtle: nothing is acknowledged that the gateway did not take: without a callback the
// answer is a system error (the SMS centre delivers again), and a refusal goes back as is.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/pondrel/codec/message_mapping.h"
#include "platform/pondrel/program_calls.h"
#include "platform/pondrel/session.h"

namespace pondrel {
namespace {

// Both directions run the same steps: the PDU is mapped into a ReceivedMessage, the callback
// pointer is fetched, its fields are passed as C strings, and the callback's integer comes back as
// the SMPP status. Mapping comes first, so a malformed PDU gets kEsmeRinvmsglen even when no
// callback is set. The server callbacks sit in two process-wide atomics shared by all sessions,
// while the client callback comes from ClientReceiveCallback. Nothing here sends a response; that
// is left to the caller.
constexpr uint32_t kEsmeRinvmsglen = 0x00000001;
// The recipient buffer the server's callback may rewrite (prefix conversion).
constexpr size_t kRecipientBufferSize = 500;

std::atomic<SMPPServerReceiveMessageCallbackFn> serverReceive{nullptr};
std::atomic<SMPPServerActivityCallbackFn> serverActivity{nullptr};

}  // namespace

void SetServerReceiveCallback(SMPPServerReceiveMessageCallbackFn callback) {
  serverReceive.store(callback);
}

void SetServerActivityCallback(SMPPServerActivityCallbackFn callback) {
  serverActivity.store(callback);
}

void StampClientActivity(const Session& session) {
  // The pointer is loaded once into a local, so a concurrent change to null cannot slip in between
  // the test and the call.
  if (auto activity = serverActivity.load()) activity(session.socket, 0);
}

uint32_t SubmitFromClient(Session& session, const SmppPdu& pdu, std::string* messageId) {
  // Cleared before any return, so every refusal leaves the caller an empty id rather than one from
  // an earlier message.
  messageId->clear();
  ReceivedMessage message;
  if (!MapClientSubmission(pdu, SmppOptionDefinitions(), &message)) {
    ProgramLog("PONDREL", "Received " + std::string(CommandName(pdu.commandId)) +
                              " does not hold together, refused: " + session.connection);
    return kEsmeRinvmsglen;
  }
  SMPPServerReceiveMessageCallbackFn callback = serverReceive.load();
  if (callback == nullptr) {
    ProgramLog("PONDREL", "No server receive callback, message refused: " + session.connection);
    return kEsmeRsyserr;
  }
  char recipient[kRecipientBufferSize] = {};
  // One byte stays free for the terminator that the zero-filled buffer already holds: a 600-byte
  // recipient is cut to 499 bytes. What the callback writes here is not copied back into the
  // message.
  const size_t recipientLength = std::min(message.recipient.size(), sizeof(recipient) - 1);
  std::memcpy(recipient, message.recipient.data(), recipientLength);
  char id[kSmppMessageIdSize] = {};
  const int status = callback(session.peerAddress.c_str(), session.systemId.c_str(),
                              message.sender.c_str(), recipient,
                              static_cast<unsigned char>(message.pid),
                              static_cast<unsigned char>(message.dcs), message.udhHex.c_str(),
                              message.data.c_str(), message.messageFlags, message.binary ? 1 : 0,
                              message.receiptMessageId.c_str(), id,
                              message.extraParameters.c_str());
  // Ends the id even if the callback filled the whole buffer, which keeps the string assignment
  // below inside the array.
  id[sizeof(id) - 1] = '\0';
  if (status == 0) *messageId = id;
  return static_cast<uint32_t>(status);
}

uint32_t DeliverToCallback(Session& session, const SmppPdu& pdu) {
  return DeliverToCallback(session.connection, pdu);
}

// Takes the connection name instead of a session because SMPPReceiveFromAsyncQ calls it without
// holding the session's lock; the callback can then be slow without blocking the link's reader.
// Keep session state out of it.
uint32_t DeliverToCallback(const std::string& connection, const SmppPdu& pdu) {
  ReceivedMessage message;
  if (!MapReceivedMessage(pdu, SmppOptionDefinitions(), &message)) {
    ProgramLog("PONDREL", "Received " + std::string(CommandName(pdu.commandId)) +
                              " does not hold together, refused: " + connection);
    return kEsmeRinvmsglen;
  }
  SMPPReceiveMessageCallbackFn callback = ClientReceiveCallback();
  if (callback == nullptr) {
    ProgramLog("PONDREL", "No receive callback, message refused: " + connection);
    return kEsmeRsyserr;
  }
  const int status = callback(connection.c_str(), message.sender.c_str(),
                              message.recipient.c_str(), message.pid, message.dcs,
                              message.udhHex.c_str(), message.data.c_str(), message.messageFlags,
                              message.binary ? 1 : 0, message.receiptMessageId.c_str(),
                              message.extraParameters.c_str());
  return static_cast<uint32_t>(status);
}

}  // namespace pondrel
