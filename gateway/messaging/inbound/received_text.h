// A received message handed in over HTTP (pushed by an SMS centre or a companion device, or
// fetched by a receive poll) taken into the gateway: the messages nobody should get are
// dropped, the accounting server is asked, the inbound log line is written and the message
// is stored through ProcessInboundSMS.
#pragma once

#include <string>

struct ReceivedText {
  std::string from;
  std::string to;
  std::string text;        // the text, or hex for a binary message
  std::string udh;         // hex, may be empty
  std::string receiptId;   // the SMS centre's id of a receipt
  bool binary = false;
};

// defaultRecipient is used when the message names none. Blank texts, messages without a
// sender and messages to their own sender are dropped with a debug line under tag. True when
// the message is settled (stored, dropped or refused by the accounting server); false only
// when it could not be stored, so that the caller takes it again later.
bool DeliverReceivedText(const std::string& connection, const char* tag, ReceivedText& m,
                         const std::string& defaultRecipient, std::string& options);

// The SQL bridge's store of message ids already received per connection (pushed or polled),
// so a message handed in twice is stored once. Without the module every message counts as new.
struct ReceivedHttpSmsIds {
  ReceivedHttpSmsIds();
  bool Known(const std::string& connection, const std::string& id) const;
  void Record(const std::string& connection, const std::string& id) const;

 private:
  using Get = int (*)(const char* connection, const char* messageId, int reserved);
  using Add = int (*)(const char* connection, const char* messageId);
  Get get_ = nullptr;
  Add add_ = nullptr;
};
