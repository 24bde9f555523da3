// Settings files held in memory for the settings-table tests: a SettingsSource whose read
// calls answer from a map (names ignoring case, like the real files) and note every key
// asked, so a test can hold what a loader reads against the declared rows.
//
// Subtle: the read calls are plain function pointers, so they answer from the one
// FakeSettings alive at the time; a second one at once is refused.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/settings/setting_rows.h"

class FakeSettings {
 public:
  FakeSettings();
  ~FakeSettings();
  FakeSettings(const FakeSettings&) = delete;
  FakeSettings& operator=(const FakeSettings&) = delete;

  // A change is seen by the next read at once, records of settings included (as a change
  // this program writes to its settings files).
  void Set(SettingsFile file, const std::string& section, const std::string& key, const std::string& value);
  // Every key=value line of the INI text, in its sections (";" lines and others skipped).
  void SetIni(SettingsFile file, std::string_view text);
  void Clear();

  // Reads the files held here; connection rows read connectionSection.
  SettingsSource Source(const std::string& connectionSection = "") const;

  struct Read {
    SettingsFile file;
    std::string section;
    std::string key;  // empty: a whole section
  };
  std::vector<Read> Asked() const;
  void ClearAsked();

  // Used by the read calls.
  bool Find(SettingsFile file, const char* section, const char* key, std::string* value);
  std::vector<std::pair<std::string, std::string>> SectionLines(const char* section,
                                                                SettingsFile file = SettingsFile::kTollan);

 private:
  static std::string Lower(std::string_view text);

  mutable std::mutex lock_;
  // file -> lower section -> lower key -> (key as written, value)
  std::map<int, std::map<std::string, std::map<std::string, std::pair<std::string, std::string>>>> values_;
  std::vector<Read> asked_;
};
