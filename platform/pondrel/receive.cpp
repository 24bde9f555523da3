// A received deliver_sm / data_sm handed to the gateway's receive callback; its answer
// becomes the response status.
//
// Subtle: nothing is acknowledged that the gateway did not take: without a callback the
// answer is a system error (the SMS centre delivers again), and a refusal goes back as is.
#include <string>
#include <vector>

#include "platform/pondrel/codec/message_mapping.h"
#include "platform/pondrel/program_calls.h"
#include "platform/pondrel/session.h"

namespace pondrel {
namespace {

constexpr uint32_t kEsmeRinvmsglen = 0x00000001;

}  // namespace

uint32_t DeliverToCallback(Session& session, const SmppPdu& pdu) {
  return DeliverToCallback(session.connection, pdu);
}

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
