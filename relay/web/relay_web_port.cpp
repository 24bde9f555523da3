// The relay's web port in its start table.
#include "relay/web/relay_web_port.h"

#include "relay/foundation/relay_main.h"
#include "relay/web/relay_listeners.h"

void InstallRelayWebPort() {
  RelayListenerThreads threads;
  threads.web = ThreadListenForRelayConnections;
  threads.sslWeb = ThreadListenForRelaySSLConnections;
  threads.smtp = ThreadListenSMTPIn;
  threads.pop3 = ThreadListenPOP3In;
  InstallRelayListenerThreads(threads);
}
