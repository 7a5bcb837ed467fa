#pragma once
// Serial: the UsbInterface over a COM port. The COM number is looked up in
// the port map (transport/port_map.h); a number the map does not know fails
// like a missing port.
//
// Write discards unread input first (never output already written), so every
// command starts with an empty receive queue; a failed read or write closes
// the port, after which IsOpen is false.
#include <cstdint>

#include "core/transport/cn_comm.h"
#include "core/transport/usb_interface.h"

namespace qzisp {

class Serial : public UsbInterface {
 public:
  static constexpr std::uint32_t kMaxPort = 1024;

  Serial() = default;
  explicit Serial(CnComm::OpenFunction opener) : comm_(std::move(opener)) {}
  ~Serial() override = default;

  bool IsOpen() override { return comm_.IsOpen(); }
  bool Open(std::uint32_t port, std::uint32_t baud) override;
  bool Choice(std::uint8_t) override { return true; }
  std::uint32_t Write(const std::uint8_t* data, std::uint32_t length) override;
  std::uint32_t Read(std::uint8_t* buf, std::uint32_t length, std::uint32_t timeoutMs) override;
  void Escape(std::uint32_t function) override { comm_.Escape(function); }
  void Purge() override { comm_.PurgeInput(); }
  bool WritePurges() const override { return true; }
  // There is no monitoring thread to resume.
  bool Resume() override { return false; }
  std::string OpenFailure() const override { return comm_.OpenErrorText(); }

  const CnComm& Comm() const { return comm_; }

 private:
  CnComm comm_;
};

}  // namespace qzisp
