// TAPI-named modems. Linux has no TAPI: such modems are opened as serial devices.
#pragma once

void ShutdownTAPI();
