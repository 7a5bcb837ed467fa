/*
 * These tests check how descriptions of found devices become the port table and how scanning keeps
 * COM numbers stable. DescribeDevices merges USB serial devices, hand-made [Ports] entries and HID
 * nodes into descriptions. Along the way it records and reconciles numbers in the profile's
 * [PortIds] and reports each change. BuildPortTable keeps the descriptions that qualify as
 * number/flag entries with their device nodes, and ScanPorts also fills PortMap. The udev watcher
 * and the hotplug debounce are checked last.
 */
#include "core/transport/port_table.h"

#include <gtest/gtest.h>

#include "core/common/profile.h"
#include "core/transport/device_scan.h"
#include "core/transport/device_watcher.h"
#include "test_support.h"

namespace qzisp {
namespace {

const char* kAdapterId = "USB\\VID_0483&PID_5740\\6D8A33925551";
const char* kHidId = "HID\\VID_0D29&PID_0204&MI_00";

// Only number and flag are compared; device nodes are checked separately.
std::vector<_T_PORT_> Entries(const std::vector<ScannedPort>& table) {
  std::vector<_T_PORT_> out;
  for (const auto& p : table) out.push_back(p.Entry);
  return out;
}

// A description counts only when its hardware id matches the adapter's VID and PID and its name
// holds "(COM" plus digits; the first such group is read. The adapter's own name gives flag 1 and
// any other name gives 0. Any number of HID adapters give one 9999 entry, placed where the first
// was found, and the order otherwise follows enumeration.
TEST(PortTable, ScanRules) {
  struct Case {
    const char* what;
    std::vector<DeviceDescription> devices;
    std::vector<_T_PORT_> expected;
  } cases[] = {
      {"two adapters in enumeration order",
       {{kAdapterId, "STMicroelectronics Virtual COM Port (COM7)", "/dev/ttyACM1"},
        {"PCI\\VEN_8086", "Intel thing", ""},
        {kAdapterId, "STMicroelectronics Virtual COM Port (COM12)", "/dev/ttyACM0"}},
       {{7, 1}, {12, 1}}},
      {"friendly name without (COM", {{kAdapterId, "STMicroelectronics Virtual COM Port", ""}}, {}},
      {"unreadable friendly name", {{kAdapterId, "", ""}}, {}},
      {"communications port is rejected", {{kAdapterId, "通信端口 (COM1)", ""}}, {}},
      {"several HID adapters give one entry",
       {{kHidId, "", "/dev/hidraw0"},
        {kAdapterId, "STMicroelectronics Virtual COM Port (COM3)", ""},
        {kHidId, "", "/dev/hidraw1"}},
       {{9999, 1}, {3, 1}}},
      {"another name: DTR/RTS only", {{kAdapterId, "USB Serial Device (COM4)", ""}}, {{4, 0}}},
      {"digits stop at the first non-digit", {{kAdapterId, "x (COM5) (COM6)", ""}}, {{5, 0}}},
      {"ids must both appear",
       {{"USB\\VID_0483&PID_5741", "STMicroelectronics Virtual COM Port (COM8)", ""}},
       {}},
      {"nothing found", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Entries(BuildPortTable(c.devices)), c.expected) << c.what;
}

TEST(PortTable, DisplayNames) {
  EXPECT_EQ(PortDisplayName(9999), "QZ-Debugger");
  EXPECT_EQ(PortDisplayName(12), "COM12");
}

class DeviceScanTest : public test::ProgramDirTest {};

TEST_F(DeviceScanTest, ComNumbersAreKeptAcrossReplugging) {
  Profile profile(Path("p.ini"));
  ASSERT_TRUE(profile.WriteString("Ports", "COM1", "/dev/pts/9,adapter"));
  UsbSerialDevice a{"/dev/ttyACM0",     0x0483,      0x5740, "STMicroelectronics",
                    "Virtual COM Port", "serial:AAA"};
  UsbSerialDevice b{"/dev/ttyACM1",     0x0483,      0x5740, "STMicroelectronics",
                    "Virtual COM Port", "serial:BBB"};
  // COM1 is held by the hand-made port, so A gets 2 and B gets 3. The hand-made port comes after
  // the USB ones, with flag 1 from ",adapter".
  auto first = BuildPortTable(DescribeDevices(profile, {a, b}, PortsFromProfile(profile), {}));
  // New adapters get the lowest free numbers (1 is taken by hand), then the
  // hand-made port follows.
  EXPECT_EQ(Entries(first), (std::vector<_T_PORT_>{{2, 1}, {3, 1}, {1, 1}}));
  EXPECT_EQ(first[0].DeviceNode, "/dev/ttyACM0");
  EXPECT_EQ(first[2].DeviceNode, "/dev/pts/9");

  // B comes back alone on another node, then A: each keeps its number.
  b.DeviceNode = "/dev/ttyACM0";
  // The number follows the serial identity, not the device node, so B keeps 3 on A's old node.
  auto second = BuildPortTable(DescribeDevices(profile, {b}, {}, {}));
  EXPECT_EQ(Entries(second), (std::vector<_T_PORT_>{{3, 1}}));
  // HID nodes add the 9999 entry after the USB devices.
  auto third = BuildPortTable(DescribeDevices(profile, {b, a}, {}, {"/dev/hidraw2"}));
  EXPECT_EQ(Entries(third), (std::vector<_T_PORT_>{{3, 1}, {2, 1}, {9999, 1}}));
  EXPECT_EQ(third[2].DeviceNode, "/dev/hidraw2");
  // Numbers persist in [PortIds], keyed by identity, which is how replugging finds them.
  EXPECT_EQ(profile.GetInt("PortIds", "serial:AAA", 0), 2);
}

// One port, one number: what a scan gives each device, what it reports and
// what "PortIds" holds afterwards.
TEST_F(DeviceScanTest, ClashingNumbersAreResolvedAndReported) {
  const UsbSerialDevice a{"/dev/ttyACM0",     0x0483,      0x5740, "STMicroelectronics",
                          "Virtual COM Port", "serial:AAA"};
  const UsbSerialDevice b{"/dev/ttyACM1",     0x0483,      0x5740, "STMicroelectronics",
                          "Virtual COM Port", "serial:BBB"};
  struct Case {
    const char* what;
    const char* profile;
    std::vector<UsbSerialDevice> usb;
    std::vector<_T_PORT_> table;
    std::vector<std::string> changes;
    std::vector<std::pair<const char*, int>> portIds;
  } cases[] = {
      {"a hand-added port keeps its number",
       "[Ports]\nCOM3=/dev/pts/9,adapter\n[PortIds]\nserial:AAA=3\n",
       {a},
       {{1, 1}, {3, 1}},
       {"moved serial:AAA from COM3 to COM1: COM3 belongs to a port added by hand in [Ports]"},
       {{"serial:AAA", 1}}},
      {"two identities at one number: the first found keeps it",
       "[PortIds]\nserial:AAA=3\nserial:BBB=3\n",
       {a, b},
       {{3, 1}, {1, 1}},
       {"moved serial:BBB from COM3 to COM1: COM3 belongs to serial:AAA"},
       {{"serial:AAA", 3}, {"serial:BBB", 1}}},
      {"the lowest free number skips every number given away",
       "[Ports]\nCOM1=/dev/ttyS0\nCOM3=/dev/ttyS1\n[PortIds]\nserial:AAA=3\nserial:OLD=2\n",
       {a},
       {{4, 1}, {1, 0}, {3, 0}},
       {"moved serial:AAA from COM3 to COM4: COM3 belongs to a port added by hand in [Ports]"},
       {{"serial:AAA", 4}, {"serial:OLD", 2}}},
      {"a new adapter is recorded",
       "[Ports]\nCOM1=/dev/ttyS0\n",
       {b},
       {{2, 1}, {1, 0}},
       {"recorded serial:BBB as COM2"},
       {{"serial:BBB", 2}}},
      {"no clash, no change", "[PortIds]\nserial:AAA=7\n", {a}, {{7, 1}}, {}, {{"serial:AAA", 7}}},
  };
  for (const auto& c : cases) {
    test::WriteFile(Path("p.ini"), c.profile);
    Profile profile(Path("p.ini"));
    PortScanReport report;
    // A clash moves the later claimant to the lowest free number and records that in [PortIds].
    // Numbers of identities not plugged in stay reserved, so serial:OLD's 2 is skipped and
    // serial:AAA gets 4. Hand-made ports keep theirs.
    auto table =
        BuildPortTable(DescribeDevices(profile, c.usb, PortsFromProfile(profile), {}, &report));
    EXPECT_EQ(Entries(table), c.table) << c.what;
    EXPECT_EQ(report.Changes, c.changes) << c.what;
    for (const auto& [identity, number] : c.portIds)
      EXPECT_EQ(profile.GetInt("PortIds", identity, 0), number) << c.what << ": " << identity;
    // A second scan finds nothing left to change.
    PortScanReport again;
    // An empty report here shows that the first scan wrote its resolutions back to the profile.
    DescribeDevices(profile, c.usb, PortsFromProfile(profile), {}, &again);
    EXPECT_TRUE(again.Changes.empty()) << c.what;
  }
}

TEST_F(DeviceScanTest, UnusablePortsLinesAreNamedWithTheirReason) {
  test::WriteFile(Path("p.ini"),
                  "[Ports]\nCOM2=/dev/ttyS1\nCOM0=/dev/a\nCOM99999=/dev/b\nCOM 9=/dev/c\nCOM4=\n"
                  "COM5=/dev/d,fast\nCOM2=/dev/e\nCOM6=/dev/f,adapter\n");
  Profile profile(Path("p.ini"));
  std::vector<PortsLineProblem> problems;
  // Bad lines are skipped and each is reported with its text and reason, counting the section's
  // lines from the first COM2 line as 1. A repeated number keeps its earlier line.
  auto ports = PortsFromProfile(profile, &problems);
  EXPECT_EQ(ports, (std::vector<PortEntry>{{2, "/dev/ttyS1", false}, {6, "/dev/f", true}}));
  EXPECT_EQ(problems, (std::vector<PortsLineProblem>{
                          {2, "COM0=/dev/a", "\"COM0\" is not a port name COM1 to COM1024"},
                          {3, "COM99999=/dev/b", "\"COM99999\" is not a port name COM1 to COM1024"},
                          {4, "COM 9=/dev/c", "\"COM 9\" is not a port name COM1 to COM1024"},
                          {5, "COM4=", "no device path"},
                          {6, "COM5=/dev/d,fast", "only \",adapter\" may follow the device path"},
                          {7, "COM2=/dev/e", "COM2 is given on an earlier line, which is kept"},
                      }));
}

TEST_F(DeviceScanTest, ForeignUsbSerialIsNotAnAdapterButKeepsANumber) {
  Profile profile(Path("p.ini"));
  UsbSerialDevice ftdi{"/dev/ttyUSB0", 0x0403,    0x6001, "Future Technology Devices",
                       "FT232",        "path:1-1"};
  // A foreign device is still described: its id is built from VID and PID, its name from maker and
  // product plus the COM1 it was given. The table leaves it out because it is no adapter.
  auto descriptions = DescribeDevices(profile, {ftdi}, {}, {});
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_EQ(descriptions[0].HardwareId, "USB\\VID_0403&PID_6001");
  EXPECT_EQ(descriptions[0].FriendlyName, "Future Technology Devices FT232 (COM1)");
  EXPECT_TRUE(BuildPortTable(descriptions).empty());
}

TEST_F(DeviceScanTest, HandMadePortsFollowTheAdapterRules) {
  Profile profile(Path("p.ini"));
  test::WriteFile(Path("p.ini"), "[Ports]\nCOM5=/dev/ttyS0\nCOM2=/dev/pts/3, adapter\n");
  // The ports arrive sorted by number, so the adapter COM2 precedes COM5 with flags 1 and 0.
  EXPECT_EQ(Entries(BuildPortTable(DescribeDevices(profile, {}, PortsFromProfile(profile), {}))),
            (std::vector<_T_PORT_>{{2, 1}, {5, 0}}));
}

TEST_F(DeviceScanTest, ScanWithoutUsbListsTheProfilePortsAndFillsThePortMap) {
  Profile profile(Path("p.ini"));
  test::WriteFile(Path("p.ini"), "[Ports]\nCOM4=/dev/pts/8,adapter\n");
  auto table = ScanPorts(profile);
  // Whatever USB devices this machine has, the hand-made port is there and
  // Serial::Open finds its device through the map.
  ASSERT_FALSE(table.empty());
  auto entry = PortMap::Instance().Lookup(4);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->DevicePath, "/dev/pts/8");
  EXPECT_TRUE(entry->IsAdapter);
  // PortMap is process-wide; clearing it keeps this scan out of later tests.
  PortMap::Instance().Set({});
}

TEST(DeviceWatcher, WorksWhereUdevIsAndStaysQuietWhereItIsNot) {
  DeviceWatcher watcher;
  if (watcher.Start()) {
    EXPECT_GE(watcher.Fd(), 0);
  } else {
    // Containers and CI have no udev: no descriptor, and nothing to read.
    EXPECT_EQ(watcher.Fd(), -1);
    // Without a descriptor, draining reports no events, so a caller falls back to no rescans.
    EXPECT_FALSE(watcher.Drain());
  }
}

TEST(RescanDebounce, OneRescanPerBurst) {
  using namespace std::chrono_literals;
  // Due turns true once 300 ms pass after the latest event and stays false until another event.
  // From the last event at 250 ms, 500 ms is too early and 550 ms is due. A fresh event at 3 s is
  // due at exactly 3.3 s, so reaching the full wait counts.
  RescanDebounce d(300ms);
  const auto t0 = RescanDebounce::Clock::time_point{} + 10s;
  EXPECT_FALSE(d.Due(t0));
  d.Event(t0);
  d.Event(t0 + 100ms);
  d.Event(t0 + 250ms);
  EXPECT_FALSE(d.Due(t0 + 500ms));  // 250 ms after the last event
  EXPECT_TRUE(d.Due(t0 + 550ms));
  EXPECT_FALSE(d.Due(t0 + 2s));  // once per burst
  d.Event(t0 + 3s);
  EXPECT_TRUE(d.Due(t0 + 3300ms));
}

}  // namespace
}  // namespace qzisp
