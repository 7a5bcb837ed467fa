#pragma once
// One programming task: one row of the work panel, one adapter, one worker
// thread. A cycle opens the adapter's port, power-cycles the target, shakes
// hands with the boot code, checks the model, erases and programs code,
// EEPROM and the option area, advances the serial number and ID, and powers
// down; every step writes a time-stamped line to the task's log.
//
// Threads: OnDownload, RequestStop, SetPort, the read-back starts and the
// destructor are called from the UI thread (the CLI's main thread). The
// cycle runs on the task's own worker; it alone touches the engine and its
// transport. The worker takes a snapshot of what it programs under the
// document's mutex when it connects, so a reload during a cycle changes the
// next cycle, never the chip being programmed.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/image/qzisp_doc.h"
#include "core/work/read_back.h"
#include "core/work/serial_source.h"
#include "core/work/series_store.h"
#include "core/work/task_messages.h"
#include "core/work/task_sink.h"

namespace qzisp {

class CQzComm;
class Profile;
class ProductionRecord;
class UsbInterface;

// Builds the transport for a port; tests replace the serial and HID ones.
using TransportFactory = std::function<std::unique_ptr<UsbInterface>(std::uint32_t port)>;

class ProgrammingTask {
 public:
  ProgrammingTask(CQZISPDoc& doc, TaskSink& sink, unsigned index);
  ~ProgrammingTask();  // stops the worker and waits for it
  ProgrammingTask(const ProgrammingTask&) = delete;
  ProgrammingTask& operator=(const ProgrammingTask&) = delete;

  unsigned TaskIndex() const { return index_; }

  // Port of the adapter (0 = none) and whether it takes adapter commands.
  void SetPort(std::uint32_t port, bool isAdapter);
  std::uint32_t PortNumber() const { return port_.load(); }
  // The name the port goes by in messages, the log and the record: a device
  // path as the operator typed it, else "COM<n>" / "QZ-Debugger".
  void SetPortName(std::string name);
  std::string PortName() const;
  bool IsAdapter() const { return isAdapter_.load(); }

  // The "Download" button. While the worker runs it asks it to stop.
  enum class Start { Started, StopRequested, NoFile, ReloadFailed, NoCode };
  Start OnDownload();
  void RequestStop() {
    StopRequested.store(1);
    wake_.notify_all();
  }
  // True from OnDownload until the worker has ended its loop (or read) and
  // its sink has been told so: once false, the worker makes no more sink
  // calls and Join returns without waiting on the sink.
  bool Busy() const { return busy_.load(); }
  // Waits for the worker to end.
  void Join();

  void ClearCounters();
  unsigned SuccessCount() const { return success_.load(); }
  unsigned FailureCount() const { return failure_.load(); }
  // Cycles ended by a stop request before they were done; neither passed
  // nor counted as failed.
  unsigned StoppedCount() const { return stopped_.load(); }
  // Failed cycles that ended before anything was erased or written (no
  // answer from the boot code, another model): failures of the socket,
  // counted in FailureCount, but no chip was programmed.
  unsigned UnprogrammedCount() const { return unprogrammed_.load(); }
  // Repeat-mode checks that found the chip in the socket programmed
  // already (not counted as cycles).
  unsigned AlreadyProgrammedCount() const { return alreadyFound_.load(); }
  // How often a repeating socket looks again for a new chip.
  static constexpr std::chrono::milliseconds kNewChipPoll{1000};
  // The loop ended because the production record or the sink's log could
  // not be written: the run as a whole must stop.
  bool OutputFailed() const { return outputFailed_.load(); }

  // Read-backs (always run on a worker of their own, like a cycle).
  bool StartReadBack(ReadBackKind kind);
  // Whether the last read-back read everything it asked for.
  bool LastReadSucceeded() const { return readOk_.load(); }

  // Production-line extras, off unless asked for.
  void SetVerify(bool on) { verify_ = on; }
  void SetRecord(ProductionRecord* record) { record_ = record; }
  // Who and what the run's record rows name besides the chip.
  void SetRecordOrigin(RecordOrigin origin) { origin_ = std::move(origin); }
  // Called on the worker with every finished cycle's record (the same fields
  // as the record line), for front ends that report cycles as they end.
  void SetCycleObserver(std::function<void(const CycleRecord&)> observer) {
    observer_ = std::move(observer);
  }
  // Programs an image with no data at all (a deliberate blank chip);
  // otherwise such a start is refused with "no code loaded".
  void SetAllowEmpty(bool on) { allowEmpty_ = on; }
  // In repeat mode, a chip that already holds this image and a number of
  // the series is not programmed again: the socket waits for a new chip
  // (the desktop program's stations). Off, repeat mode programs whatever
  // is in the socket each cycle, as a script's jig may want.
  void SetRepeatGuard(bool on) { repeatGuard_ = on; }
  // Profile that receives the configuration after a success (default: the
  // profile in force).
  void SetProfile(Profile* profile) { profile_ = profile; }
  // Where serial numbers and IDs come from (default: the model's record in
  // the profile in force, shared with every other process using it). The
  // source must outlive the task.
  void SetSerialSource(SerialSource* source) { serials_ = source; }
  // Scan mode: each chip gets the serial number scanned for it. A cycle
  // that finds no scanned number waiting ends the run (the socket waits for
  // its next scan). UI thread, while the task is idle.
  void SetScanMode(bool on) { scanMode_ = on; }
  bool ScanMode() const { return scanMode_; }
  // Reserves this scanned number for the socket's next chip, now, so that
  // numbers are reserved in the order they were scanned. false, with why,
  // when the series cannot give it (used, behind the series, the store
  // failed). UI thread, while the task is idle.
  bool ReserveScanned(std::uint64_t sn, std::string& why);
  // Gives a scanned number that no chip received back to the series (a
  // start that was refused). UI thread, while the task is idle.
  void DropScanned();
  // The number reserved for the next chip (by a scan), if any. UI thread,
  // while the task is idle.
  std::optional<std::uint64_t> ReservedSerial() const;
  // Replaces the serial/HID transports (tests).
  void SetTransportFactory(TransportFactory factory) { transportFactory_ = factory; }

  std::atomic<int> StopRequested{0};

  // The text of the last failure, logged when the cycle ends.
  std::string LastMessage() const;
  // Cycles that ended before a chip because the port could not be opened
  // (at any cycle of a repeating or watching run); not in the counters.
  unsigned ConnectFailureCount() const { return connectFailures_.load(); }
  // A time-stamped line in this idle task's log and state: why a batch has
  // not started yet (the file watch's reasons).
  void Notice(const std::string& text) { LogStatus(text); }

 private:
  void RunCycles();
  void RunReadBack();
  // programming: refuse an empty snapshot before touching the port.
  bool Connect(bool programming);
  bool CodeLoaded() const;
  void RefuseNoCode();
  bool StepReadBackPossible();
  bool StepHandshake();
  bool StepVersionAndOrder();
  bool StepCheckModel();
  // Repeat mode: a chip that already holds a serial number of this series
  // and the image's CRC is not programmed again (false, the cycle not
  // counted); where the chip cannot read its option area back, every chip
  // is programmed.
  bool StepNotAlreadyProgrammed();
  bool StepEraseCode();
  bool StepWriteCode();
  bool StepVerifyCode();
  bool StepWriteEeprom();
  bool StepVerifyEeprom();
  bool StepEraseOption();
  bool StepReserveSerials();
  bool StepWriteOption();
  bool StepVerifyOption();
  bool ReserveSerials();
  bool AdvanceSerials(const CycleRecord& record);
  // A cycle that did not pass: its number goes back (nothing of the option
  // area was sent) or is stored as unknown with the record row.
  void SettleSerials(const CycleRecord& record);
  // The store in use (opened on first use); null with a message.
  SerialSource* Serials(std::string& error);
  void StopForStore(const char* zh, const char* en, const std::string& error);
  void FinishCycle(bool success);
  void LogStatus(const std::string& text);
  void AppendLog(const std::string& text);
  void Fail(const std::string& message);
  void TakeSnapshot();
  enum class Outcome { Pass, Fail, Stopped };
  CycleRecord MakeRecord(Outcome outcome, std::chrono::steady_clock::time_point start);
  // The record line of a cycle (made, when given, is the row its commit
  // stored); the error text when it could not be written.
  std::string RecordCycle(Outcome outcome, std::chrono::steady_clock::time_point start,
                          const CycleRecord* made = nullptr);
  void StartWorker(void (ProgrammingTask::*body)());
  bool SleepUnlessStopped(std::chrono::milliseconds pause);
  const char* Msg(TaskMessage m) const { return (*messages_.load())[m]; }

  CQZISPDoc& doc_;
  TaskSink& sink_;
  const unsigned index_;
  std::atomic<std::uint32_t> port_{0};
  std::string portName_;  // under messageMutex_
  std::atomic<bool> isAdapter_{false};
  std::atomic<bool> busy_{false};
  std::atomic<unsigned> success_{0};
  std::atomic<unsigned> failure_{0};
  std::atomic<unsigned> stopped_{0};
  // The stable word of the step running now, for the record of a failure.
  const char* step_ = "";
  std::atomic<unsigned> unprogrammed_{0};
  std::atomic<unsigned> alreadyFound_{0};
  std::atomic<bool> outputFailed_{false};
  std::atomic<bool> readOk_{false};
  // Set by the UI thread when a task starts and by the worker when it
  // connects; read by both.
  std::atomic<const TaskMessages*> messages_;
  std::unique_ptr<CQzComm> engine_;
  CycleSnapshot snap_;
  mutable std::mutex messageMutex_;
  std::string lastMessage_;
  std::string programmedSn_, programmedId_;
  bool serialStoreFailed_ = false;
  ReadBackKind readKind_ = ReadBackKind::Eeprom;
  bool verify_ = false;
  bool allowEmpty_ = false;
  bool repeatGuard_ = false;
  // The last Connect refused the snapshot before touching the port (an
  // empty image, pages that would be erased and not written).
  bool snapEmpty_ = false;
  std::atomic<unsigned> connectFailures_{0};
  ProductionRecord* record_ = nullptr;
  RecordOrigin origin_;
  std::function<void(const CycleRecord&)> observer_;
  Profile* profile_ = nullptr;
  SerialSource* serials_ = nullptr;
  std::unique_ptr<SerialSource> ownSerials_;
  std::optional<Reservation> reservation_;
  bool optionSent_ = false;  // a byte of the option area went to the chip this cycle
  bool scanMode_ = false;
  // This cycle's chip was found programmed already (repeat mode).
  bool alreadyProgrammed_ = false;
  // Repeat mode after a chip found programmed: until a chip is programmed,
  // a cycle that finds no chip, or the same one, is not counted.
  bool awaitingNewChip_ = false;
  // This cycle got as far as erasing or writing the chip.
  bool reachedProgramming_ = false;
  SerialRequest serialRequest_;
  TransportFactory transportFactory_ = nullptr;
  std::thread worker_;
  std::mutex wakeMutex_;
  std::condition_variable wake_;
};

}  // namespace qzisp
