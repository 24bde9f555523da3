// The in-memory settings files of fake_settings.h.
#include "tests/support/fake_settings.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "foundation/base/settings_record.h"

namespace {

FakeSettings* g_current = nullptr;

unsigned Copy(const std::string& text, char* buffer, unsigned size) {
  if (buffer == nullptr || size == 0) return 0;
  const size_t length = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return static_cast<unsigned>(length);
}

template <SettingsFile File>
unsigned ReadFrom(const char* section, const char* key, const char* defaultValue, char* buffer, unsigned size) {
  std::string value;
  if (g_current == nullptr || !g_current->Find(File, section, key, &value))
    value = defaultValue != nullptr ? defaultValue : "";
  return Copy(value, buffer, size);
}

template <SettingsFile File>
unsigned ReadSectionFrom(const char* section, char* buffer, unsigned size) {
  if (buffer == nullptr || size < 2) return 0;
  unsigned used = 0;
  if (g_current != nullptr) {
    for (const auto& [key, value] : g_current->SectionLines(section, File)) {
      const std::string item = key + "=" + value;
      if (used + item.size() + 2 > size) break;
      std::memcpy(buffer + used, item.c_str(), item.size() + 1);
      used += static_cast<unsigned>(item.size()) + 1;
    }
  }
  buffer[used] = '\0';
  return used;
}

}  // namespace

FakeSettings::FakeSettings() {
  if (g_current != nullptr) throw std::logic_error("one FakeSettings at a time");
  g_current = this;
}

FakeSettings::~FakeSettings() { g_current = nullptr; }

std::string FakeSettings::Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return lower;
}

void FakeSettings::Set(SettingsFile file, const std::string& section, const std::string& key,
                       const std::string& value) {
  std::lock_guard<std::mutex> hold(lock_);
  values_[static_cast<int>(file)][Lower(section)][Lower(key)] = {key, value};
  AdvanceSettingsLoad();  // seen at once, as a change this program writes
}

void FakeSettings::SetIni(SettingsFile file, std::string_view text) {
  std::string section;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string line(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t equals = line.find('=');
    if (equals != std::string::npos) Set(file, section, line.substr(0, equals), line.substr(equals + 1));
  }
}

void FakeSettings::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  values_.clear();
  AdvanceSettingsLoad();
}

SettingsSource FakeSettings::Source(const std::string& connectionSection) const {
  SettingsSource source;
  source.files[static_cast<int>(SettingsFile::kTollan)] = ReadFrom<SettingsFile::kTollan>;
  source.files[static_cast<int>(SettingsFile::kOrlix)] = ReadFrom<SettingsFile::kOrlix>;
  source.files[static_cast<int>(SettingsFile::kSharedVolume)] = ReadFrom<SettingsFile::kSharedVolume>;
  source.sections[static_cast<int>(SettingsFile::kTollan)] = ReadSectionFrom<SettingsFile::kTollan>;
  source.sections[static_cast<int>(SettingsFile::kOrlix)] = ReadSectionFrom<SettingsFile::kOrlix>;
  source.connectionSection = connectionSection;
  return source;
}

std::vector<FakeSettings::Read> FakeSettings::Asked() const {
  std::lock_guard<std::mutex> hold(lock_);
  return asked_;
}

void FakeSettings::ClearAsked() {
  std::lock_guard<std::mutex> hold(lock_);
  asked_.clear();
}

bool FakeSettings::Find(SettingsFile file, const char* section, const char* key, std::string* value) {
  std::lock_guard<std::mutex> hold(lock_);
  asked_.push_back(Read{file, section != nullptr ? section : "", key != nullptr ? key : ""});
  if (section == nullptr || key == nullptr) return false;
  const auto inFile = values_.find(static_cast<int>(file));
  if (inFile == values_.end()) return false;
  const auto inSection = inFile->second.find(Lower(section));
  if (inSection == inFile->second.end()) return false;
  const auto found = inSection->second.find(Lower(key));
  if (found == inSection->second.end()) return false;
  *value = found->second.second;
  return true;
}

std::vector<std::pair<std::string, std::string>> FakeSettings::SectionLines(const char* section,
                                                                          SettingsFile file) {
  std::lock_guard<std::mutex> hold(lock_);
  asked_.push_back(Read{file, section != nullptr ? section : "", ""});
  std::vector<std::pair<std::string, std::string>> lines;
  const auto inFile = values_.find(static_cast<int>(file));
  if (section == nullptr || inFile == values_.end()) return lines;
  const auto inSection = inFile->second.find(Lower(section));
  if (inSection == inFile->second.end()) return lines;
  for (const auto& [lower, entry] : inSection->second) lines.push_back(entry);
  return lines;
}
