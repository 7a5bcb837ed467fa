#include "core/work/production_run.h"

#include <cstring>

#include "core/image/option_layout.h"
#include "core/image/qzisp_doc.h"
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
  outcome = StartOutcome{};
  if (!snSet && !idSet && !snStepSet && !idStepSet) return true;
  // A line's series is changed by `qzisp-cli line` alone; the document just
  // follows it.
  if (store.IsLine()) snSet = idSet = snStepSet = idStepSet = false;
  // Steps first: where a start may be taken depends on the direction.
  if ((snStepSet || idStepSet) &&
      !store.SetSteps(model, snStepSet ? &snStep : nullptr, idStepSet ? &idStep : nullptr, error))
    return false;
  if ((snSet || idSet) && !store.SetStart(model, snSet ? start + option::kSerialNumber : nullptr,
                                          idSet ? start + option::kId : nullptr, outcome, error))
    return false;
  return FollowSeries(doc, store, error);
}

bool FollowSeries(CQZISPDoc& doc, SerialSource& store, std::string& error) {
  std::string model;
  doc.Read([&](const DocumentData& d) { model = d.ModelName; });
  SeriesState s;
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
  return store_ != nullptr;
}

}  // namespace qzisp
