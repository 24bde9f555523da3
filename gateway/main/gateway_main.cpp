#include "gateway/main/gateway_main.h"

int GatewayMain(int, char**) { return 0; }
