#pragma once
// HIDCQZISPV02V02: ISP_V02 through the USB HID adapter. The adapter hands
// some replies back in one input report where the serial line delivers them
// piece by piece:
//
//   version, model:  79 | n | n data bytes | CRC hi lo | 79
//   EEPROM read:     79 (ack of the length frame) | the data bytes
//
// so those three operations read the report once and pick the items out;
// everything else, the handshake included, is the serial engine's, with each
// transport read consuming one whole report.
#include <cstdint>
#include <memory>

#include "core/protocol/qzisp_v02.h"

namespace qzisp {

class HIDCQZISPV02V02 : public CQZISPV02 {
 public:
  // A null transport gives a Hid transport on the real device, not opened.
  explicit HIDCQZISPV02V02(std::unique_ptr<UsbInterface> transport = nullptr,
                           int administrator = 0);

  bool GetVersionAndOrder() override;
  bool GetModel(std::uint8_t* out, std::uint8_t* outLength) override;
  // At most 63 bytes: the data shares one report with the acknowledgement.
  bool ReadEEPROM(std::uint8_t* buf, std::uint32_t address, std::uint8_t length) override;

 private:
  // Sends the command frame and reads one report, `attempts` times at most,
  // until a report opens with the acknowledgement.
  bool CommandReport(std::uint8_t command, std::uint32_t attempts, std::uint8_t* report);
  // Checks n, CRC and closing acknowledgement of a combined reply report and
  // leaves the n data bytes in RxFrame: n, or -1 for a broken reply.
  int CombinedReply(const std::uint8_t* report);
};

}  // namespace qzisp
