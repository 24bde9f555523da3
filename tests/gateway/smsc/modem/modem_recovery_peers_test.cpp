// test-labels: peers
// The heaviest modem recovery with programs of its own: the tollansusb helper against a fake
// device tree, and the ladder of a modem failing for more than ten minutes with a recording
// tollansusb and a recording reboot command (the machine is never restarted), the relay's
// status block, and the USB re-enable at the next start.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/settings/routes/connection_names.h"
#include "foundation/state/gateway_state.h"
#include "gateway/smsc/frame/connection_seat.h"
#include "gateway/smsc/modem/modem_link.h"
#include "gateway/smsc/modem/modem_recovery.h"
#include "modem_sim.h"
#include "platform/clock/clock.h"
#include "platform/ini/ini.h"
#include "platform/process/process.h"
#include "platform/quillon/quillon_internal.h"
#include "platform/shm/shared_block.h"
#include "tests/support/build_paths.h"
#include "tests/support/modem_test_folder.h"
#include "tests/support/scaled_clock.h"

namespace {

namespace fs = std::filesystem;

int RunUsbHelper(const std::vector<std::string>& arguments) {
  ProgramStart start;
  start.argv = {BuildBinDir() + "/tollansusb"};
  start.argv.insert(start.argv.end(), arguments.begin(), arguments.end());
  const ProgramResult result = RunProgram(start, 60000);
  return result.end == ProgramEnd::kExited ? result.exitStatus : -1;
}

TEST(ModemRecovery, TheUsbHelperWritesTheAuthorizedAttribute) {
  TempDir sysfs;
  const fs::path device = fs::path(sysfs.path()) / "bus/usb/devices/1-1.2";
  fs::create_directories(device);
  WriteTextFile((device / "authorized").string(), "1\n");
  EXPECT_EQ(RunUsbHelper({"--sysfs-root", sysfs.path(), "DISABLE", "1-1.2"}), 0);
  EXPECT_EQ(ReadTextFile((device / "authorized").string()), "0");
  EXPECT_EQ(RunUsbHelper({"--sysfs-root", sysfs.path(), "ENABLE", "1-1.2"}), 0);
  EXPECT_EQ(ReadTextFile((device / "authorized").string()), "1");

  EXPECT_EQ(RunUsbHelper({"--sysfs-root", sysfs.path(), "ENABLE", "1-9"}), 2) << "no such device";
  EXPECT_EQ(RunUsbHelper({"--sysfs-root", sysfs.path(), "ENABLE", ".."}), 2);
  // A folder named "authorized" cannot be written, even by root.
  const fs::path folder = fs::path(sysfs.path()) / "bus/usb/devices/2-1";
  fs::create_directories(folder / "authorized");
  EXPECT_EQ(RunUsbHelper({"--sysfs-root", sysfs.path(), "DISABLE", "2-1"}), 2);
  EXPECT_EQ(RunUsbHelper({"--sysfs-root", sysfs.path(), "RESET", "1-1.2"}), 3);
}

class ModemLadder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim_.Start(&error)) << error;
    // The program folder holds a recording tollansusb; the reboot command records too.
    programs_ = folder_.dir().File("bin");
    fs::create_directories(programs_);
    record_ = folder_.dir().File("record.txt");
    WriteScript(programs_ + "/tollansusb", "echo \"usb $*\" >> " + record_ + "\nexit 0\n");
    WriteScript(folder_.dir().File("reboot.sh"),
                "for word in \"$@\"; do echo \"reboot [$word]\" >> " + record_ + "; done\nexit 0\n");
    setenv("SARVO_PROGRAM_DIR", programs_.c_str(), 1);
    // The device tree: the simulator's tty, an interface, and the USB device holding it.
    sysfs_ = folder_.dir().File("sys");
    const fs::path interface = fs::path(sysfs_) / "devices/pci0/usb1/1-1.2/1-1.2:1.0";
    fs::create_directories(interface);
    WriteTextFile((interface / "authorized").string(), "1\n");
    WriteTextFile((interface.parent_path() / "authorized").string(), "1\n");
    const fs::path tty = fs::path(sysfs_) / "class/tty" / fs::path(sim_.DevicePath()).filename();
    fs::create_directories(tty);
    fs::create_directory_symlink(interface, tty / "device");
  }
  void TearDown() override {
    seat_.link.reset();
    unsetenv("SARVO_PROGRAM_DIR");
    g_Gateway.stopFlag = 0;
    g_Gateway.shutdownExitStatus = 0;
    sim_.Stop();
    InstallClock(nullptr);
  }
  static void WriteScript(const std::string& path, const std::string& body) {
    WriteTextFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
  }
  void Open(const std::string& section, const std::string& tollan) {
    const std::string name = sim_.DevicePath();
    folder_.Configure("Modem1=" + name + "\r\nSysfsRoot=" + sysfs_ + "\r\nRebootCommand=" + folder_.dir().File("reboot.sh") +
                      " now \"at once\"\r\n" + tollan + "[" + EncodeConnectionName(name) + "]\r\n" + section);
    seat_ = ConnectionSeat{};
    seat_.connectionNumber = 1;
    seat_.connectionName = name;
    seat_.sectionName = EncodeConnectionName(name);
    seat_.kind = &ModemLinkKind();
    seat_.link = ModemLinkKind().open(seat_);
    ASSERT_TRUE(seat_.link);
  }
  std::string Record() const { return ReadTextFile(record_); }

  ModemTestFolder folder_;
  modemsim::Simulator sim_;
  ConnectionSeat seat_;
  std::string programs_;
  std::string record_;
  std::string sysfs_;
};

TEST_F(ModemLadder, TenMinutesOfFailureDisableTheDeviceAndRestartTheMachine) {
  ManualClock clock;
  InstallClock(&clock);
  Open("RebootOnModemError=Yes\r\nResetUSBDevices=Yes\r\n", "");
  SharedBlock relay;
  ASSERT_EQ(relay.Claim("SARVO_ORLIX_ShMem", ProgramDataDirectory()), SharedBlockClaim::kClaimed);

  seat_.errorCounter = 1;
  seat_.link->BeforeReconnectWait();
  EXPECT_EQ(Record(), "usb ENABLE 1-1.2\n") << "within ten minutes only the harmless enable";
  EXPECT_EQ(g_Gateway.stopFlag, 0);

  clock.AdvanceMs(601'000);
  seat_.link->BeforeReconnectWait();
  EXPECT_EQ(Record(), "usb ENABLE 1-1.2\nusb DISABLE 1-1.2\nreboot [now]\nreboot [at once]\n");
  const std::string ini = folder_.dir().File("TOLLAN.INI");
  EXPECT_EQ(IniGetStringUncached(ini, EncodeConnectionName(sim_.DevicePath()), "USBReEnable", ""), "Yes");
  EXPECT_EQ(g_Gateway.stopFlag, 1);
  EXPECT_EQ(g_Gateway.shutdownExitStatus, kRebootExitStatus);
  EXPECT_EQ(relay.Load(0), 1) << "the relay was asked to stop";
  relay.Release();

  // The next start: the key goes and the device is enabled twice before the port opens.
  g_Gateway.stopFlag = 0;
  ScaledClock fast(50);
  InstallClock(&fast);
  WriteTextFile(record_, "");
  seat_.link.reset();
  Open("RebootOnModemError=Yes\r\nResetUSBDevices=Yes\r\nUSBReEnable=Yes\r\n", "");
  std::string failure;
  EXPECT_TRUE(seat_.link->Connect(&failure)) << failure;
  EXPECT_EQ(Record(), "usb ENABLE 1-1.2\nusb ENABLE 1-1.2\n");
  EXPECT_EQ(IniGetStringUncached(ini, EncodeConnectionName(sim_.DevicePath()), "USBReEnable", "absent"), "absent");
  seat_.link->Disconnect();
}

TEST_F(ModemLadder, WithoutRebootOnModemErrorNoProgramEverRuns) {
  ManualClock clock;
  InstallClock(&clock);
  Open("ResetUSBDevices=Yes\r\n", "");
  seat_.errorCounter = 1;
  seat_.link->BeforeReconnectWait();
  clock.AdvanceMs(3'600'000);
  seat_.link->BeforeReconnectWait();
  EXPECT_EQ(Record(), "");
  EXPECT_EQ(g_Gateway.stopFlag, 0);
}

TEST_F(ModemLadder, AnEmptyRebootCommandLeavesTheGatewayRunning) {
  ManualClock clock;
  InstallClock(&clock);
  Open("RebootOnModemError=Yes\r\nResetUSBDevices=No\r\n", "");
  folder_.Configure("Modem1=" + sim_.DevicePath() + "\r\nRebootCommand=\r\n[" + EncodeConnectionName(sim_.DevicePath()) +
                    "]\r\nRebootOnModemError=Yes\r\nResetUSBDevices=No\r\n");
  seat_.errorCounter = 1;
  seat_.link->BeforeReconnectWait();
  clock.AdvanceMs(601'000);
  seat_.link->BeforeReconnectWait();
  EXPECT_NE(folder_.DebugLog().find("RebootCommand not set"), std::string::npos);
  EXPECT_EQ(g_Gateway.stopFlag, 0);
  EXPECT_EQ(g_Gateway.shutdownExitStatus, 0);
  EXPECT_EQ(Record(), "");
}

}  // namespace
