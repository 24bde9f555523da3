// USB re-enabling and machine restart for modems that stay unusable.
#include "gateway/smsc/modem/modem_recovery.h"

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "foundation/base/debug_log.h"
#include "foundation/base/line_escaping.h"
#include "foundation/base/settings_source.h"
#include "foundation/state/gateway_state.h"
#include "gateway/smsc/modem/modem_link_settings.h"
#include "gateway/smsc/modem/modem_port.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/shm/shared_block.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kHelperWaitMs = 60000;
constexpr uint32_t kRebootWaitMs = 60000;

std::string TtyName(std::string_view connectionName) {
  const ModemDevice device = ResolveModemDevice(connectionName);
  if (device.kind != ModemDeviceKind::kSerial) return "";
  std::error_code error;
  const fs::path real = fs::canonical(device.path, error);
  return (error ? fs::path(device.path) : real).filename().string();
}

}  // namespace

std::string UsbDeviceOfModem(std::string_view connectionName, const std::string& sysfsRoot) {
  const std::string tty = TtyName(connectionName);
  if (tty.empty()) return "";
  std::error_code error;
  fs::path at = fs::canonical(fs::path(sysfsRoot) / "class" / "tty" / tty / "device", error);
  if (error) return "";
  const fs::path root = fs::canonical(sysfsRoot, error);
  // Up to the USB device: the first folder with "authorized" whose name is not an
  // interface ("1-1.2:1.0").
  for (; !at.empty() && at != at.root_path() && at != root; at = at.parent_path()) {
    const std::string name = at.filename().string();
    if (name.find(':') == std::string::npos && fs::exists(at / "authorized", error)) return name;
  }
  return "";
}

bool USBModemDisable(std::string_view connectionName, bool enable) {
  const char* tag = enable ? "USBModemEnable" : "USBModemDisable";
  const std::string usbDevice = UsbDeviceOfModem(connectionName, ReadGatewaySetting(kSysfsRootSetting).text);
  if (usbDevice.empty()) {
    WriteDebugLogF(tag, "No USB device found for %s", EscapeLineValue(connectionName).c_str());
    return false;
  }
  char folder[kQuillonPathSize] = "";
  GetRealProgramDirectory(folder);
  const std::string program = std::string(folder) + "tollansusb";
  WriteDebugLog(tag, usbDevice.c_str());
  ProgramStart start;
  start.argv = {program, enable ? "ENABLE" : "DISABLE", usbDevice};
  const ProgramResult result = RunProgram(start, kHelperWaitMs);
  if (result.end != ProgramEnd::kExited) {
    WriteDebugLogF(tag, "%s did not run to its end", program.c_str());
    return false;
  }
  return result.exitStatus == 0 || result.exitStatus == 1;
}

bool RestartLocalServer() {
  constexpr char kTag[] = "RestartLocalServer";
  WriteDebugLog(kTag, "Entering RestartLocalServer");
  const std::string command = ReadGatewaySetting(kRebootCommandSetting).text;
  ProgramStart start;
  for (const CommandWord& word : SplitCommandLine(command)) start.argv.push_back(word.text);
  if (start.argv.empty()) {
    WriteDebugLog(kTag, "RebootCommand not set");
    return false;
  }
  const ProgramResult result = RunProgram(start, kRebootWaitMs);
  if (result.end != ProgramEnd::kExited || result.exitStatus != 0) {
    WriteDebugLogF(kTag, "RebootCommand failed (exit status %d)", result.exitStatus);
    return false;
  }
  return true;
}

void ControlGatewayService() {
  g_Gateway.shutdownExitStatus = kRebootExitStatus;
  g_Gateway.stopFlag = 1;
}

void StopRelayService() {
  SharedBlockView relay;
  if (!relay.Open("SARVO_ORLIX_ShMem", ProgramDataDirectory())) return;
  if (relay.OwnerAlive()) relay.Store(0, 1);
}
