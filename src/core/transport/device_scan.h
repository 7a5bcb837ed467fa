#pragma once
// Where the port table's device descriptions come from on Linux:
//  1. USB serial devices (tty with a USB parent) from libudev, in enumeration
//     order, each given a COM number that it keeps across re-plugging
//     (profile section "PortIds": USB identity -> number; a new identity gets
//     the lowest free number from 1);
//  2. ports added by hand in the profile section "Ports"
//     ("COM<n>=<device path>" or "COM<n>=<device path>,adapter": plain serial
//     adapters whose DTR switches the target, and simulated chips), in number
//     order;
//  3. the USB HID adapter (0D29:0204) from hidapi.
// Without udev (containers, CI) the first source simply finds nothing.
#include <cstdint>
#include <string>
#include <vector>

#include "core/transport/port_map.h"
#include "core/transport/port_table.h"

namespace qzisp {

class Profile;

struct UsbSerialDevice {
  std::string DeviceNode;  // /dev/ttyACM0
  std::uint16_t VendorId = 0;
  std::uint16_t ProductId = 0;
  std::string VendorName;  // from the USB id database where udev has it
  std::string ModelName;
  std::string Identity;  // "serial:<usb serial>" or "path:<usb port path>"
};

// libudev enumeration of tty devices with a USB parent.
std::vector<UsbSerialDevice> EnumerateUsbSerialDevices();

// hidapi enumeration of the HID adapter; device paths.
std::vector<std::string> EnumerateHidAdapters();

// What a scan changed in the profile and which "Ports" lines it could not use.
struct PortScanReport {
  std::vector<std::string> Changes;  // "recorded serial:A as COM4", "moved …"
  std::vector<PortsLineProblem> Unusable;
};

// Turns the three sources into device descriptions, assigning COM numbers to
// USB devices through "PortIds" (new assignments are written to the profile).
// One port, one number: a port added by hand keeps its number; a USB adapter
// whose recorded number a hand-added port or an adapter found before it
// holds moves to the lowest free number, and "PortIds" is corrected.
std::vector<DeviceDescription> DescribeDevices(Profile& profile,
                                               const std::vector<UsbSerialDevice>& usb,
                                               const std::vector<PortEntry>& manual,
                                               const std::vector<std::string>& hid,
                                               PortScanReport* report = nullptr);

// The whole scan: sources, descriptions, table; the port map that
// Serial::Open looks numbers up in is replaced by the table's ports.
std::vector<ScannedPort> ScanPorts(Profile& profile, PortScanReport* report = nullptr);

}  // namespace qzisp
