// Format choice and the conversion between any reader and any writer.
#include "programs/tollanr/conversion.h"

#include <cctype>

#include "programs/tollanr/imelody.h"
#include "programs/tollanr/midi.h"
#include "programs/tollanr/nokia.h"
#include "programs/tollanr/rtttl.h"

namespace tollanr {

RingtoneFormat FormatOfPath(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return RingtoneFormat::kUnknown;
  std::string extension(name.substr(dot + 1));
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (extension == "rtl" || extension == "rtttl") return RingtoneFormat::kRtttl;
  if (extension == "imy") return RingtoneFormat::kImelody;
  if (extension == "mid" || extension == "midi") return RingtoneFormat::kMidi;
  if (extension == "nok") return RingtoneFormat::kNokia;
  return RingtoneFormat::kUnknown;
}

bool CanRead(RingtoneFormat format) {
  return format == RingtoneFormat::kRtttl || format == RingtoneFormat::kImelody || format == RingtoneFormat::kMidi;
}

bool CanWrite(RingtoneFormat format) {
  return format == RingtoneFormat::kImelody || format == RingtoneFormat::kMidi || format == RingtoneFormat::kNokia;
}

bool ReadTune(RingtoneFormat format, std::string_view bytes, Tune* tune, std::string* error) {
  switch (format) {
    case RingtoneFormat::kRtttl: return ReadRtttl(bytes, tune, error);
    case RingtoneFormat::kImelody: return ReadImelody(bytes, tune, error);
    case RingtoneFormat::kMidi: return ReadMidi(bytes, tune, error);
    default: break;
  }
  *error = "this format is not read";
  return false;
}

bool WriteTune(RingtoneFormat format, const Tune& tune, std::string* bytes, std::string* error) {
  switch (format) {
    case RingtoneFormat::kImelody: return WriteImelody(tune, bytes, error);
    case RingtoneFormat::kMidi: return WriteMidi(tune, bytes, error);
    case RingtoneFormat::kNokia: return WriteNokia(tune, bytes, error);
    default: break;
  }
  *error = "this format is not written";
  return false;
}

bool ConvertTune(std::string_view input, RingtoneFormat from, RingtoneFormat to, std::string* output,
                 std::string* error) {
  Tune tune;
  if (!ReadTune(from, input, &tune, error)) return false;
  if (!HasSoundingNote(tune)) {
    *error = "the tune has no note to play";
    return false;
  }
  if (!WriteTune(to, tune, output, error)) return false;
  if (output->empty()) {
    *error = "the conversion gave no output";
    return false;
  }
  return true;
}

}  // namespace tollanr
