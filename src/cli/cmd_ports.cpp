// ports: the adapters the work panel would offer.
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/common/profile.h"
#include "core/transport/device_scan.h"

namespace qzisp::cli {

// Builds the port table by scanning, prints any profile corrections and unusable [Ports] lines
// first, then one row per port.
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
                 "COM<n>=<device path> or COM<n>=<device path>,adapter.\n\n"
                 "One port, one number: a port added by hand keeps its number; a USB adapter\n"
                 "whose recorded number is taken (by a port added by hand, or by an adapter\n"
                 "found before it) moves to the lowest free number and [PortIds] is corrected.\n"
                 "Such changes, and every [Ports] line that cannot be used, are reported\n"
                 "first; a device path that does not exist is listed as missing.\n";
    return kExitOk;
  }
  // Any word or option besides --help is refused with the usage text and a usage exit status.
  if (RejectLeftovers(args, 0, kUsage)) return kExitUsage;
  Profile profile;
  PortScanReport report;
  // The scan fills the report while it builds the table, so the report can be printed before the
  // rows.
  auto table = ScanPorts(profile, &report);
  for (const auto& change : report.Changes) std::printf("changed: %s\n", change.c_str());
  for (const auto& bad : report.Unusable)
    std::printf("[Ports] line %d not used: %s (%s)\n", bad.Line, bad.Text.c_str(),
                bad.Reason.c_str());
  // Finding no adapters still exits with success; the message goes to stderr, so stdout stays
  // empty.
  if (table.empty()) {
    std::cerr << "no adapters found\n";
    return kExitOk;
  }
  std::printf("%-12s %-32s %-8s %s\n", "PORT", "DEVICE", "STATE", "ADAPTER");
  for (const auto& p : table) {
    // The error_code overload makes a path that cannot be checked count as missing, instead of
    // throwing.
    std::error_code ec;
    const bool present = std::filesystem::exists(p.DeviceNode, ec);
    // Columns are padded to the header's widths, so a device path longer than 32 characters pushes
    // the later columns right.
    std::printf("%-12s %-32s %-8s %s\n", PortDisplayName(p.Entry.Port).c_str(),
                p.DeviceNode.c_str(), present ? "present" : "missing",
                p.Entry.IsAdapter ? "yes" : "no (DTR/RTS only)");
  }
  // Ports listed as missing do not change the exit status.
  return kExitOk;
}

}  // namespace qzisp::cli
