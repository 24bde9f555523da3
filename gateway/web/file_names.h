// Names of queue files as the web interface reports them.
#pragma once

// The part of the path after its last "/" (or "\"), cut at its last "."; "" for null.
void GetBaseFileName(const char* path, char* name);
