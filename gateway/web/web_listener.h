// The web listeners: the plain web port, the SSL web port and the companion-device port.
#pragma once

void ThreadListenForConnections(void* argument);
void ThreadListenForSSLConnections(void* argument);
void ThreadListenForInboundConnections(void* argument);

// The web port setting: [TOLLAN] "WebPort", 0 or unreadable = 8800.
unsigned ReadWebPortSetting();
