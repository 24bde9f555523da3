// Names of queue files as the web interface reports them.
#pragma once

// The part of the path after its last "/", cut at its last "." (the message id of a queue
// file); "" for null.
void GetBaseFileName(const char* path, char* name);
