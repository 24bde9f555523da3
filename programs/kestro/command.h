// The program as a whole: "kestro [options] <header file>" encodes the text form in the
// header file, with the part files it names, into "<header file without extension>.MMS".
#pragma once

#include <string>
#include <vector>

namespace kestro {

// Exit statuses of the program.
inline constexpr int kExitEncoded = 0;
inline constexpr int kExitFailed = 1;  // header file unreadable or output not written
inline constexpr int kExitUsage = 2;   // no header file given

// The longest header file and the most part bytes of one message.
inline constexpr size_t kMaxHeaderFileBytes = 1024 * 1024;
inline constexpr size_t kMaxMessageBytes = 64 * 1024 * 1024;

// The header path with its extension (after the last "." of the last component) replaced
// by ".MMS"; ".MMS" appended when it has none.
std::string OutputPathFor(const std::string& headerPath);

// The program: arguments without the program name; *message gets the lines for standard
// error (warnings about left-out parts and values, or the error). The output appears only
// complete, and only when the status is kExitEncoded: an output of an earlier run is
// removed first.
int RunKestro(const std::vector<std::string>& arguments, std::string* message);

}  // namespace kestro
