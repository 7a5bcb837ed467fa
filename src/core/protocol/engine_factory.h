#pragma once
// Builds the engine of a task's connection step: the generation from the ISP
// version setting, the transport from the port, the shared fields from the
// settings.
#include <atomic>
#include <cstdint>
#include <memory>

#include "core/protocol/qz_comm.h"
#include "core/transport/port_table.h"

namespace qzisp {

struct EngineSettings {
  int IspVersion = 2;                    // 1 = ISP_V01, else ISP_V02
  std::uint32_t Port = 0;                // COM number, or kHidPort
  bool IsAdapter = false;                // from the port record
  std::uint32_t ModelBaudRate = 250000;  // [BaudRate] Value of the model
  std::atomic<int>* StopFlag = nullptr;
  std::uint32_t OffOnTime = 100;  // "OffOnTime"
  std::uint8_t Voltage = 0;       // "VOL": 0 = 5.0 V, 1 = 3.3 V
  int Administrator = 0;          // "Administrator"
};

// The engine of the settings, not opened yet. A given transport replaces the
// one the generation would create (tests, the simulator's pipe).
std::unique_ptr<CQzComm> MakeEngine(const EngineSettings& settings,
                                    std::unique_ptr<UsbInterface> transport = nullptr);

// MakeEngine, then the transport opened at the port and baud rate and
// Choice(0). nullptr when the port cannot be opened.
std::unique_ptr<CQzComm> CreateEngine(const EngineSettings& settings);

}  // namespace qzisp
