// What the WSP-to-MIME decoder asks of the relay, for the fuzz tree: the options as their
// defaults, a counter for the made-up boundaries and part names, and a program folder without
// an operator's content-type table (the built-in types only).
#include <cstdint>
#include <memory>

#include "foundation/files/unique_files.h"
#include "platform/ini/ini.h"
#include "platform/quillon/quillon_internal.h"
#include "relay/foundation/relay_settings.h"

RelayOptionsPtr RelaySettings() {
  static const RelayOptionsPtr kDefaults = std::make_shared<const RelayOptions>();
  return kDefaults;
}

uint32_t GetNextRandomId() {
  static uint32_t next = 0x1000;
  return ++next;
}

std::string RealProgramDirectory() { return "/nonexistent/"; }

std::string IniGetString(const std::string&, std::string_view, std::string_view, std::string_view defaultValue,
                         bool* found) {
  if (found != nullptr) *found = false;
  return std::string(defaultValue);
}
