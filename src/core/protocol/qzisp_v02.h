#pragma once
// CQZISPV02: the second ISP generation, spoken by the chip's boot code over
// its serial line at the model's baud rate (default 250000). Half duplex and
// host driven: a two-byte command frame (command, complement), acknowledged
// with 0x79, then parameter frames with a CRC-16, acknowledged in turn. The
// chip reports which commands it supports; the engine refuses any command
// outside that list without sending a byte.
#include <cstdint>
#include <memory>

#include "core/protocol/isp_v02_commands.h"
#include "core/protocol/qz_comm.h"

namespace qzisp {

class CQZISPV02 : public CQzComm {
 public:
  // A null transport gives a Serial one. administrator: the profile value
  // "Administrator" (section "Settings"), which selects the version command.
  explicit CQZISPV02(std::unique_ptr<UsbInterface> transport = nullptr, int administrator = 0);

  bool Handshake(std::uint32_t tries, std::uint8_t voltage) override;
  bool GetVersionAndOrder() override;
  bool GetModel(std::uint8_t* out, std::uint8_t* outLength) override;
  bool EraseCode(const std::uint8_t* sectors, std::uint8_t count) override;
  bool EraseOption(const std::uint8_t* sectors, std::uint8_t count) override;
  bool ReadCode(std::uint8_t* buf, std::uint32_t address, std::uint8_t length) override;
  bool ReadEEPROM(std::uint8_t* buf, std::uint32_t address, std::uint8_t length) override;
  bool ReadOption(std::uint8_t* buf, std::uint32_t address, std::uint8_t length) override;
  bool WriteCode(const std::uint8_t* data, std::uint32_t address, std::uint8_t length) override;
  bool WriteOption(const std::uint8_t* data, std::uint32_t address, std::uint8_t length) override;
  bool WriteEEPROM(const std::uint8_t* data, std::uint32_t address, std::uint8_t length) override;
  bool Finish() override;
  bool FinishAlt() override;

  // Waits for 0x79, as long as a late adapter may take plus `extra` (the
  // chip's own work, an erase). A refusal (any other byte) sends the last
  // frame again, at most three times; so does silence, once the line has
  // been quiet: an acknowledgement that comes after its wait is never taken
  // for a later frame's, and fails the step (ReplyFault says so). A stop
  // ends the wait when the chip is silent; nothing more is sent then.
  virtual bool WaitAck(std::chrono::milliseconds extra = std::chrono::milliseconds(0));
  virtual bool Resume();
  virtual bool IsOrderSupported(std::uint8_t command);

  int Administrator = 0;

 protected:
  // The first frame of every command: a stop is honoured here and only
  // here, so a chip is never left between a command and its parameters;
  // unread input (nothing is legitimately on its way between commands) is
  // dropped first.
  bool SendCommand(std::uint8_t command);
  // Address frame: 4 bytes (long) or 2 bytes (short), MSB first, with CRC.
  bool SendAddress(std::uint32_t address, bool longAddress);
  // n, n bytes, CRC of the n + 1 bytes.
  bool SendCounted(const std::uint8_t* bytes, std::uint8_t n);
  // n and the CRC of n alone.
  bool SendLength(std::uint8_t n);
  bool ReadBlock(std::uint8_t command, bool longAddress, std::uint8_t* buf, std::uint32_t address,
                 std::uint8_t length);
  bool WriteBlock(std::uint8_t command, bool longAddress, const std::uint8_t* data,
                  std::uint32_t address, std::uint8_t length);
  bool Erase(std::uint8_t command, const std::uint8_t* sectors, std::uint8_t count,
             std::chrono::milliseconds finalAckExtra);
};

}  // namespace qzisp
