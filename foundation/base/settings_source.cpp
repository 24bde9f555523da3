#include "foundation/base/settings_source.h"

#include <atomic>
#include <utility>

#include "foundation/base/settings_record.h"
#include "platform/quillon/quillon.h"

namespace {

std::atomic<const SettingsSource*> g_sourceForTest{nullptr};

}  // namespace

SettingsSource GatewaySettingsSource(std::string connectionSection) {
  if (const SettingsSource* replaced = g_sourceForTest.load()) {
    SettingsSource source = *replaced;
    source.connectionSection = std::move(connectionSection);
    return source;
  }
  SettingsSource source;
  source.files[static_cast<int>(SettingsFile::kTollan)] = SMSIniGetProfileString;
  source.files[static_cast<int>(SettingsFile::kOrlix)] = ORLIXIniGetProfileString;
  source.files[static_cast<int>(SettingsFile::kSharedVolume)] = SharedVolumeIniGetProfileString;
  source.sections[static_cast<int>(SettingsFile::kTollan)] = SMSIniGetProfileSection;
  source.sections[static_cast<int>(SettingsFile::kOrlix)] = ORLIXIniGetProfileSection;
  source.connectionSection = std::move(connectionSection);
  return source;
}

void SetGatewaySettingsSourceForTest(const SettingsSource* source) {
  g_sourceForTest.store(source);
  AdvanceSettingsLoad();  // records read from the former source are out of date
}
