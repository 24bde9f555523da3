// The gateway's once-a-second supervision loop.
#pragma once

// The once-a-second supervision loop; returns when the stop flag or byte 0 is set.
void RunMainLoop();
