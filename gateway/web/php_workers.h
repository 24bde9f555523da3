// The PHP FastCGI worker pool.
#pragma once

void ReapIdlePHPWorkers();
void ShutdownPHPWorkers();
