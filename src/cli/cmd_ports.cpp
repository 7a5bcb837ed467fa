// ports: the adapters the work panel would offer.
#include <cstdio>
#include <iostream>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/common/profile.h"
#include "core/transport/device_scan.h"

namespace qzisp::cli {

int Ports(int argc, char** argv, int first) {
  static const char* kUsage = "qzisp-cli ports";
  Args args(argc, argv, first);
  if (args.Flag("help")) {
    std::cout << "usage: " << kUsage
              << "\n\nScans for programmer adapters as the work panel does and lists the port\n"
                 "table: the name a task's port list shows (\"QZ-Debugger\" for the USB HID\n"
                 "adapter, \"COM<n>\" otherwise), the device path, and whether the port is an\n"
                 "adapter that understands the adapter commands (power, target baud) or a\n"
                 "plain serial port whose DTR switches the target.\n\n"
                 "USB serial adapters keep their COM number across re-plugging (profile\n"
                 "section [PortIds]); ports can be added by hand in section [Ports] as\n"
                 "COM<n>=<device path> or COM<n>=<device path>,adapter.\n";
    return kExitOk;
  }
  if (RejectLeftovers(args, 0, kUsage)) return kExitUsage;
  Profile profile;
  auto table = ScanPorts(profile);
  if (table.empty()) {
    std::cerr << "no adapters found\n";
    return kExitOk;
  }
  std::printf("%-12s %-32s %s\n", "PORT", "DEVICE", "ADAPTER");
  for (const auto& p : table)
    std::printf("%-12s %-32s %s\n", PortDisplayName(p.Entry.Port).c_str(), p.DeviceNode.c_str(),
                p.Entry.IsAdapter ? "yes" : "no (DTR/RTS only)");
  return kExitOk;
}

}  // namespace qzisp::cli
