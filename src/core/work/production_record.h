#pragma once
// The production record: one CSV line per finished cycle, appended and
// flushed at once, tying each chip to what it received.
//
// Thread-safe: every task of a batch appends to the same record.
#include <cstdint>
#include <mutex>
#include <string>

namespace qzisp {

struct CycleRecord {
  std::string Time;  // local time the cycle ended, "%Y-%m-%d %H:%M:%S"
  std::string Port;  // "COM3", "QZ-Debugger"
  std::string Model;
  std::string Firmware;  // the loaded file
  std::uint16_t CodeCrc = 0;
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
};

// RFC 4180 quoting for a field that may hold commas, quotes or line ends.
std::string CsvField(const std::string& field);

class ProductionRecord {
 public:
  // Opens (creates) the file for appending; a new or empty file gets the
  // header line. false (errno set) when it cannot be opened or the header
  // cannot be written.
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // false (errno set) when the line could not be written whole and flushed;
  // a partly written line is cut off again, so the file never holds a torn
  // line that a later one would run into.
  bool Append(const CycleRecord& record);
  ~ProductionRecord();

  static const char* Header();
  static std::string Line(const CycleRecord& record);

 private:
  std::mutex mutex_;
  int fd_ = -1;
  std::string path_;
};

}  // namespace qzisp
