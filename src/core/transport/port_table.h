#pragma once
// The port table: which adapters are attached, as the work panel offers them
// to the programming tasks.
//
// The table is built from a list of device descriptions in the form the
// adapter-matching rules were written for (a hardware id such as
// "USB\VID_0483&PID_5740" and a friendly name such as
// "STMicroelectronics Virtual COM Port (COM3)"), so the rules run unchanged
// whatever the source of the list.
#include <cstdint>
#include <string>
#include <vector>

namespace qzisp {

// Port number of the USB HID adapter.
inline constexpr std::uint32_t kHidPort = 9999;

struct _T_PORT_ {
  std::uint32_t Port;      // COM number, or kHidPort
  std::uint8_t IsAdapter;  // understands the adapter command set (stop, power, baud)

  bool operator==(const _T_PORT_&) const = default;
};

struct DeviceDescription {
  std::string HardwareId;    // first hardware id
  std::string FriendlyName;  // empty when it cannot be read
  std::string DeviceNode;    // /dev/ttyACM0, /dev/pts/5, /dev/hidraw1
};

struct ScannedPort {
  _T_PORT_ Entry;
  std::string DeviceNode;
};

// The scan rules: virtual COM ports with "0483" and "5740" in the hardware
// id, a friendly name with "(COM<n>)" and without "通信端口"; IsAdapter when
// the name contains "STMicroelectronics Virtual COM Port"; at most one HID
// adapter ("0204" and "0D29"), as port 9999. Enumeration order is kept.
std::vector<ScannedPort> BuildPortTable(const std::vector<DeviceDescription>& devices);

// The name a port is listed under: "QZ-Debugger" for the HID adapter,
// "COM%d" otherwise.
std::string PortDisplayName(std::uint32_t port);

}  // namespace qzisp
