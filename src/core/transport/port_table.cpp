#include "core/transport/port_table.h"

#include "core/common/format.h"

namespace qzisp {
namespace {

bool Has(const std::string& s, const char* part) {
  return s.find(part) != std::string::npos;
}

}  // namespace

std::vector<ScannedPort> BuildPortTable(const std::vector<DeviceDescription>& devices) {
  std::vector<ScannedPort> table;
  bool hidSeen = false;
  for (const auto& d : devices) {
    if (Has(d.HardwareId, "0483") && Has(d.HardwareId, "5740")) {
      const std::string& name = d.FriendlyName;
      if (name.empty() || Has(name, "通信端口")) continue;
      const auto com = name.find("(COM");
      if (com == std::string::npos) continue;
      std::uint32_t port = 0;
      for (size_t i = com + 4; i < name.size() && name[i] >= '0' && name[i] <= '9'; ++i)
        port = port * 10 + static_cast<std::uint32_t>(name[i] - '0');
      const bool adapter = Has(name, "STMicroelectronics Virtual COM Port");
      table.push_back({{port, static_cast<std::uint8_t>(adapter)}, d.DeviceNode});
    } else if (Has(d.HardwareId, "0204") && Has(d.HardwareId, "0D29") && !hidSeen) {
      table.push_back({{kHidPort, 1}, d.DeviceNode});
      hidSeen = true;
    }
  }
  return table;
}

std::string PortDisplayName(std::uint32_t port) {
  return port == kHidPort ? std::string("QZ-Debugger") : Format("COM%u", port);
}

}  // namespace qzisp
