// PHP workers. The pool comes with the PHP pages work; until then no worker ever runs, so
// there is none to reap or stop.
#include "gateway/web/php_workers.h"

void ReapIdlePHPWorkers() {}
void ShutdownPHPWorkers() {}
