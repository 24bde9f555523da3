// The server-side entry points, exported so that the module binds as a whole. Until the SMPP
// server is built they only answer: no login, link down, or a system error.
//
// Subtle: they never touch the socket they are given; the set-callback call keeps its
// callback so the server can use it once it exists.
#include <atomic>

#include "platform/pondrel/codec/pdu.h"
#include "platform/pondrel/pondrel.h"

namespace {
std::atomic<SMPPServerReceiveMessageCallbackFn> serverCallback{nullptr};
constexpr int kSystemError = static_cast<int>(pondrel::kEsmeRsyserr);
}  // namespace

extern "C" {

void SMPPServerSetReceiveMessageCallback(SMPPServerReceiveMessageCallbackFn callback) {
  serverCallback.store(callback);
}

int SMPPServerWaitForLogin(int /*socket*/, void* /*tls*/, int /*timeoutSeconds*/,
                           char* systemId, char* password, unsigned* /*sequence*/,
                           int* /*bindKind*/, unsigned char* /*interfaceVersion*/) {
  if (systemId != nullptr) systemId[0] = '\0';
  if (password != nullptr) password[0] = '\0';
  return 0;  // no login
}

int SMPPServerAcceptLogin(int /*socket*/, void* /*tls*/, unsigned /*sequence*/,
                          int /*bindKind*/, unsigned char /*interfaceVersion*/) {
  return kSystemError;
}

int SMPPServerRejectLogin(int /*socket*/, void* /*tls*/, unsigned /*sequence*/,
                          int /*bindKind*/) {
  return kSystemError;
}

int SMPPServerYield(int /*socket*/, void* /*tls*/, int /*mode*/, const char* /*systemId*/,
                    int* endFlag) {
  if (endFlag != nullptr) *endFlag = 1;  // link down
  return 0;
}

int SMPPServerSubmitMessage(int /*socket*/, void* /*tls*/, const char* /*systemId*/,
                            const char* /*sender*/, const char* /*recipient*/, unsigned /*pid*/,
                            unsigned /*dcs*/, const char* /*udh*/, const char* /*data*/,
                            unsigned /*flags*/, int /*binary*/,
                            const char* /*receiptMessageId*/, const char* /*messageId*/,
                            const char* /*options*/) {
  return kSystemError;
}

int SMPPServerSubmitMessageNew(int /*socket*/, void* /*tls*/, const char* /*systemId*/,
                               const char* /*sender*/, const char* /*recipient*/,
                               unsigned /*pid*/, unsigned /*dcs*/, const char* /*udh*/,
                               const char* /*data*/, unsigned /*flags*/, int /*binary*/,
                               const char* /*receiptMessageId*/, const char* /*messageId*/,
                               const char* /*options*/, SmppAsyncSlot* /*slot*/) {
  return kSystemError;
}

void SMPPServerSetActivityCallback(SMPPServerActivityCallbackFn /*callback*/) {}

int SMPPServerEnquireLink(int /*socket*/, void* /*tls*/, const char* /*systemId*/) {
  return kSystemError;
}

}  // extern "C"
