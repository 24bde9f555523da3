// One per-recipient Diameter charge on a ready connection, as the MM1 path waits on it, against
// a loopback credit-control server that answers at once (a thread of this program). Goal
// (printed, not enforced): 1,000 sequential charges under 2 s, that is under 2 ms a charge.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "foundation/base/settings_source.h"
#include "platform/clock/clock.h"
#include "platform/quillon/quillon.h"
#include "relay/delivery/diameter/diameter_charge.h"
#include "relay/delivery/diameter/diameter_codec.h"
#include "relay/delivery/diameter/diameter_peers.h"
#include "relay/delivery/diameter/diameter_templates.h"
#include "relay/foundation/relay_settings.h"

namespace {

// Measures sequential Diameter charges over a real loopback socket, with client and server in one
// process. ReadyConnection does the setup once: it starts the answering thread, writes the
// settings and these two templates to a temporary folder, starts the Diameter threads and waits
// for the connection. The benchmark loop then issues one charge at a time, and Answer replies to
// each request with a success result. Settings and templates must be on disk before the Diameter
// threads start.
constexpr char kCreditControl[] =
    "<diameter>"
    "<avp code=\"263\" mandatory=\"Yes\" type=\"UTF8String\" value=\"@@Session-Id@@\"/>"
    "<avp code=\"264\" mandatory=\"Yes\" type=\"UTF8String\" value=\"@@Config-Origin-Host@@\"/>"
    "<avp code=\"461\" mandatory=\"Yes\" type=\"UTF8String\" value=\"@@Config-Service-Context-Id@@\"/>"
    "<avp code=\"873\" vendor=\"10415\" mandatory=\"Yes\" type=\"Grouped\">"
    "<avp code=\"877\" vendor=\"10415\" mandatory=\"Yes\" type=\"Grouped\">"
    "<avp code=\"1201\" vendor=\"10415\" mandatory=\"Yes\" type=\"Grouped\" multiplereciprepeat=\"Yes\">"
    "<avp code=\"897\" vendor=\"10415\" mandatory=\"Yes\" type=\"UTF8String\" value=\"@@Recip@@\"/>"
    "</avp></avp></avp></diameter>";
constexpr char kCapabilities[] =
    "<diameter><avp code=\"264\" mandatory=\"Yes\" type=\"UTF8String\" value=\"@@Config-Origin-Host@@\"/></diameter>";

// Loops because recv may return fewer bytes than asked for on a stream socket. False covers both a
// closed peer and an error, and the buffer may then be partly filled.
bool ReadExactly(int socket, char* into, size_t count) {
  size_t got = 0;
  while (got < count) {
    const ssize_t n = recv(socket, into + got, count - got, 0);
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// Answers every request on every connection with 2001 at once.
void Answer(int listener) {
  for (;;) {
    const int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    // Each connection gets its own detached thread, so a slow or idle client does not hold up
    // accept. The descriptor is captured by value because the loop variable ends with this pass,
    // and the thread closes it.
    std::thread([client] {
      std::string message;
      for (;;) {
        message.assign(4, '\0');
        if (!ReadExactly(client, message.data(), 4)) break;
        // Octets 1 to 3 hold the message length, high octet first, and it counts the header too.
        // For 00 01 2C the length is 300, so 296 octets remain after the four already read.
        const size_t length = (static_cast<uint8_t>(message[1]) << 16) | (static_cast<uint8_t>(message[2]) << 8) |
                              static_cast<uint8_t>(message[3]);
        // A message below 20 octets cannot hold a Diameter header, and a length under 4 would wrap
        // the subtraction below. The upper bound limits the buffer; either case ends the
        // connection.
        if (length < 20 || length > 65536) break;
        message.resize(length);
        if (!ReadExactly(client, message.data() + 4, length - 4)) break;
        DiameterHeader header;
        ReadDiameterHeader(reinterpret_cast<const uint8_t*>(message.data()), message.size(), &header);
        // Replying to an answer could set both ends answering each other without end.
        if (!header.IsRequest()) continue;
        std::string avps;
        AddDiameterAVPUnsigned32(&avps, kDiameterResultCodeAvp, true, 0, kDiameterSuccess);
        // Echoes the command and both identifiers so that the client can match the answer to its
        // request; the same code therefore serves every command.
        std::string answer =
            BuildDiameterMessage(header.command, header.application, header.hopByHop, header.endToEnd, avps);
        // Octet 4 holds the command flags. Clearing it drops the request bit, which marks the
        // message as an answer.
        answer[4] = '\0';
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the benchmark.
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      }
      close(client);
    }).detach();
  }
}

// The server, ORLIX.INI and the templates in a temporary folder, and a ready connection.
DiameterConnection* ReadyConnection() {
  // The static initialiser runs once, so further runs and repetitions share the connection. A
  // failed setup is kept as null too and is not tried again.
  static DiameterConnection* connection = [] () -> DiameterConnection* {
    char folder[] = "/tmp/relay-diameter-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return nullptr;
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port is still zero, so bind picks a free one and getsockname reads it back for the
    // settings file. Listening starts here, before any client thread exists, so an early connect
    // waits in the backlog.
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return nullptr;
    }
    std::thread(Answer, listener).detach();
    setenv("SARVO_DATA_DIR", folder, 1);
    const std::string path = std::string(folder) + "/ORLIX.INI";
    // The section suffix "bench" is the name used for the connection lookup and for each charge.
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is read.
    std::ofstream(path, std::ios::binary) << "[ORLIX]\r\n[MM9Diameter-bench]\r\nDestination-Host-Address=127.0.0.1\r\n"
                                          << "Destination-Host-Port-Number=" << ntohs(address.sin_port)
                                          << "\r\nOrigin-Host=relay.example\r\n";
    std::ofstream(std::string(folder) + "/" + kCreditControlTemplateName, std::ios::binary) << kCreditControl;
    std::ofstream(std::string(folder) + "/" + kCapabilitiesTemplateName, std::ios::binary) << kCapabilities;
    ORLIXIniSetFilename(path.c_str());
    PublishRelayOptions(std::make_shared<RelayOptions>(ReadRelayOptions(GatewaySettingsSource())));
    SetDiameterTemplateFolderForTest(folder);
    StartDiameterThreads();
    DiameterConnection* found = FindDiameterConnection("bench");
    // Gives up after 20,000 sleeps, so a connection that never becomes ready makes the benchmark
    // skip instead of hang.
    for (int i = 0; found != nullptr && i < 20000 && !found->ready; ++i) Sleep(1);
    return found != nullptr && found->ready ? found : nullptr;
  }();
  return connection;
}

void BM_DiameterChargePerRecipient(benchmark::State& state) {
  // Connection setup happens here, ahead of the timed loop, so the figure covers charges alone.
  if (ReadyConnection() == nullptr) {
    state.SkipWithError("the Diameter connection did not become ready");
    return;
  }
  std::string refusal;
  for (auto _ : state) {
    if (!MMSAccountingDiameterCharge("bench", "+447700900001", "", "+447700900123", 2048, "", &refusal)) {
      state.SkipWithError("a charge was refused");
      return;
    }
  }
  state.SetLabel("goal: 1,000 charges under 2 s (under 2 ms a charge)");
}
BENCHMARK(BM_DiameterChargePerRecipient)->Unit(benchmark::kMicrosecond)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
