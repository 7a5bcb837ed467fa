#pragma once
// The small slice of hidapi the program uses, behind an interface so that
// tests and the simulator can stand in for the USB HID adapter.
//
// Threads: a backend object belongs to one task's worker. The library itself
// is initialised once per process, whichever thread comes first.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/common/clock.h"

namespace qzisp {

inline constexpr std::uint16_t kHidVendorId = 0x0D29;
inline constexpr std::uint16_t kHidProductId = 0x0204;

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  // Opens the first device with these ids; false when the library cannot be
  // initialised or no device is there.
  virtual bool Open(std::uint16_t vendorId, std::uint16_t productId) = 0;
  // hid_write semantics: bytes written, or -1.
  virtual int Write(const std::uint8_t* report, std::size_t length) = 0;
  // hid_read_timeout semantics: bytes of one input report, 0 on time-out, -1 on error.
  virtual int ReadTimeout(std::uint8_t* buffer, std::size_t length, int timeoutMs) = 0;
  // The clock ReadTimeout waits on (a simulated adapter's is virtual).
  virtual Clock& Time() { return Clock::Steady(); }
};

// A library initialiser run once per process, by whichever thread comes
// first; threads arriving at the same moment wait for it and share its
// result. After a failure the release function runs and the initialiser is
// not tried again.
class LibraryInit {
 public:
  bool Run(int (*init)(), int (*release)());

 private:
  std::once_flag once_;
  bool ok_ = false;
};

// The real device through hidapi's hidraw backend.
class HidApi : public HidBackend {
 public:
  HidApi() = default;
  ~HidApi() override;
  HidApi(const HidApi&) = delete;
  HidApi& operator=(const HidApi&) = delete;

  bool Open(std::uint16_t vendorId, std::uint16_t productId) override;
  int Write(const std::uint8_t* report, std::size_t length) override;
  int ReadTimeout(std::uint8_t* buffer, std::size_t length, int timeoutMs) override;

  // hid_init exactly once per process, even when two tasks open at the same
  // moment; false when it failed (the library is then released).
  static bool Initialise();
  // Device paths of every attached device with these ids.
  static std::vector<std::string> Enumerate(std::uint16_t vendorId, std::uint16_t productId);

 private:
  void* device_ = nullptr;  // hid_device*
};

}  // namespace qzisp
