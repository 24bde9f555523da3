// Counting the files that match a wildcard path (the pace check of the bulk expanders).
#pragma once

// The number of entries matching the path ("*" and "?" in its last component, ASCII case
// ignored) that are not folders; 0 when there are none or the folder cannot be read.
unsigned CountMatchingFiles(const char* path);
