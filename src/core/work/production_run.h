#pragma once
// What a production run shares among its tasks: the one series store it
// chose (the line database when [Line] or the run names one, else the
// profile's own store), the production record, the log folder and the
// verify setting; and the rule by which the document's serial numbers and
// steps meet the series.
#include <memory>
#include <string>

#include "core/work/line_database.h"
#include "core/work/serial_source.h"

namespace qzisp {

class CQZISPDoc;
class Profile;
class ProgrammingTask;
class ProductionRecord;

// Takes what the document changed on purpose (a start or a step that
// differs from the copy it last had from the store: the customer form, a
// project, the command line) to the series under its rules, then has the
// document follow the series. outcome.Notice says where a start was not
// taken. false with a message when the store cannot be read or written.
[[nodiscard]] bool ProposeToSeries(CQZISPDoc& doc, SerialSource& store, StartOutcome& outcome,
                                   std::string& error);

// Has the document show the series as the store holds it (the next number
// and ID, the steps), so that what is shown is what the next chip gets.
[[nodiscard]] bool FollowSeries(CQZISPDoc& doc, SerialSource& store, std::string& error);

// What a run writes besides the chips, and whether it verifies them: the
// profile's [Settings] (the desktop program's settings), which the command
// line's options override.
struct RunOutputs {
  bool Verify = false;
  std::string RecordPath;  // empty: no production record
  std::string LogFolder;   // empty: no kept logs
  std::string Lot;         // the production lot the record names; may be empty
  static RunOutputs FromProfile(const Profile& profile);
};

// One production run: the series store, the production record, the log
// folder and the verify setting its tasks share, chosen once and handed to
// each task by Configure. The command line and the desktop program set a
// run up through it alike.
class ProductionRun {
 public:
  // Chooses the store once. false with a message; the run then has no
  // store (HasStore), and each task opens the profile's own at its first
  // chip, which says why it cannot.
  [[nodiscard]] bool Open(const std::string& profilePath, const LineConfig& line,
                          std::string& error);
  bool HasStore() const { return store_ != nullptr; }
  SerialSource& Store() { return *store_; }
  bool IsLine() const { return line_.InUse(); }
  const LineConfig& Line() const { return line_; }

  // Why SetOutputs refused; path names the file or folder concerned and
  // error the system's reason.
  enum class OutputsFault { None, RecordCannotOpen, RecordInUse, LogFolderCannotCreate };
  // Takes the outputs for the tasks configured next: opens a record that
  // differs from the one open (only when idle: running tasks keep writing
  // the one they started with; RecordInUse otherwise) and creates the log
  // folder. Nothing changes on a fault.
  [[nodiscard]] OutputsFault SetOutputs(const RunOutputs& outputs, bool idle, std::string& path,
                                        std::string& error);
  const RunOutputs& Outputs() const { return outputs_; }
  // Why the last SetOutputs refused a record file it could open (its
  // columns); None when it did not.
  RecordRefusal LastRefusal() const { return refusal_; }
  // The kept log file of that name in the run's log folder; empty without one.
  std::string LogPath(const std::string& fileName) const;
  // Gives a task what the run shares: the profile, the series store, the
  // record, who and what its rows name, and the verify setting.
  void Configure(ProgrammingTask& task, Profile* profile);
  ~ProductionRun();

 private:
  LineConfig line_;
  RunOutputs outputs_;
  RecordRefusal refusal_ = RecordRefusal::None;
  RecordOrigin origin_;  // who and what the rows name, from the line and the lot
  void RefreshOrigin();
  // Shared with the store, which adds to it the rows a crash kept from it.
  std::shared_ptr<ProductionRecord> record_;
  std::unique_ptr<SerialSource> store_;
};

}  // namespace qzisp
