// Start-up, main loop and shutdown of the gateway program.
#pragma once

// The whole program: never returns normally; the process exit status is the result.
int GatewayMain(int argc, char** argv);
