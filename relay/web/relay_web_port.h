// Puts the web port into the relay's start table: the listener threads of this folder.
#pragma once

void InstallRelayWebPort();
