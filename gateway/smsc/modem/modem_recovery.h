// The heaviest recovery of a modem that stays unusable: the USB device disabled and enabled
// again through our helper program `tollansusb`, and the restart of the whole machine with
// the gateway's and the relay's orderly stop. Both are off unless "RebootOnModemError" says
// otherwise.
//
// Subtle: the gateway stops with exit status 75 before a machine restart, which the service
// unit names in RestartPreventExitStatus, so the service manager does not start it again in
// the minute before the machine goes down.
#pragma once

#include <string>
#include <string_view>

// Exit status of a stop for a machine restart.
constexpr int kRebootExitStatus = 75;

// The USB device ("1-1.2") behind the connection's serial device, found in the device tree
// under sysfsRoot; empty when the device is not a USB device or not found.
std::string UsbDeviceOfModem(std::string_view connectionName, const std::string& sysfsRoot);
// Runs "tollansusb ENABLE|DISABLE <usb-device>" from the program folder (at most 60 s);
// true when it exited 0 or 1.
bool USBModemDisable(std::string_view connectionName, bool enable);
// Starts [TOLLAN] "RebootCommand"; true when it started and exited 0.
bool RestartLocalServer();
// Sets the stop flag and marks the stop for exit status 75.
void ControlGatewayService();
// Sets byte 0 of the relay's status block when the relay runs.
void StopRelayService();
