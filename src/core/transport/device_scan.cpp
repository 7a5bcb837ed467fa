#include "core/transport/device_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <libudev.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/common/format.h"
#include "core/common/profile.h"
#include "core/transport/hid_backend.h"

namespace qzisp {
namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string Text(const char* s) {
  return s ? std::string(s) : std::string();
}

// The few names the program's adapter rules look for, for systems without
// the udev id database (containers, minimal installs).
struct KnownName {
  std::uint16_t vid, pid;
  const char* vendor;
  const char* model;
};
constexpr KnownName kKnownNames[] = {
    {0x0483, 0x5740, "STMicroelectronics", "Virtual COM Port"},
};

// The terminals that sit on a USB bus, by name. Each entry of the class
// folder links to the device's place in the tree; only a place under a USB
// bus can be an adapter. Of the dozens of terminals a system has, nearly all
// are virtual (consoles, pseudo-terminals) or on-board: looking at the link
// costs one system call, building a udev device for each costs dozens.
// Names the kernel gives only to virtual terminals: the consoles (tty,
// tty0, tty1, ...), console and ptmx. Most of a system's terminals are
// these; they are skipped without a look at their link.
bool VirtualByName(const char* name) {
  if (std::strcmp(name, "console") == 0 || std::strcmp(name, "ptmx") == 0) return true;
  if (std::strncmp(name, "tty", 3) != 0) return false;
  for (const char* p = name + 3; *p; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

std::vector<std::string> UsbTtyNames() {
  std::vector<std::string> names;
  DIR* dir = ::opendir("/sys/class/tty");
  if (!dir) return names;
  const int fd = ::dirfd(dir);
  char target[4096];
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.' || VirtualByName(e->d_name)) continue;
    const ssize_t n = ::readlinkat(fd, e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strstr(target, "/usb") == nullptr) continue;
    names.emplace_back(e->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<UsbSerialDevice> EnumerateUsbSerialDevices() {
  std::vector<UsbSerialDevice> out;
  const std::vector<std::string> names = UsbTtyNames();
  if (names.empty()) return out;
  std::unique_ptr<udev, UdevDeleter> u(udev_new());
  if (!u) return out;
  for (const std::string& name : names) {
    std::unique_ptr<udev_device, UdevDeleter> dev(
        udev_device_new_from_subsystem_sysname(u.get(), "tty", name.c_str()));
    if (!dev) continue;
    const char* node = udev_device_get_devnode(dev.get());
    // The parent is owned by the child: no unref.
    udev_device* usb =
        udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device");
    if (!node || !usb) continue;
    UsbSerialDevice d;
    d.DeviceNode = node;
    d.VendorId = static_cast<std::uint16_t>(
        std::stoul("0" + Text(udev_device_get_sysattr_value(usb, "idVendor")), nullptr, 16));
    d.ProductId = static_cast<std::uint16_t>(
        std::stoul("0" + Text(udev_device_get_sysattr_value(usb, "idProduct")), nullptr, 16));
    d.VendorName = Text(udev_device_get_property_value(dev.get(), "ID_VENDOR_FROM_DATABASE"));
    d.ModelName = Text(udev_device_get_property_value(dev.get(), "ID_MODEL_FROM_DATABASE"));
    for (const auto& k : kKnownNames) {
      if (k.vid == d.VendorId && k.pid == d.ProductId) {
        if (d.VendorName.empty()) d.VendorName = k.vendor;
        if (d.ModelName.empty()) d.ModelName = k.model;
      }
    }
    if (d.VendorName.empty())
      d.VendorName = Text(udev_device_get_sysattr_value(usb, "manufacturer"));
    if (d.ModelName.empty()) d.ModelName = Text(udev_device_get_sysattr_value(usb, "product"));
    const std::string serial = Text(udev_device_get_sysattr_value(usb, "serial"));
    d.Identity = serial.empty() ? "path:" + Text(udev_device_get_sysname(usb)) : "serial:" + serial;
    // One tty per interface: an adapter with two interfaces has two identities.
    if (const char* iface = udev_device_get_property_value(dev.get(), "ID_USB_INTERFACE_NUM"))
      if (std::string(iface) != "00") d.Identity += ":" + std::string(iface);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<std::string> EnumerateHidAdapters() {
  return HidApi::Enumerate(kHidVendorId, kHidProductId);
}

std::vector<DeviceDescription> DescribeDevices(Profile& profile,
                                               const std::vector<UsbSerialDevice>& usb,
                                               const std::vector<PortEntry>& manual,
                                               const std::vector<std::string>& hid,
                                               PortScanReport* report) {
  std::vector<DeviceDescription> out;
  std::vector<std::uint32_t> taken;
  for (const auto& m : manual) taken.push_back(m.Port);
  std::vector<std::pair<std::uint32_t, std::string>> found;  // number, identity
  for (const auto& d : usb) {
    // Like the COM name space: an adapter keeps its number across
    // re-plugging, a new one takes the lowest free number.
    const auto recorded = RecordedPortId(profile, d.Identity);
    const std::uint32_t number = PortIdFor(profile, d.Identity, taken);
    if (number == 0) {
      if (report) report->Changes.push_back(d.Identity + ": no COM number is free; not listed");
      continue;
    }
    if (report && !recorded) {
      report->Changes.push_back(Format("recorded %s as COM%u", d.Identity.c_str(), number));
    } else if (report && *recorded != number) {
      std::string holder = "a port added by hand in [Ports]";
      for (const auto& [n, id] : found)
        if (n == *recorded) holder = id;
      report->Changes.push_back(Format("moved %s from COM%u to COM%u: COM%u belongs to %s",
                                       d.Identity.c_str(), *recorded, number, *recorded,
                                       holder.c_str()));
    }
    taken.push_back(number);
    found.emplace_back(number, d.Identity);
    std::string name = d.VendorName;
    if (!d.ModelName.empty()) name += (name.empty() ? "" : " ") + d.ModelName;
    out.push_back({Format("USB\\VID_%04X&PID_%04X", d.VendorId, d.ProductId),
                   name + Format(" (COM%u)", number), d.DeviceNode});
  }
  // Hand-made ports pass the same rules as USB adapters: they are described
  // as the adapter's id with a name that says whether commands are understood.
  for (const auto& m : manual) {
    out.push_back({"USB\\VID_0483&PID_5740",
                   (m.IsAdapter ? std::string("STMicroelectronics Virtual COM Port")
                                : std::string("Serial Port")) +
                       Format(" (COM%u)", m.Port),
                   m.DevicePath});
  }
  for (const auto& path : hid) out.push_back({"HID\\VID_0D29&PID_0204", "QZ-Debugger", path});
  return out;
}

std::vector<ScannedPort> ScanPorts(Profile& profile, PortScanReport* report) {
  auto manual = PortsFromProfile(profile, report ? &report->Unusable : nullptr);
  auto table = BuildPortTable(DescribeDevices(profile, EnumerateUsbSerialDevices(), manual,
                                              EnumerateHidAdapters(), report));
  std::vector<PortEntry> map;
  for (const auto& p : table)
    if (p.Entry.Port != kHidPort)
      map.push_back({p.Entry.Port, p.DeviceNode, p.Entry.IsAdapter != 0});
  PortMap::Instance().Set(std::move(map));
  return table;
}

}  // namespace qzisp
