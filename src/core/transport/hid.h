#pragma once
// Hid: the USB HID programmer adapter (vendor 0x0D29, product 0x0204; port
// kHidPort in the port table) as a transport. It carries the same frames as
// the serial line, one frame per 65-byte output report, and hands back the
// adapter's answers one 64-byte input report per Read.
//
// Output report: report number 0, the frame zero-padded, and in the last byte
// the frame's length when it is shorter than 64 bytes. Every Read consumes a
// whole input report, whatever length it asks for; protocol code that expects
// several items in one report reads the report once and picks them out.
//
// The adapter switches the target supply by its power command: Escape and
// Purge do nothing.
//
// Threads: one Hid per task, used only by that task's worker. The HID library
// is initialised by the backend, once per process.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/transport/hid_backend.h"
#include "core/transport/usb_interface.h"

namespace qzisp {

class Hid : public UsbInterface {
 public:
  static constexpr std::size_t kReportSize = 64;        // input report, and frame room
  static constexpr std::size_t kOutputReportSize = 65;  // report number + 64
  static constexpr std::uint32_t kChoiceFrameLength = 63;
  static constexpr std::uint32_t kChoiceTimeoutMs = 1000;
  static constexpr std::uint32_t kStopSliceMs = 50;

  // A null backend gives the real device (HidApi).
  explicit Hid(std::unique_ptr<HidBackend> backend = nullptr);
  ~Hid() override;  // the backend closes the device
  Hid(const Hid&) = delete;
  Hid& operator=(const Hid&) = delete;

  bool IsOpen() override { return Opened; }
  // Port and baud rate mean nothing here: the first adapter with the ids opens.
  bool Open(std::uint32_t port, std::uint32_t baud) override;
  // "Choice" and the channel byte, zero-filled to 63 bytes; true when the
  // adapter answers with a report within a second.
  bool Choice(std::uint8_t channel) override;
  // length, or 0 when the device refused the report. Frames longer than a
  // report are refused without sending.
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override;
  // One input report: copies its first min(length, 64) bytes and returns that
  // count when a full report arrived, else 0 with buf untouched. The wait is
  // taken in slices, so that a stop ends it within kStopSliceMs.
  std::uint32_t Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t timeoutMs) override;
  void Escape(std::uint32_t) override {}
  void Purge() override {}
  bool Resume() override { return true; }
  Clock& Time() override { return Device->Time(); }

 private:
  // hid_read_timeout in slices of kStopSliceMs while a stop flag is set.
  int ReadReport(std::uint8_t* report, std::uint32_t timeoutMs);

  std::unique_ptr<HidBackend> Device;
  bool Opened = false;
};

}  // namespace qzisp
