/*
 * Chooses and holds what a run's tasks share, and carries the document's serial edits to the
 * series store and back. ProposeToSeries compares the document's start and steps with the copy it
 * last had from the store and sends only those that differ, steps before start. A line store gets
 * none of them. FollowSeries then copies the store's next number, ID and steps into the document.
 * Open picks the store and hands it any record already open. SetOutputs swaps the record only when
 * idle, and both Open and SetOutputs rebuild the origin that Configure passes to each task.
 */
#include "core/work/production_run.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/common/file_io.h"
#include "core/common/profile.h"
#include "core/image/option_layout.h"
#include "core/image/qzisp_doc.h"
#include "core/work/production_record.h"
#include "core/work/programming_task.h"
#include "core/work/series_store.h"

namespace qzisp {

bool ProposeToSeries(CQZISPDoc& doc, SerialSource& store, StartOutcome& outcome,
                     std::string& error) {
  std::uint8_t start[option::kSerialAreaSize];
  bool snSet = false, idSet = false, snStepSet = false, idStepSet = false;
  std::int32_t snStep = 0, idStep = 0;
  std::string model;
  doc.Read([&](const DocumentData& d) {
    model = d.ModelName;
    std::memcpy(start, d.OptionImage + option::kSerialNumber, sizeof start);
    snSet =
        std::memcmp(start + option::kSerialNumber, d.StoredSerials + option::kSerialNumber, 8) != 0;
    idSet = std::memcmp(start + option::kId, d.StoredSerials + option::kId, 8) != 0;
    snStep = d.SnStep;
    idStep = d.IdStep;
    snStepSet = d.SnStep != d.StoredSnStep;
    idStepSet = d.IdStep != d.StoredIdStep;
  });
  // Reset before any early return, so a caller never sees a notice from an earlier proposal.
  outcome = StartOutcome{};
  // Nothing was changed on purpose: the store is neither written nor read, and the document is
  // left as it is.
  if (!snSet && !idSet && !snStepSet && !idStepSet) return true;
  // A line's series is changed by `qzisp-cli line` alone; the document just
  // follows it.
  if (store.IsLine()) snSet = idSet = snStepSet = idStepSet = false;
  // Steps first: where a start may be taken depends on the direction.
  if ((snStepSet || idStepSet) &&
      !store.SetSteps(model, snStepSet ? &snStep : nullptr, idStepSet ? &idStep : nullptr, error))
    return false;
  // A null pointer leaves that half of the start as the store has it; outcome says whether a given
  // start was taken.
  if ((snSet || idSet) && !store.SetStart(model, snSet ? start + option::kSerialNumber : nullptr,
                                          idSet ? start + option::kId : nullptr, outcome, error))
    return false;
  // Runs even when a start was refused, so the document shows the series' real next values rather
  // than the refused ones.
  return FollowSeries(doc, store, error);
}

bool FollowSeries(CQZISPDoc& doc, SerialSource& store, std::string& error) {
  std::string model;
  doc.Read([&](const DocumentData& d) { model = d.ModelName; });
  SeriesState s;
  // A store that cannot be read leaves the document untouched and passes the store's message on.
  if (!store.Status(model, s, error)) return false;
  std::uint8_t area[option::kSerialAreaSize];
  std::memcpy(area + option::kSerialNumber, s.Next.Sn, 8);
  std::memcpy(area + option::kId, s.Next.Id, 8);
  // No profile: nothing is written, nothing can fail.
  return doc.FollowSerials(area, s.SnStep, s.IdStep, nullptr);
}

bool ProductionRun::Open(const std::string& profilePath, const LineConfig& line,
                         std::string& error) {
  line_ = line;
  if (line_.InUse()) {
    if (line_.Series.empty()) {
      error = "the line database needs a series: --series NAME or [Line] Series";
      return false;
    }
    store_ = OpenLineSeriesStore(line_);
  } else {
    store_ = OpenProfileSeriesStore(profilePath, error);
  }
  // A record opened by an earlier SetOutputs goes to the store, which adds the rows a crash kept
  // from the file.
  if (store_ && record_) store_->SetRecord(record_);
  RefreshOrigin();
  return store_ != nullptr;
}

void ProductionRun::RefreshOrigin() {
  // Once per run or change of lot, not per task: the login name comes from
  // the password database.
  origin_ = RecordOrigin::Here(line_.InUse() ? line_.Station : std::string(), outputs_.Lot);
}

ProductionRun::~ProductionRun() = default;

RunOutputs RunOutputs::FromProfile(const Profile& profile) {
  RunOutputs o;
  o.Verify = profile.GetInt("Settings", "Verify", 0) != 0;
  o.RecordPath = profile.GetString("Settings", "RecordFile", "");
  o.LogFolder = profile.GetString("Settings", "LogFolder", "");
  o.Lot = profile.GetString("Settings", "Lot", "");
  return o;
}

ProductionRun::OutputsFault ProductionRun::SetOutputs(const RunOutputs& outputs, bool idle,
                                                      std::string& path, std::string& error) {
  // An empty path with no record open is not new. An empty path while "a.csv" is open is new, and
  // closes it when idle.
  const bool newRecord = outputs.RecordPath != (record_ ? record_->Path() : std::string());
  std::shared_ptr<ProductionRecord> record;
  if (newRecord && !outputs.RecordPath.empty()) {
    path = outputs.RecordPath;
    // Checked before anything is opened, so a running batch keeps its file and nothing changes.
    if (!idle) return OutputsFault::RecordInUse;
    record = std::make_shared<ProductionRecord>();
    refusal_ = RecordRefusal::None;
    if (!record->Open(outputs.RecordPath)) {
      refusal_ = record->Refusal();
      // errno is read right after the failed Open, before other calls can change it.
      error = refusal_ == RecordRefusal::None ? OpenErrorText(errno)
                                              : RecordRefusalText(refusal_, false);
      return OutputsFault::RecordCannotOpen;
    }
  }
  if (!outputs.LogFolder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(outputs.LogFolder, ec);
    if (ec) {
      path = outputs.LogFolder;
      error = ec.message();
      return OutputsFault::LogFolderCannotCreate;
    }
  }
  // No record while tasks run: those started from now write none, the
  // running ones finish with the one they hold, kept open for them.
  if (newRecord && (record || idle)) {
    // Either the new record or, with an empty path while idle, none.
    if (store_) store_->SetRecord(record);
    record_ = std::move(record);
  }
  outputs_ = outputs;
  RefreshOrigin();
  return OutputsFault::None;
}

std::string ProductionRun::LogPath(const std::string& fileName) const {
  // No folder means no kept logs: callers take the empty path as "keep none".
  if (outputs_.LogFolder.empty()) return {};
  return (std::filesystem::path(outputs_.LogFolder) / fileName).string();
}

void ProductionRun::Configure(ProgrammingTask& task, Profile* profile) {
  task.SetProfile(profile);
  if (store_) task.SetSerialSource(store_.get());
  // Decided by the path, not by record_: a record emptied while tasks ran stays open for them, but
  // tasks configured now get none.
  task.SetRecord(outputs_.RecordPath.empty() ? nullptr : record_.get());
  task.SetRecordOrigin(origin_);
  task.SetVerify(outputs_.Verify);
}

}  // namespace qzisp
