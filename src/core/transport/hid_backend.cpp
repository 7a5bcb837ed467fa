#include "core/transport/hid_backend.h"

#include <hidapi.h>

namespace qzisp {

bool LibraryInit::Run(int (*init)(), int (*release)()) {
  std::call_once(once_, [&] {
    ok_ = init() == 0;
    if (!ok_) release();
  });
  return ok_;
}

bool HidApi::Initialise() {
  static LibraryInit library;
  return library.Run(hid_init, hid_exit);
}

std::vector<std::string> HidApi::Enumerate(std::uint16_t vendorId, std::uint16_t productId) {
  std::vector<std::string> paths;
  if (!Initialise()) return paths;
  hid_device_info* list = hid_enumerate(vendorId, productId);
  for (hid_device_info* d = list; d; d = d->next)
    if (d->path) paths.emplace_back(d->path);
  hid_free_enumeration(list);
  return paths;
}

HidApi::~HidApi() {
  if (device_) hid_close(static_cast<hid_device*>(device_));
}

bool HidApi::Open(std::uint16_t vendorId, std::uint16_t productId) {
  if (!Initialise()) return false;
  if (device_) {
    hid_close(static_cast<hid_device*>(device_));
    device_ = nullptr;
  }
  device_ = hid_open(vendorId, productId, nullptr);
  return device_ != nullptr;
}

int HidApi::Write(const std::uint8_t* report, std::size_t length) {
  if (!device_) return -1;
  return hid_write(static_cast<hid_device*>(device_), report, length);
}

int HidApi::ReadTimeout(std::uint8_t* buffer, std::size_t length, int timeoutMs) {
  if (!device_) return -1;
  return hid_read_timeout(static_cast<hid_device*>(device_), buffer, length, timeoutMs);
}

}  // namespace qzisp
