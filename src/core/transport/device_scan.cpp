#include "transport/device_scan.h"

#include <libudev.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "common/format.h"
#include "common/ini_text.h"
#include "common/profile.h"
#include "transport/hid_backend.h"

namespace qzisp {
namespace {

struct UdevDeleter {
  void operator()(udev* u) const { udev_unref(u); }
  void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
  void operator()(udev_device* d) const { udev_device_unref(d); }
};

std::string Text(const char* s) { return s ? std::string(s) : std::string(); }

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

// Profile keys cannot hold '=' or section brackets.
std::string IdentityKey(std::string id) {
  for (char& c : id)
    if (c == '=' || c == '[' || c == ']' || c == ';' || c == '\n' || c == '\r') c = '_';
  return id;
}

}  // namespace

std::vector<UsbSerialDevice> EnumerateUsbSerialDevices() {
  std::vector<UsbSerialDevice> out;
  std::unique_ptr<udev, UdevDeleter> u(udev_new());
  if (!u) return out;
  std::unique_ptr<udev_enumerate, UdevDeleter> e(udev_enumerate_new(u.get()));
  if (!e) return out;
  udev_enumerate_add_match_subsystem(e.get(), "tty");
  if (udev_enumerate_scan_devices(e.get()) < 0) return out;
  udev_list_entry* entry;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
    std::unique_ptr<udev_device, UdevDeleter> dev(
        udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
    if (!dev) continue;
    const char* node = udev_device_get_devnode(dev.get());
    // The parent is owned by the child: no unref.
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(dev.get(), "usb", "usb_device");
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
    if (d.VendorName.empty()) d.VendorName = Text(udev_device_get_sysattr_value(usb, "manufacturer"));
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

std::vector<std::string> EnumerateHidAdapters() { return HidApi::Enumerate(kHidVendorId, kHidProductId); }

std::vector<ManualPort> ReadManualPorts(const Profile& profile) {
  std::map<std::uint32_t, ManualPort> ports;
  for (const auto& [key, value] : profile.GetSection("Ports")) {
    if (key.size() < 4 || !EqualsNoCase(key.substr(0, 3), "COM")) continue;
    const std::string digits = key.substr(3);
    if (digits.empty() || digits.size() > 4 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    ManualPort p;
    p.Number = static_cast<std::uint32_t>(std::stoul(digits));
    if (p.Number == 0 || p.Number == kHidPort) continue;
    std::string path = value;
    const auto comma = path.rfind(',');
    if (comma != std::string::npos) {
      std::string flag = path.substr(comma + 1);
      flag.erase(0, flag.find_first_not_of(' '));
      p.IsAdapter = EqualsNoCase(flag, "adapter");
      path.resize(comma);
    }
    while (!path.empty() && path.back() == ' ') path.pop_back();
    if (path.empty()) continue;
    p.DeviceNode = path;
    ports.emplace(p.Number, p);  // the first line for a number wins
  }
  std::vector<ManualPort> out;
  for (auto& [n, p] : ports) out.push_back(std::move(p));
  return out;
}

std::vector<DeviceDescription> DescribeDevices(Profile& profile,
                                               const std::vector<UsbSerialDevice>& usb,
                                               const std::vector<ManualPort>& manual,
                                               const std::vector<std::string>& hid) {
  std::vector<DeviceDescription> out;
  if (!usb.empty()) {
    // Numbers already promised: remembered identities and hand-made ports.
    std::map<std::string, std::uint32_t> known;
    std::set<std::uint32_t> used;
    for (const auto& [key, value] : profile.GetSection("PortIds")) {
      const std::uint32_t n = ParseIniInt(value);
      if (n == 0) continue;
      known.emplace(key, n);
      used.insert(n);
    }
    for (const auto& m : manual) used.insert(m.Number);
    std::vector<Profile::Change> changes;
    for (const auto& d : usb) {
      const std::string key = IdentityKey(d.Identity);
      std::uint32_t number;
      if (auto it = known.find(key); it != known.end()) {
        number = it->second;
      } else {
        number = 1;
        while (used.count(number) || number == kHidPort) ++number;
        used.insert(number);
        known.emplace(key, number);
        changes.push_back({"PortIds", key, std::to_string(number)});
      }
      std::string name = d.VendorName;
      if (!d.ModelName.empty()) name += (name.empty() ? "" : " ") + d.ModelName;
      out.push_back({Format("USB\\VID_%04X&PID_%04X", d.VendorId, d.ProductId),
                     name + Format(" (COM%u)", number), d.DeviceNode});
    }
    if (!changes.empty()) profile.Apply(changes);
  }
  // Hand-made ports pass the same rules as USB adapters: they are described
  // as the adapter's id with a name that says whether commands are understood.
  for (const auto& m : manual) {
    out.push_back({"USB\\VID_0483&PID_5740",
                   (m.IsAdapter ? std::string("STMicroelectronics Virtual COM Port")
                                : std::string("Serial Port")) +
                       Format(" (COM%u)", m.Number),
                   m.DeviceNode});
  }
  for (const auto& path : hid) out.push_back({"HID\\VID_0D29&PID_0204", "QZ-Debugger", path});
  return out;
}

std::vector<ScannedPort> ScanPorts(Profile& profile) {
  return BuildPortTable(DescribeDevices(profile, EnumerateUsbSerialDevices(),
                                        ReadManualPorts(profile), EnumerateHidAdapters()));
}

}  // namespace qzisp
