// The converter as a whole: formats chosen by file extension, a tune read from one and
// written in another, and the command line "tollanr vudelki <input> <output>".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "programs/tollanr/tune.h"

namespace tollanr {

enum class RingtoneFormat { kUnknown, kRtttl, kImelody, kMidi, kNokia };

// Exit statuses of the program.
inline constexpr int kExitConverted = 0;
inline constexpr int kExitFailed = 1;  // input unreadable or broken, output not written
inline constexpr int kExitUsage = 2;   // wrong mode word, arguments or extensions

// The format a path's extension names, any case: rtl, imy, mid (or midi), nok.
RingtoneFormat FormatOfPath(std::string_view path);
bool CanRead(RingtoneFormat format);
bool CanWrite(RingtoneFormat format);

bool ReadTune(RingtoneFormat format, std::string_view bytes, Tune* tune, std::string* error);
bool WriteTune(RingtoneFormat format, const Tune& tune, std::string* bytes, std::string* error);

// Input bytes in one format to output bytes in another; false with an error.
bool ConvertTune(std::string_view input, RingtoneFormat from, RingtoneFormat to, std::string* output,
                 std::string* error);

// The program: arguments without the program name; *message is what goes to standard error.
// The output file is written only when the conversion succeeded, and is then complete.
int RunTollanr(const std::vector<std::string>& arguments, std::string* message);

}  // namespace tollanr
