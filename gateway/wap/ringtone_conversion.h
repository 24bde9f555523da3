// Ringtone conversion by the converter program "tollanr" of the program folder (RTTTL,
// iMelody, MIDI, Nokia Smart Messaging as hex text), for the ringtones of the URL interface.
//
// Subtle: the gateway makes the output file itself (empty) before the program runs, so an
// empty output after the run means the conversion failed, like a non-zero exit or a program
// still running at its limit (left running, reaped when it ends): the data is then kept.
#pragma once

#include <cstdint>
#include <string>

// Format codes of the callers: input 1 RTTTL ("rtl"), 2 iMelody ("imy"), other MIDI ("mid");
// output 2 iMelody ("imy"), 4 or 7 Nokia Smart Messaging ("nok"), other MIDI ("mid").
constexpr int kRingtoneRtttl = 1;
constexpr int kRingtoneImelody = 2;
constexpr int kRingtoneMidi = 3;
constexpr int kRingtoneNokia = 4;

constexpr uint32_t kRingtoneProgramWaitMs = 300000;

// Converts *data from one format to the other through two unique files of <private>/TEMP/
// (both removed afterwards). True when the output replaced *data; false (data unchanged) when
// the program is missing, a file cannot be made, or the conversion failed.
bool ConvertRingtone(std::string* data, int inputFormat, int outputFormat,
                     uint32_t waitMs = kRingtoneProgramWaitMs);
