/*
 * Builds a protocol engine from task settings: ISP version 1 gives the V01 engine, otherwise the
 * port picks the HID or serial V02 engine, and the shared fields are then copied on. CreateEngine
 * also opens the transport at the engine's BaudRate and calls Choice(0).
 */
#include "core/protocol/engine_factory.h"

#include "core/protocol/hid_qzisp_v02.h"
#include "core/protocol/qzisp_v01.h"
#include "core/protocol/qzisp_v02.h"

namespace qzisp {

std::unique_ptr<CQzComm> MakeEngine(const EngineSettings& settings,
                                    std::unique_ptr<UsbInterface> transport) {
  std::unique_ptr<CQzComm> engine;
  if (settings.IspVersion == 1) {
    engine = std::make_unique<CQZISPV01>(std::move(transport));
  } else {
    if (settings.Port == kHidPort)
      engine = std::make_unique<HIDCQZISPV02V02>(std::move(transport), settings.Administrator);
    else
      engine = std::make_unique<CQZISPV02>(std::move(transport), settings.Administrator);
    // Only V02 engines take the model's baud rate; a V01 engine keeps the BaudRate its constructor
    // leaves.
    engine->BaudRate = settings.ModelBaudRate;
  }
  engine->IsAdapter = settings.IsAdapter;
  engine->StopFlag = settings.StopFlag;
  if (engine->Transport) engine->Transport->SetStopFlag(settings.StopFlag);
  engine->OffOnTime = settings.OffOnTime;
  // Voltage 0 gives kPowerCode50 and any other value kPowerCode33; engines not on an adapter keep
  // their PowerCode.
  if (settings.IsAdapter)
    engine->PowerCode = settings.Voltage != 0 ? adapter::kPowerCode33 : adapter::kPowerCode50;
  return engine;
}

std::unique_ptr<CQzComm> CreateEngine(const EngineSettings& settings) {
  auto engine = MakeEngine(settings);
  // When the port cannot be opened, the engine and its transport are destroyed here.
  if (!engine->Transport->Open(settings.Port, engine->BaudRate)) return nullptr;
  engine->Transport->Choice(0);
  return engine;
}

}  // namespace qzisp
