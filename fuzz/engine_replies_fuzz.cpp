// Arbitrary chip answers fed to the ISP_V02 and ISP_V01 engines through a
// scripted transport. The input is split into one answer per frame sent:
// each answer is a length byte followed by that many bytes. The first byte
// picks the generation and a few engine settings.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/protocol/qz_comm.h"
#include "core/protocol/qzisp_v01.h"
#include "core/protocol/qzisp_v02.h"
#include "sim/scripted_transport.h"

using namespace qzisp;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0];
  auto transport = std::make_unique<sim::ScriptedTransport>();
  auto* t = transport.get();
  t->MaxChunk = (mode >> 4) + 1;  // answers trickle in pieces of 1..16 bytes
  for (std::size_t i = 1; i < size;) {
    std::size_t n = data[i++];
    if (n > size - i) n = size - i;
    t->Reply(sim::Bytes(data + i, data + i + n));
    i += n;
  }

  std::unique_ptr<CQzComm> engine;
  if (mode & 1)
    engine = std::make_unique<CQZISPV01>(std::move(transport));
  else
    engine = std::make_unique<CQZISPV02>(std::move(transport), (mode >> 1) & 1);
  // Pauses and the adapter's ready wait pass on the transport's virtual
  // clock: a silent adapter costs a few hundred reads, the supply-off time
  // nothing.
  engine->OffOnTime = kMaxOffOnTimeMs;
  engine->IsAdapter = (mode & 0x04) != 0;
  engine->BaudRate = 250000;

  // The option image the task passes: pieces of it, never beyond its end.
  static std::uint8_t option[8192];
  std::uint8_t buf[256]{}, len = 0;
  const std::uint8_t sectors[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  engine->Handshake(12, (mode >> 3) & 1);
  engine->GetVersionAndOrder();
  engine->GetModel(buf, &len);
  engine->EraseCode(nullptr, 0);
  engine->EraseCode(sectors, 8);
  engine->EraseOption(nullptr, 0);
  engine->WriteCode(buf, 0x1000, 32);
  engine->WriteOption(option + 0x20, 0x20, 32);
  engine->WriteOption(option + 0x80, 0x80, 32);
  engine->WriteEEPROM(buf, 4, 4);
  engine->ReadCode(buf, 0, 32);
  engine->ReadOption(buf, 0, 255);
  engine->ReadEEPROM(buf, 0, 4);
  engine->Finish();
  engine->FinishAlt();
  engine->PowerDown(true, 0, (mode & 0x80) != 0);
  return 0;
}
