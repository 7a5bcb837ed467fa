/*
 * Wraps a udev netlink monitor filtered to tty, hidraw and usb events. Start creates the context
 * and monitor once, Fd exposes the monitor's descriptor for an outside event loop, and Drain
 * empties the pending events. Impl owns both udev handles and releases them in its destructor.
 */
#include "core/transport/device_watcher.h"

#include <libudev.h>

namespace qzisp {

struct DeviceWatcher::Impl {
  udev* u = nullptr;
  udev_monitor* monitor = nullptr;
  ~Impl() {
    if (monitor) udev_monitor_unref(monitor);
    if (u) udev_unref(u);
  }
};

DeviceWatcher::DeviceWatcher() : impl_(std::make_unique<Impl>()) {}
DeviceWatcher::~DeviceWatcher() = default;

bool DeviceWatcher::Start() {
  if (impl_->monitor) return true;
  impl_->u = udev_new();
  if (!impl_->u) return false;
  impl_->monitor = udev_monitor_new_from_netlink(impl_->u, "udev");
  if (!impl_->monitor) return false;
  for (const char* subsystem : {"tty", "hidraw", "usb"})
    udev_monitor_filter_add_match_subsystem_devtype(impl_->monitor, subsystem, nullptr);
  // Dropping the monitor here leaves Fd at -1 and lets a later Start try again, since Start
  // returns early only while a monitor exists.
  if (udev_monitor_enable_receiving(impl_->monitor) < 0) {
    udev_monitor_unref(impl_->monitor);
    impl_->monitor = nullptr;
    return false;
  }
  return true;
}

int DeviceWatcher::Fd() const {
  return impl_->monitor ? udev_monitor_get_fd(impl_->monitor) : -1;
}

bool DeviceWatcher::Drain() {
  if (!impl_->monitor) return false;
  bool any = false;
  // The monitor's descriptor is non-blocking: receive until it is empty.
  while (udev_device* d = udev_monitor_receive_device(impl_->monitor)) {
    // Every received event counts, whatever its action or subsystem, and each is released at once.
    any = true;
    udev_device_unref(d);
  }
  return any;
}

}  // namespace qzisp
