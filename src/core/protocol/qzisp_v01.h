#pragma once
// CQZISPV01: the first ISP generation, 56000 baud 8N1. A three-byte
// synchronisation request answered with 17 bytes, then framed requests with
// an XOR checksum, each answered with a 15-byte reply whose status word
// 0x9000 means success. No command list, no CRC, no read-back, no EEPROM.
#include <cstdint>
#include <memory>

#include "core/protocol/qz_comm.h"

namespace qzisp {

class CQZISPV01 : public CQzComm {
 public:
  static constexpr std::uint32_t kBaudRate = 56000;
  // Longest code piece one request frame (260 bytes) can carry.
  static constexpr std::uint8_t kMaxWriteLength = 241;

  // A null transport gives a Serial one.
  explicit CQZISPV01(std::unique_ptr<UsbInterface> transport = nullptr);

  bool Handshake(std::uint32_t tries, std::uint8_t voltage) override;
  bool Reserved() override { return true; }
  bool GetVersionAndOrder() override { return true; }
  // outLength = 2, out = the chip identifier, high byte first.
  bool GetModel(std::uint8_t* out, std::uint8_t* outLength) override;
  bool EraseCode(const std::uint8_t* sectors, std::uint8_t count) override;
  bool EraseOption(const std::uint8_t*, std::uint8_t) override { return true; }
  // The boot code has no read request: a read cannot succeed, whatever the
  // caller's buffer holds.
  bool ReadCode(std::uint8_t*, std::uint32_t, std::uint8_t) override { return false; }
  bool ReadEEPROM(std::uint8_t*, std::uint32_t, std::uint8_t) override { return false; }
  bool ReadOption(std::uint8_t*, std::uint32_t, std::uint8_t) override { return false; }
  bool WriteCode(const std::uint8_t* data, std::uint32_t address, std::uint8_t length) override;
  // length is ignored. Below address 0x80, data is the option image from
  // that address on and must hold at least 0x3B bytes: the settings request
  // takes the bytes at 0x30..0x3A from it, then data[0..15] follow as the low
  // block. From 0x80 on, data[0..15] go out as the high block.
  bool WriteOption(const std::uint8_t* data, std::uint32_t address, std::uint8_t length) override;
  bool Finish() override;

  // Filled by the handshake: [0..1] chip identifier, [2..3] target
  // identifier repeated in every request.
  std::uint8_t ChipInfo[4]{};

 private:
  bool SendRequest(std::uint8_t instruction, std::uint8_t id0, std::uint8_t id1,
                   const std::uint8_t* payload, std::uint32_t n);
  // 15-byte reply within `reads` transport reads, status 0x9000.
  bool ReplyOk(std::uint32_t reads);
};

}  // namespace qzisp
