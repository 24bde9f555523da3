// The file of one body part of a received MMS, written into the message's part folder. The
// gateway's MMS-IN store and the relay's text form both store their parts through here, so a
// part is never lost to its name.
//
// Subtle: the name comes from the sender. A name the file system cannot take (longer than a
// file name may be, or empty, "." or "..") is replaced by "part<number>" and the extension of
// the part's type; a name already taken in the folder is numbered (stem1.ext, stem2.ext, ...)
// without a limit, each try an exclusive create, so two parts never share a file. Only a
// folder that cannot be written (disk full, no permission) makes the store fail.
#pragma once

#include <cstddef>
#include <string>

// Longest part file name stored as given; longer names get a generated one. Leaves room for
// a number and for the writer's temporary name within the file system's 255 bytes.
inline constexpr std::size_t kMmsPartFileNameMax = 200;

struct MmsPartFile {
  std::string folder;     // the part folder, without a trailing "/"
  std::string name;       // the cleaned name the sender gave (no separator), may be unusable
  unsigned number = 0;    // the part's number in the message, from 1
  std::string extension;  // the extension of the part's content type with its ".", or ""
  const unsigned char* data = nullptr;
  std::size_t length = 0;
};

// Writes the part's data and gives the file name it was stored under (no folder). False when
// no file could be written; nothing of the part is left behind then.
bool StoreMMSPartFile(const MmsPartFile& part, std::string* storedName);
