// Gateway shutdown.
#pragma once

// Stops every thread and releases everything in order.
void ShutdownGateway();
