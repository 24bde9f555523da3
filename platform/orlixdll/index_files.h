// Index files: small keyed stores of 512-byte records (a key of up to 255 characters and a
// value of up to 255), one SQLite file each, for the relay's look-up tables; with a store
// server set, a store on that server instead, named by the file's folder and name. A result
// of 0 means failure, as every ORLIXDLL call.
#pragma once

#include <string>

constexpr unsigned kIndexRecordSize = 512;
constexpr unsigned kIndexKeySize = 256;  // key char[256] at 0, value char[256] at 256
constexpr unsigned kIndexValueOffset = 256;
constexpr unsigned kIndexValueSize = 256;

struct IndexFile {
  std::string path;
  bool writable = false;
};

// Creates the file (and its folder) when missing and opens it for reading and writing.
// Only records of kIndexRecordSize with keys of at most kIndexKeySize - 1 are kept.
int IndexFileCreate(const char* path, unsigned recordSize, unsigned keyLength, IndexFile* handle);
// Opens an existing file; writable when asked for.
int IndexFileOpen(const char* path, IndexFile* handle, bool writable);
// Stores the record under its key (replacing the record of that key).
int IndexFileInsertRecord(IndexFile* handle, const unsigned char* record);
// The record of a key (compared exactly) into record.
int IndexFileFindRecord(IndexFile* handle, const char* key, unsigned char* record);
void IndexFileClose(IndexFile* handle);
// Removes the index file (its store on the server); true when done or not there on the server.
bool IndexFileRemove(const char* path);
