// line: the production line database shared by the programming stations.
#include <unistd.h>

#include <iostream>
#include <regex>

#include "cli/cli_common.h"
#include "cli/commands.h"
#include "core/common/format.h"
#include "core/common/paths.h"
#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "core/work/line_database.h"
#include "core/work/series_store.h"

namespace qzisp::cli {
namespace {

// What the database holds (station names, messages) is written out as it
// is to a file or a pipe; a terminal gets its control characters escaped,
// so that a stored text cannot drive it.
std::string ForTerminal(const std::string& text) {
  return ::isatty(STDOUT_FILENO) != 0 ? EscapeControls(text, true) : text;
}

constexpr const char* kUsage =
    "qzisp-cli line init URL --series NAME --model M [--sn HEX16] [--sn-step N] [--id HEX16] "
    "[--id-step N]\n"
    "       qzisp-cli line status [URL] [--series NAME]\n"
    "       qzisp-cli line report [URL] [--series NAME] [--since YYYY-MM-DD] [--station S] "
    "[--csv]\n"
    "       qzisp-cli line recover [URL] --station NAME [--series NAME]";

constexpr const char* kHelp = R"(
The line database keeps one series of serial numbers for every station of a
production line, each number's fate and the production record, on one
PostgreSQL server. URL is a libpq connection text such as
postgresql://qzisp:PASSWORD@line-server/qzisp; without it the profile's
[Line] Database is used, and --series defaults to its [Line] Series.

  init      create the tables (when missing) and a series: the first serial
            number and ID (hexadecimal, default 0) and their steps (default 1)
  status    each series: the next number, how many numbers are programmed,
            reserved, returned and unknown, passes and failures per station
            and day
  report    the production record, oldest first; --since a day, --station
            one station, --csv as CSV
  recover   a station that is down for good: its reservations become
            "unknown" and are never handed out again

Stations use the line with 'qzisp-cli program --line URL --series NAME
--station NAME' or the profile's [Line] section. Passwords never appear in
what this command prints.
)";

bool ParseStep(const std::string& text, std::int32_t& out) {
  long v = 0;
  if (!ParseWholeLong(text, v) || v < kMinStep || v > kMaxStep) return false;
  out = static_cast<std::int32_t>(v);
  return true;
}

}  // namespace

int Line(int argc, char** argv, int first) {
  Args args(argc, argv, first);
  if (args.Flag("help")) {
    std::cout << "usage: " << kUsage << '\n' << kHelp;
    return 0;
  }
  auto words = args.Positional();
  if (words.empty()) return Error(std::string("usage: ") + kUsage), kExitUsage;
  const std::string what = words[0];
  const LineConfig profileLine = LineConfig::FromProfile(Profile());
  const std::string url = words.size() > 1 ? words[1] : profileLine.Database;
  const std::string series = args.Option("series").value_or(profileLine.Series);
  std::string error;

  if (what == "init") {
    NewSeries fresh;
    fresh.Name = series;
    fresh.Model = args.Option("model").value_or("");
    for (const char* which : {"sn", "id"}) {
      if (auto text = args.Option(which)) {
        if (!ParseSerialHex(*text, which[0] == 's' ? fresh.Start.Sn : fresh.Start.Id))
          return Error(std::string("--") + which + " takes up to 16 hexadecimal digits"),
                 kExitUsage;
      }
      if (auto step = args.Option(std::string(which) + "-step")) {
        if (!ParseStep(*step, which[0] == 's' ? fresh.SnStep : fresh.IdStep))
          return Error(Format("--%s-step takes %d to %d", which, kMinStep, kMaxStep)), kExitUsage;
      }
    }
    if (RejectLeftovers(args, 2, kUsage)) return kExitUsage;
    if (fresh.Name.empty()) return Error("give the series a name: --series NAME"), kExitUsage;
    if (fresh.Model.empty())
      return Error("give the model the series is for: --model M"), kExitUsage;
    CQZISPDoc doc;
    if (!FileExists(doc.DescriptionPath(fresh.Model)))
      return Error("no model description for \"" + fresh.Model + "\" (see 'qzisp-cli models')"),
             kExitUsage;
    bool created = false;
    if (!LineInit(url, fresh, created, error)) return Error(error), kExitFailed;
    if (created)
      std::cout << "series " << fresh.Name << " created in " << RedactDatabaseUrl(url) << ": model "
                << fresh.Model << ", first SN " << SerialHex(fresh.Start.Sn) << " (step "
                << fresh.SnStep << "), first ID " << SerialHex(fresh.Start.Id) << " (step "
                << fresh.IdStep << ")\n";
    else
      std::cout << "series " << fresh.Name << " exists in " << RedactDatabaseUrl(url)
                << ": left as it is (see 'qzisp-cli line status')\n";
    return 0;
  }
  if (what == "status") {
    if (RejectLeftovers(args, words.size() > 1 ? 2 : 1, kUsage)) return kExitUsage;
    if (url.empty())
      return Error("no line database: give URL or set [Line] Database in the profile"), kExitUsage;
    std::string out;
    if (!LineStatus(url, series, out, error)) return Error(error), kExitFailed;
    std::cout << ForTerminal(out);
    return 0;
  }
  if (what == "report") {
    ReportFilter f;
    f.Series = series;
    f.Since = args.Option("since").value_or("");
    f.Station = args.Option("station").value_or("");
    f.Csv = args.Flag("csv");
    if (RejectLeftovers(args, words.size() > 1 ? 2 : 1, kUsage)) return kExitUsage;
    if (url.empty())
      return Error("no line database: give URL or set [Line] Database in the profile"), kExitUsage;
    if (!f.Since.empty() && !std::regex_match(f.Since, std::regex("\\d{4}-\\d{2}-\\d{2}")))
      return Error("--since takes a date such as 2026-12-01, not \"" + f.Since + "\""), kExitUsage;
    std::string out;
    if (!LineReport(url, f, out, error)) return Error(error), kExitFailed;
    std::cout << ForTerminal(out);
    return 0;
  }
  if (what == "recover") {
    const std::string station = args.Option("station").value_or("");
    if (RejectLeftovers(args, words.size() > 1 ? 2 : 1, kUsage)) return kExitUsage;
    if (url.empty())
      return Error("no line database: give URL or set [Line] Database in the profile"), kExitUsage;
    if (station.empty()) return Error("name the station that is down: --station NAME"), kExitUsage;
    if (series.empty()) return Error("give the series: --series NAME"), kExitUsage;
    std::vector<LostReservation> lost;
    if (!LineRecover(url, series, station, lost, error)) return Error(error), kExitFailed;
    for (const auto& l : lost)
      std::cout << "unknown: SN " << SerialHex(l.Values.Sn) << " ID " << SerialHex(l.Values.Id)
                << " (" << ForTerminal(l.Holder) << ")\n";
    std::cout << lost.size() << " reservations of station " << station << " marked unknown\n";
    return 0;
  }
  return Error("line what? init, status, report or recover, not \"" + what + "\""), kExitUsage;
}

namespace {

constexpr const char* kSeriesUsage =
    "qzisp-cli series status [--profile FILE]\n"
    "       qzisp-cli series report [--profile FILE] [--model M] [--since YYYY-MM-DD] [--csv]";

constexpr const char* kSeriesHelp = R"(
The series of one machine: the store beside the profile (FILE, else the
profile in force) that hands out serial numbers and IDs to every program
using that profile, and keeps each number's fate and the production record.

  status    each model's series: the next number and ID and their steps
            (0: a fixed value, no series), the numbers handed out so far, and
            how many are programmed, reserved, returned and unknown
  report    the production record, oldest first; --model one model's,
            --since a day, --csv as CSV

A line's series are shown by 'qzisp-cli line status|report'.
)";

}  // namespace

int Series(int argc, char** argv, int first) {
  Args args(argc, argv, first);
  if (args.Flag("help")) {
    std::cout << "usage: " << kSeriesUsage << '\n' << kSeriesHelp;
    return 0;
  }
  auto words = args.Positional();
  if (words.empty()) return Error(std::string("usage: ") + kSeriesUsage), kExitUsage;
  const std::string what = words[0];
  const std::string profile = args.Option("profile").value_or(Profile::DefaultPath());
  ReportFilter f;
  f.Series = args.Option("model").value_or("");
  f.Since = args.Option("since").value_or("");
  f.Csv = args.Flag("csv");
  if (RejectLeftovers(args, 1, kSeriesUsage)) return kExitUsage;
  if (what != "status" && what != "report")
    return Error("series what? status or report, not \"" + what + "\""), kExitUsage;
  if (!FileExists(profile)) return Error("no profile " + profile), kExitUsage;
  if (!f.Since.empty() && !std::regex_match(f.Since, std::regex("\\d{4}-\\d{2}-\\d{2}")))
    return Error("--since takes a date such as 2026-12-01, not \"" + f.Since + "\""), kExitUsage;
  std::string error;
  auto store = OpenProfileSeriesStore(profile, error);
  if (!store) return Error(error), kExitFailed;
  std::string out;
  if (what == "status") {
    std::vector<SeriesState> all;
    if (!store->StatusAll(all, error)) return Error(error), kExitFailed;
    std::cout << store->Where() << '\n';
    if (all.empty())
      std::cout << "no series yet: the first chip programmed with this profile starts one\n";
    for (const auto& s : all) std::cout << ForTerminal(SeriesStatusText(s));
    return 0;
  }
  if (!store->Report(f, out, error)) return Error(error), kExitFailed;
  std::cout << ForTerminal(out);
  return 0;
}

}  // namespace qzisp::cli
