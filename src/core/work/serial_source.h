#pragma once
// Where a programming task takes each chip's serial number and ID from: the
// series store. A series (its model, next number, step, the ID likewise),
// every number handed out from it and the production record live in one
// small SQL database, on one machine an embedded one beside the profile and
// for a line the line's PostgreSQL server; both engines keep one schema and
// the contract below.
//
// A cycle reserves the next pair just before the option write and then:
//  - commits it: the chip passed, the number is "programmed";
//  - releases it: no byte of the option area reached the chip, the number
//    is "returned" and the next chip takes it;
//  - marks it "unknown": option bytes went to the chip and the cycle failed
//    or was stopped. The chip may hold the number: it is never handed out
//    again, and its record row carries it.
// A reservation whose holder died is found on the next first call of any
// process and becomes "unknown" too; the store keeps the numbers found so
// until a reservation hands them to someone who logs and records them.
//
// The series is monotonic: a number once reserved is never reserved again
// (UNIQUE(series, number) in both engines). A start given by the operator
// is taken only where no number of the series has been handed out from it
// on; otherwise the series goes on and SetStart says where. Steps belong to
// the series and are read inside each reservation's transaction, so a step
// changed by one process applies to every process at the next chip. A step
// of 0 means a fixed value and no series (no uniqueness for that part); a
// line series refuses it for the serial number.
//
// Threads: a store is shared by every task of a process; each operation
// may be called from any worker thread.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/common/serial_number.h"
#include "core/work/production_record.h"

namespace qzisp {

// A number whose chip's outcome is unknown.
struct LostReservation {
  SerialPair Values;
  std::string Holder;  // "pid 1234 task 3", "station A task 0"
  std::string Reason;  // why its outcome is unknown
  std::string Port;    // the port whose chip held it, when known
};

struct SerialRequest {
  std::string Model;  // the model the chip is programmed as
  unsigned Task = 0;  // the task's index in its process
  std::string Port;   // the chip's port, for the record of an unknown number
  // The task's stop request: a store that does not answer is given up soon
  // after it (a commit given up leaves its number unknown, never free).
  const std::atomic<int>* Stop = nullptr;
};

struct Reservation {
  SerialPair Values;                    // what this chip gets
  SerialPair Next;                      // what the following chip would get (for display)
  std::int32_t SnStep = 0, IdStep = 0;  // the series' steps at this reservation
  std::uint64_t Ticket =
      0;  // the store's handle of this reservation (0: fixed values, nothing stored)
  // Rises with every reservation this process makes, in the order the store
  // made them (0: not counted), so that what the document shows as the
  // next numbers never goes back to an earlier reservation's.
  std::uint64_t Order = 0;
  // Numbers found unknown by this call or an earlier first call that no one
  // has heard of yet; each is logged and recorded by the caller.
  std::vector<LostReservation> Lost;
  // What the store had to do to answer (a connection made anew), for the
  // task's log; empty when nothing.
  std::string Notice;
};

// The series as stored.
struct SeriesState {
  std::string Name, Model;
  SerialPair Next;
  std::int32_t SnStep = 0, IdStep = 0;
  // The lowest and highest serial number and ID handed out (none yet: empty).
  std::optional<std::uint64_t> SnLow, SnHigh, IdLow, IdHigh;
  long long Programmed = 0, Reserved = 0, Returned = 0, Unknown = 0;
  // The record's passes and failures per station and day.
  struct Day {
    std::string Station, Date;
    long long Passes = 0, Failures = 0;
  };
  std::vector<Day> Days;
};

// What became of a start the operator gave.
struct StartOutcome {
  bool SnTaken = true, IdTaken = true;
  SerialPair Next;     // where the series goes on
  std::string Notice;  // English, empty when every part was taken
  std::string NoticeZh;
};

struct ReportFilter {
  std::string Series, Since, Station;  // empty: any
  bool Csv = false;
};

class SerialSource {
 public:
  virtual ~SerialSource() = default;
  // false, with a message naming what could not be stored or reached, when
  // no number could be reserved durably: nothing may be programmed then.
  [[nodiscard]] virtual bool Reserve(const SerialRequest& request, Reservation& out,
                                     std::string& error) = 0;
  // The chip passed; `record` is stored with the commit in one transaction.
  // false when it could not be stored: the number then counts as unknown,
  // never as free.
  [[nodiscard]] virtual bool Commit(const SerialRequest& request, const Reservation& reservation,
                                    const CycleRecord& record, std::string& error) = 0;
  // No byte of the option area reached the chip: the number goes back.
  // false when that could not be stored (the number then stays reserved
  // and becomes unknown later: a gap, never a duplicate).
  [[nodiscard]] virtual bool Release(const SerialRequest& request, const Reservation& reservation,
                                     std::string& error) = 0;
  // Option bytes reached the chip and the cycle did not pass: the number is
  // unknown, stored with the record row (port, reason, the number).
  [[nodiscard]] virtual bool MarkUnknown(const SerialRequest& request,
                                         const Reservation& reservation, const CycleRecord& record,
                                         std::string& error) = 0;
  // A cycle that failed before any number was reserved, for the record.
  [[nodiscard]] virtual bool RecordFailure(const SerialRequest& request, const CycleRecord& record,
                                           std::string& error) = 0;
  // Retires the reservations of holders that have ended; they and any
  // found before that no one has heard of are handed over in `lost`.
  [[nodiscard]] virtual bool Recover(std::vector<LostReservation>& lost, std::string& error) = 0;
  // The model's series: its next numbers, steps, range handed out and its
  // numbers' counts (its passes by day are left out: a run's start asks
  // this).
  [[nodiscard]] virtual bool Status(const std::string& model, SeriesState& out,
                                    std::string& error) = 0;
  // The record as text (or CSV).
  [[nodiscard]] virtual bool Report(const ReportFilter& filter, std::string& out,
                                    std::string& error) = 0;
  // The operator gave a start (sn or id null when only the other is
  // given); taken under the monotonic rule, `outcome` says what happened.
  [[nodiscard]] virtual bool SetStart(const std::string& model, const std::uint8_t* sn,
                                      const std::uint8_t* id, StartOutcome& outcome,
                                      std::string& error) = 0;
  // An explicit change of the series' steps (null: unchanged).
  [[nodiscard]] virtual bool SetSteps(const std::string& model, const std::int32_t* snStep,
                                      const std::int32_t* idStep, std::string& error) = 0;
  // Where the store is, for messages.
  virtual std::string Where() const = 0;
  // The stop request of the calls made for a view (the status): one that
  // waits on a store that does not answer ends soon after it.
  virtual void SetViewStop(const std::atomic<int>* stop) { (void)stop; }
  // The record file of the run: the rows the store keeps are written for
  // it, and on its first use the store adds to it the rows of this
  // station's ended runs that it lacks (null: no file).
  virtual void SetRecord(std::shared_ptr<ProductionRecord> record) { (void)record; }
  // The row of that name is in the record file now (its line was written):
  // noted with the next chip's commit, so that the next start need not look
  // for it. Never waits for the database.
  virtual void InFile(const std::string& recordId) { (void)recordId; }
  // A line database (whose series are changed only by `qzisp-cli line`).
  virtual bool IsLine() const = 0;
};

// Identity of a running process that survives pid reuse: the pid and its
// start time in clock ticks since boot (0 when unreadable).
std::uint64_t ProcessStartTime(pid_t pid);
bool ProcessAlive(pid_t pid, std::uint64_t startTime);

}  // namespace qzisp
