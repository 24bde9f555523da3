// Start-up binding of the SMPP, UCP and CIMD engines.
#pragma once

// Binds PONDREL, BRENTA and TOVRIN in that order, sets each one's debug mode (1 when "Debug"
// is on and "NoDebugProtocol" off, else 0) and registers the SMPP server callbacks.
void BindProtocolLibraries();
