// How long an end-to-end test gives the built relay to start, or to stop, before it fails.
#pragma once

inline constexpr int kStartWaitMs = 30000;
