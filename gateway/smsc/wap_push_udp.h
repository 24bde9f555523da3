// The UDP listener for WAP push datagrams (MMS notifications over IP, port 2948).
#pragma once

// argument: the bound UDP socket as an intptr_t; main closes it at shutdown.
void ThreadReceiveWAPPushUDP(void* argument);
