// Routing dictionary. Its table comes with the messaging core; until then it holds nothing.
#include "foundation/string_map.h"

void StringMapInit() {}
void StringMapReset() {}
unsigned StringMapCount() { return 0; }
void StringMapTerm() {}
