#pragma once
// Where a programming task takes each chip's serial number and ID from.
//
// A cycle reserves the next pair just before the option write, programs it,
// and then either commits it (the chip passed: the number is used) or
// releases it (the chip failed before or during the option write: the next
// chip takes the number, no gap). The one rule every source keeps: a serial
// number is never handed to two chips. A gap is allowed only after a crash
// (a reservation whose holder died: that chip's outcome is unknown), and the
// source reports every such gap so it is recorded.
//
// Threads: a source is shared by every task of a process; each operation
// may be called from any worker thread.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/work/production_record.h"

namespace qzisp {

// A serial number and an ID as programmed: 8 bytes each, least significant
// first (the option area's bytes 0x00-0x0F).
struct SerialPair {
  std::uint8_t Sn[8] = {};
  std::uint8_t Id[8] = {};
  bool operator==(const SerialPair&) const = default;
};

std::string SerialHex(const std::uint8_t* littleEndian8);  // 16 hex digits, most significant first
bool ParseSerialHex(const std::string& text, std::uint8_t* littleEndian8);  // 1-16 hex digits
std::uint64_t SerialValue(const std::uint8_t* littleEndian8);
void SetSerialValue(std::uint8_t* littleEndian8, std::uint64_t value);

// A number whose chip's outcome is unknown: its holder died between the
// reservation and the commit or release.
struct LostReservation {
  SerialPair Values;
  std::string Holder;  // "pid 1234 task 3", "station A task 0"
};

struct SerialRequest {
  std::string Model;     // the profile section of the model's record
  std::int32_t SnStep = 0;
  std::int32_t IdStep = 0;
  unsigned Task = 0;     // the task's index in its process
};

struct Reservation {
  SerialPair Values;     // what this chip gets
  SerialPair Next;       // what the following chip would get (for display)
  std::uint64_t Ticket = 0;  // the source's handle of this reservation
  // Reservations of dead holders found and retired by this reserve; each is
  // logged and recorded as "interrupted" by the caller.
  std::vector<LostReservation> Lost;
};

class SerialSource {
 public:
  virtual ~SerialSource() = default;
  // false, with a message naming what could not be stored or reached, when
  // no number could be reserved durably: nothing may be programmed then.
  virtual bool Reserve(const SerialRequest& request, Reservation& out, std::string& error) = 0;
  // The chip passed. `record` is the production-record line of the cycle
  // (sources that keep records store it with the commit). false, with a
  // message, when the commit could not be stored; the number then counts as
  // lost, never as free.
  virtual bool Commit(const SerialRequest& request, const Reservation& reservation,
                      const CycleRecord& record, std::string& error) = 0;
  // The chip failed before its option write ended: the number goes back.
  virtual void Release(const SerialRequest& request, const Reservation& reservation) = 0;
  // The next number and ID as the source stores them (for display).
  virtual bool PeekNext(const std::string& model, SerialPair& out, std::string& error) = 0;
  // A cycle that failed, for sources that keep the production record.
  virtual void RecordFailure(unsigned task, const CycleRecord& record) { (void)task, (void)record; }
  // The operator set a start value (a project, the command line); sn or id
  // is null when only the other changed. Sources whose series is set up
  // elsewhere ignore it.
  virtual bool SetStart(const std::string& model, const std::uint8_t* sn, const std::uint8_t* id,
                        std::string& error) {
    (void)model, (void)sn, (void)id, (void)error;
    return true;
  }
};

// Identity of a running process that survives pid reuse: the pid and its
// start time in clock ticks since boot (0 when unreadable).
std::uint64_t ProcessStartTime(pid_t pid);
bool ProcessAlive(pid_t pid, std::uint64_t startTime);

// The default source: the model's configuration record in the profile.
// Every operation is one locked read-modify-write of the profile, so any
// number of processes on one machine share one series: the stored value is
// the truth, a document's copy follows it.
//
// Beside the record's keys (OPTION0_0X00..0F hold the next number, as they
// always did) a reservation is stored as
//   SnReserved_<pid>_<task> = <SN16> <ID16> <process start time>
// until its commit or release, and a released number that could not simply
// be taken back (another chip reserved after it) as
//   SnReturned_<n> = <SN16> <ID16>
// which the next reservation takes first.
class ProfileSerialSource : public SerialSource {
 public:
  explicit ProfileSerialSource(std::string profilePath);

  bool Reserve(const SerialRequest& request, Reservation& out, std::string& error) override;
  bool Commit(const SerialRequest& request, const Reservation& reservation, const CycleRecord& record,
              std::string& error) override;
  void Release(const SerialRequest& request, const Reservation& reservation) override;
  bool PeekNext(const std::string& model, SerialPair& out, std::string& error) override;

  // Sets the series' next number (and ID) to a start value the operator
  // gave. A start already set once is not set again: the series continues
  // from where it is, so two stations given the same start, or a batch run
  // again with it, never program a number twice. The start is remembered as
  // SnStart / IdStart. false, with a message, when it cannot be stored.
  bool SetStart(const std::string& model, const std::uint8_t* sn, const std::uint8_t* id,
                std::string& error) override;

  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace qzisp
