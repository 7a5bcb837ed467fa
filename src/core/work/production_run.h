#pragma once
// What a production run shares among its tasks: the one series store it
// chose (the line database when [Line] or the run names one, else the
// profile's own store) and the rule by which the document's serial numbers
// and steps meet the series.
#include <memory>
#include <string>

#include "core/work/line_database.h"
#include "core/work/serial_source.h"

namespace qzisp {

class CQZISPDoc;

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

class ProductionRun {
 public:
  // Chooses the store once. false with a message.
  [[nodiscard]] bool Open(const std::string& profilePath, const LineConfig& line,
                          std::string& error);
  SerialSource& Store() { return *store_; }
  bool IsLine() const { return line_.InUse(); }
  const LineConfig& Line() const { return line_; }

 private:
  LineConfig line_;
  std::unique_ptr<SerialSource> store_;
};

}  // namespace qzisp
