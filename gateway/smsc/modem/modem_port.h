// The modem dialogue of a GSM modem connection: opening its device (a serial device found
// from the connection name, or an IP modem), writing AT commands and reading replies until a
// final result, a prompt, a new-message indication or the time-out, while the messages and
// status reports the modem pushes in between are cut out of the reply and taken in.
//
// Subtle: a reply is never allowed to lose a pushed message. The reader filters after every
// read and keeps an incomplete block for the next one; a block it takes in is acknowledged
// only once it was stored, and one that could not be stored is refused (AT+CNMA=2 in PDU
// mode) so the network delivers it again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/modem/serial_port.h"

// What the readers need of the connection a port belongs to.
struct ModemSession {
  std::string connectionName;
  std::string ownNumber;     // the recipient of messages taken out of the stream
  bool acknowledge = false;  // phase 2+ message service: pushed messages are acknowledged
};

// ---- Device names ---------------------------------------------------------------------------

enum class ModemDeviceKind { kIpModem, kSerial, kNone };
struct ModemDevice {
  ModemDeviceKind kind = ModemDeviceKind::kNone;
  std::string path;  // serial: the device; IP modem: the connection name
};
// The device a connection name opens: "IPModem - " names an IP modem; else the connection's
// "DevicePath", a "/dev/" name itself, or "COMn:" as /dev/ttyS<n-1>; anything else (a TAPI
// line device name elsewhere) has no device without a "DevicePath".
ModemDevice ResolveModemDevice(std::string_view connectionName);

// ---- Time-outs (opening a device: modem_open.h) ---------------------------------------------

// The time-outs a port gets once after opening ("MinimumReadDelay", 0 means 50).
void ConfigureModemPort(std::string_view connectionName, ModemPort& port);
// Applies the time-outs with [TOLLAN] "OldModemTimeouts" (read at each call), else reads
// return at once with what has arrived and writes have no time-out of their own.
void SetModemTimeouts(ModemPort& port, const ModemTimeouts& timeouts);

// ---- Writing --------------------------------------------------------------------------------

// Writes every byte of text ([TOLLAN] "ModemSendDelay" first, chunks of
// "ModemMaxBytesPerSend"); false when the modem took no byte for 10999 ms or failed.
bool SendModemCommand(const ModemPort& port, std::string_view text);
// The writer of socket ports (IP modems): chunks of [TOLLAN] "IPModemMaxBytes".
bool SendModemCommandIPModem(const ModemPort& port, std::string_view text);

// ---- Reading --------------------------------------------------------------------------------

// An acknowledgement the reader owes the modem for a pushed message (kDeferred*).
enum class ModemAck : uint8_t { kNone, kPositive, kNegative };

enum class ModemReadMode : uint8_t { kReply, kPrompt };

struct ModemRead {
  ModemReadMode mode = ModemReadMode::kReply;
  std::string_view pattern;  // reply mode: OK must come at or after it
  unsigned timeoutSeconds = 0;
  bool idleWait = false;     // also ends when the connection's "SMSOut" event is set
  bool extraCR = false;      // 1 s per read, CR after each pass that received bytes
  ModemAck* deferredAck = nullptr;  // null: acknowledgements are sent at once
  bool* newMessage = nullptr;       // set on "+CMTI:"/"+CDSI:"
  int64_t* receiveActivity = nullptr;  // last-received time (FileTime) of a decoded message
};

// Largest reply the reader keeps; the readers never grow a buffer past its size.
constexpr size_t kModemReplySize = 8192;

// Reads into *reply (emptied first, at most size bytes) until an end condition or the
// time-out; returns the bytes held (0 after a read error).
size_t ReceiveModemCommand(const ModemPort& port, std::string* reply, size_t size, const ModemRead& read,
                           const ModemSession& session);
// Waits for OK (reply mode) or for ">" (prompt mode); the simple reader with
// [TOLLAN] "OldModemHandler".
size_t ReceiveModemReply(const ModemPort& port, std::string* reply, size_t size, ModemRead read,
                         const ModemSession& session);
size_t ReceiveModemPrompt(const ModemPort& port, std::string* reply, size_t size, ModemRead read,
                          const ModemSession& session);
// Up to three reads of whatever arrives within the time-out; no filtering.
size_t ReceiveModemCommandSimple(const ModemPort& port, std::string* reply, size_t size, unsigned timeoutSeconds);

// Cuts every complete "+CMT:"/"+CDS:" block out of *buffer and takes it in (a block that
// is no PDU is logged, refused to the modem and dropped); false while a block is still
// incomplete (it stays in the buffer).
bool FilterCMTandCDS(const ModemPort& port, std::string* buffer, ModemAck* deferredAck, const ModemSession& session,
                     int64_t* receiveActivity);

// A command or reply as the debug log may show it: the value of an AT+CPIN command masked.
std::string MaskModemPin(std::string_view text);
