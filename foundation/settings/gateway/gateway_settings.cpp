// Loading the gateway's global options (the rows of gateway_settings_table.cpp) and the web
// interface's client address lists ([IPRestrictions]).
//
// Subtle: every load fills a fresh GatewayOptions from its defaults and publishes it whole,
// so a removed key returns to its default and a reader never sees half of a reload. The
// address lists are shared_ptr snapshots: a thread still walking an old list keeps it alive,
// so the wait after a list reload is kept only for its pacing, not for safety.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/base/debug_log.h"
#include "foundation/settings/gateway/gateway_settings.h"
#include "foundation/settings/gateway/gateway_settings_table.h"
#include "platform/clock/clock.h"

namespace {

constexpr uint32_t kListReloadWaitMs = 2000;

// Writers of the options (the loader, the start-up-only setter) take turns, so one never
// publishes over the other's change.
std::mutex g_optionsWriterLock;

// The only writer of the address lists at a time.
std::mutex g_listWriterLock;

// Entry number index of a list (numbered from 1; the list ends at the first empty one).
std::string ReadAddressEntry(const SettingDecl& list, unsigned index) {
  return ReadSetting(list, GatewaySettingsSource(), index).text;
}

bool AddressListChanged(const SettingDecl& list, const AddressList& stored) {
  const size_t count = stored ? stored->size() : 0;
  for (size_t i = 0; i < count; ++i) {
    if (ReadAddressEntry(list, static_cast<unsigned>(i + 1)) != (*stored)[i]) return true;
  }
  return !ReadAddressEntry(list, static_cast<unsigned>(count + 1)).empty();
}

void ReloadAddressList(const SettingDecl& list, const char* tag, AddressListSlot& slot) {
  {
    std::lock_guard<std::mutex> hold(g_listWriterLock);
    if (!AddressListChanged(list, slot.load())) return;
    WriteDebugLog(tag, "Reload");
    auto entries = std::make_shared<std::vector<std::string>>();
    for (unsigned index = 1;; ++index) {
      std::string entry = ReadAddressEntry(list, index);
      if (entry.empty()) break;
      entries->push_back(std::move(entry));
    }
    slot.store(std::move(entries));
  }
  // Paces list reloads as before; readers of the old list keep it alive themselves.
  Sleep(kListReloadWaitMs);
}

}  // namespace

void LoadGatewaySettings() {
  std::lock_guard<std::mutex> hold(g_optionsWriterLock);
  const GatewayOptionsPtr previous = GatewayOptionsSnapshot();
  auto options = std::make_shared<GatewayOptions>(ReadGatewayOptions(GatewaySettingsSource()));
  CopySettingMembers(GatewayOptionRows(), *previous, options.get(), SettingUse::kAtStart);

  const bool useRouteCache = options->useRouteCache;
  PublishGatewayOptions(std::move(options));
  // Written after publication so that a load that turns "Debug" on logs it too.
  WriteDebugLog("UseRouteCache", useRouteCache ? "Yes" : "No");
}

void LoadStartupOnlyOptions() {
  std::lock_guard<std::mutex> hold(g_optionsWriterLock);
  auto options = std::make_shared<GatewayOptions>(*GatewayOptionsSnapshot());
  LoadSettingRows(GatewayOptionRows(), GatewaySettingsSource(), options.get(), SettingUse::kAtStart);
  PublishGatewayOptions(std::move(options));
}

void SetStartupOnlyOptions(bool sdkLinkEnabled) {
  std::lock_guard<std::mutex> hold(g_optionsWriterLock);
  auto options = std::make_shared<GatewayOptions>(*GatewayOptionsSnapshot());
  options->sdkLinkEnabled = sdkLinkEnabled;
  PublishGatewayOptions(std::move(options));
}

void LoadAllowedList() { ReloadAddressList(kAllowedAddressSetting, "LoadAllowedList", g_Gateway.allowedList); }

void LoadBlockedList() { ReloadAddressList(kBlockedAddressSetting, "LoadBlockedList", g_Gateway.blockedList); }

void FreeAddressLists() {
  std::lock_guard<std::mutex> hold(g_listWriterLock);
  g_Gateway.allowedList.store(nullptr);
  g_Gateway.blockedList.store(nullptr);
}

std::string GetLocalSystemPassword() { return ReadSetting(LocalSystemPasswordSetting(), GatewaySettingsSource()).text; }
