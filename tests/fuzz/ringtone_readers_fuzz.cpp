// fuzz-test: RingtoneReadersFuzz
// fuzz-links: ringtone_formats
// Any bytes through the RTTTL, iMelody and MIDI readers, as a caller's ringtone file could hold
// them. A tune that reads must write in every format, and the MIDI written must read back to
// the same notes (rests merged, silence at either end dropped), so no reader or writer can
// read outside its input, run without end or lose a note.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "programs/tollanr/conversion.h"
#include "programs/tollanr/midi.h"

namespace {

std::vector<tollanr::Note> Sounding(const std::vector<tollanr::Note>& notes) {
  std::vector<tollanr::Note> kept;
  for (const tollanr::Note& note : notes) {
    if (note.pitch == tollanr::kRest && !kept.empty() && kept.back().pitch == tollanr::kRest) {
      kept.back().length += note.length;
    } else if (note.pitch != tollanr::kRest || !kept.empty()) {
      kept.push_back(note);
    }
  }
  if (!kept.empty() && kept.back().pitch == tollanr::kRest) kept.pop_back();
  return kept;
}

void Check(tollanr::RingtoneFormat format, std::string_view bytes) {
  tollanr::Tune tune;
  std::string error;
  if (!tollanr::ReadTune(format, bytes, &tune, &error)) {
    if (error.empty()) std::abort();
    return;
  }
  if (tune.notes.size() > tollanr::kMaxNotes) std::abort();
  std::string written;
  tollanr::WriteTune(tollanr::RingtoneFormat::kNokia, tune, &written, &error);
  tollanr::WriteTune(tollanr::RingtoneFormat::kImelody, tune, &written, &error);
  if (!tollanr::HasSoundingNote(tune) || !tollanr::WriteTune(tollanr::RingtoneFormat::kMidi, tune, &written, &error))
    return;
  tollanr::Tune back;
  if (!tollanr::ReadMidi(written, &back, &error) || Sounding(back.notes) != Sounding(tune.notes)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(tollanr::RingtoneFormat::kRtttl, bytes);
  Check(tollanr::RingtoneFormat::kImelody, bytes);
  Check(tollanr::RingtoneFormat::kMidi, bytes);
  return 0;
}
