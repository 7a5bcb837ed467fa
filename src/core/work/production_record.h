#pragma once
// The production record: one CSV line per finished cycle, appended and
// flushed at once, tying each chip to what it received.
//
// Thread-safe: every task of a batch appends to the same record.
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace qzisp {

// Who and what a run's rows name besides the chip: the same for every row
// of a run.
struct RecordOrigin {
  std::string Station;   // the line's station name, else the host name
  std::string Host;      // the machine's name
  std::string Operator;  // the login name the program runs under
  std::string Version;   // the program's version
  std::string Lot;       // the production lot the operator named; may be empty
  static RecordOrigin Here(const std::string& station, const std::string& lot);
};

struct CycleRecord {
  // When the cycle ended: ISO 8601 local time with its UTC offset,
  // "2026-12-13T10:15:02+01:00".
  std::string Time;
  std::string Port;  // "COM3", "QZ-Debugger"
  std::string Model;
  std::string Firmware;  // the loaded file
  std::uint16_t CodeCrc = 0;
  std::string Sha256;        // of the same code bytes as CodeCrc, 64 hex digits
  std::string SerialNumber;  // 16 hex digits as programmed, empty when no option write
  std::string Id;
  bool Success = false;
  bool Stopped = false;  // ended by a stop request: "stopped", not "fail"
  // A serial number whose chip's outcome is unknown: its holder died between
  // reserving and using it. Recorded so that every gap in a series has a line.
  bool Interrupted = false;
  std::string Message;  // the failing step's message
  // What ended the cycle, as a word that stays the same whatever the
  // language ("pass", "handshake_failed", "option_verify_failed", "stopped",
  // "lost", ...): for scripts, beside the message for people.
  std::string Code;
  double Seconds = 0;
  RecordOrigin Origin;
  // The row's own name, the same in the series store and in the file, by
  // which a row the file lacks after a crash is found and added.
  std::string RecordId;
};

// A new row name: 16 random hex digits.
std::string NewRecordId();

// The "YYYY-MM-DD HH:MM:SS" local time of an ISO 8601 time (the stores'
// time column, which their date filters compare as text).
std::string LocalTimeOf(const std::string& isoTime);

// Why a record file was refused though it could be opened.
enum class RecordRefusal { None, EarlierVersion, NotARecord };
const char* RecordRefusalText(RecordRefusal refusal, bool chinese);

// RFC 4180 quoting for a field that may hold commas, quotes or line ends.
std::string CsvField(const std::string& field);

class ProductionRecord {
 public:
  // Opens (creates) the file for appending; a new or empty file gets the
  // header line. A row cut short at the end (the machine went down in its
  // write) is cut off: the series store holds it, and Complete adds it
  // again. false (errno set) when it cannot be opened or the header cannot
  // be written; false with Refusal() (errno EINVAL) when the file holds
  // other columns (an earlier version's record, another program's file).
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // The file's real path, the name the series store keeps its rows under.
  const std::string& RealPath() const { return realPath_; }
  RecordRefusal Refusal() const { return refusal_; }
  // false (errno set) when the line could not be written whole and flushed;
  // a partly written line is cut off again, so the file never holds a torn
  // line that a later one would run into.
  bool Append(const CycleRecord& record);
  // Appends those of rows the file does not hold yet (by RecordId), in
  // their order, while no other program appends. appended counts them.
  // false with a message when the file cannot be read or written.
  bool Complete(const std::vector<CycleRecord>& rows, std::size_t& appended, std::string& error);
  ~ProductionRecord();

  static const char* Header();
  static std::string Line(const CycleRecord& record);

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
  std::string realPath_;
  RecordRefusal refusal_ = RecordRefusal::None;
};

}  // namespace qzisp
