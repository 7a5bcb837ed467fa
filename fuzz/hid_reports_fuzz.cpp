// Arbitrary HID input reports fed to the HID engine through the real Hid
// transport and a scripted device. The input is split into the reports that
// answer each output report: a header byte gives a report's length (low seven
// bits) and whether another report for the same write follows (high bit),
// then that many bytes. The first byte picks a few engine settings.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/protocol/hid_qzisp_v02.h"
#include "core/transport/hid.h"
#include "core/transport/port_table.h"
#include "sim/scripted_hid.h"

using namespace qzisp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  auto device = std::make_unique<sim::ScriptedHid>();
  auto* d = device.get();
  std::vector<sim::Bytes> reports;
  for (std::size_t i = 1; i < size;) {
    const std::uint8_t head = data[i++];
    std::size_t n = head & 0x7F;
    if (n > size - i) n = size - i;
    reports.emplace_back(data + i, data + i + n);
    i += n;
    if (!(head & 0x80)) {
      d->Reply(std::move(reports));
      reports.clear();
    }
  }
  if (!reports.empty()) d->Reply(std::move(reports));
  d->FailWrites = (mode & 0x40) != 0 && (mode & 0x20) != 0;

  auto engine =
      std::make_unique<HIDCQZISPV02V02>(std::make_unique<Hid>(std::move(device)), (mode >> 1) & 1);
  // Pauses and the adapter's ready wait pass on the transport's virtual
  // clock: a silent adapter costs a few hundred reads, the supply-off time
  // nothing.
  engine->OffOnTime = kMaxOffOnTimeMs;
  engine->IsAdapter = (mode & 0x04) != 0;
  engine->BaudRate = 250000;
  if (!engine->Transport->Open(kHidPort, 0)) return 0;
  engine->Transport->Choice(mode & 1);

  std::uint8_t buf[256]{}, len = 0;
  const std::uint8_t sectors[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  engine->Handshake(12, 0);
  engine->GetVersionAndOrder();
  engine->GetModel(buf, &len);
  engine->EraseCode(nullptr, 0);
  engine->EraseCode(sectors, 8);
  engine->WriteCode(buf, 0x1000, 32);
  engine->WriteEEPROM(buf, 4, 4);
  engine->ReadCode(buf, 0, 32);
  engine->ReadOption(buf, 0, 255);
  engine->ReadEEPROM(buf, 0, 4);
  engine->ReadEEPROM(buf, 0, static_cast<std::uint8_t>(mode));
  engine->Finish();
  engine->PowerDown(true, 0, (mode & 0x80) != 0);
  return 0;
}
