// Start-up, main loop and shutdown of the gateway program.
#pragma once

// The whole program; the result is the process exit status (0 after an orderly shutdown,
// 255 when start-up fails, 2 for arguments it does not understand).
int GatewayMain(int argc, char** argv);
