#include "gateway/main/gateway_main.h"

int main(int argc, char** argv) { return GatewayMain(argc, argv); }
