// Records of the settings that every message's handling needs, read by name once instead
// of at each message, and read again as soon as the settings may have changed.
//
// Subtle: a record follows what a look-up at each use would see. It is read again after a
// settings load or reload, after a settings file is bound anew, and after any reader saw a
// cached settings file change (a write by this program drops the cached file at once); when a
// look at the files is due (the INI cache's interval) the record makes that look itself, so
// an edit by another program reaches it as soon as it would reach a look-up. In between, the
// files cannot have given another answer, so a message pays for no look-up at all.
#pragma once

#include <cstdint>

// The number of the current settings load: it moves on with every publication of the
// gateway's options (a load or reload) and with every change of the test source.
uint64_t SettingsLoadNumber();
void AdvanceSettingsLoad();

// When a record of settings was read.
struct SettingsRecordStamp {
  uint64_t load = 0;  // 0: never read
  uint64_t iniGeneration = 0;
  uint64_t binding = 0;
  int64_t readAtNs = 0;
};
// True (and the stamp renewed) when the record must be read again.
bool SettingsRecordDue(SettingsRecordStamp* stamp);

// This thread's record, read by Load on its first use and again when due.
//
// Subtle: one record per thread, so a use takes no lock; the reference stays valid until
// this thread calls again for the same record (a refresh replaces the values in place).
template <typename Record, void (*Load)(Record*)>
const Record& LoadedSettingsRecord() {
  thread_local Record record;
  thread_local SettingsRecordStamp stamp;
  if (SettingsRecordDue(&stamp)) {
    record = Record();
    Load(&record);
  }
  return record;
}
