// The routing dictionary: a case-insensitive map from queue files and numbers to routes.
#pragma once

void StringMapInit();
void StringMapReset();
unsigned StringMapCount();
void StringMapTerm();
