// The line view without HTTP: what a request may ask, and the shift's
// figures from record rows placed around its edges in a machine's store.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/common/time_format.h"
#include "core/work/line_view.h"
#include "core/work/series_store.h"
#include "temp_dir.h"

namespace qzisp {
namespace {

// ParseSerialSearch takes optional surrounding spaces, an optional 0x or 0X, then 1 to 16 ASCII
// hex digits, and gives them upper-cased and left-padded with zeros to 16 characters: " 0x502 "
// becomes "0000000000000502". A quote, an inner space, a sign, a 17th digit or full-width digits
// refuse the whole text.
TEST(LineViewQuery, SerialSearchTakesWhatAnOperatorTypesAndNothingElse) {
  const struct {
    const char* text;
    const char* hex;  // nullptr: refused
  } cases[] = {
      {"502", "0000000000000502"},
      {" 0x502 ", "0000000000000502"},
      {"0XabCDef", "0000000000ABCDEF"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF"},
      {"0", "0000000000000000"},
      {"", nullptr},
      {"0x", nullptr},
      {"12345678901234567", nullptr},
      {"502'", nullptr},
      {"' OR '1'='1", nullptr},
      {"50 2", nullptr},
      {"-502", nullptr},
      {"５０２", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The sentinel shows that a refused text leaves the output as it was; only an accepted one
    // writes it.
    std::string hex = "untouched";
    EXPECT_EQ(ParseSerialSearch(c.text, hex), c.hex != nullptr);
    EXPECT_EQ(hex, c.hex ? c.hex : "untouched");
  }
}

// Each pair must be key=value with a non-empty key. A value may be empty, a bare key or an extra
// '=' is refused, and a leading, trailing or doubled '&' is refused. A '%' needs two hex digits
// after it, and spaces, DEL and non-ASCII bytes are refused. The empty query passes.
TEST(LineViewQuery, AQueryStringIsTakenOnlyInTheFormItIsReadIn) {
  for (const char* good : {"", "hours=12", "sn=0x502&series=web", "sn=", "sn=50%2A2&x=%41"})
    EXPECT_TRUE(WellFormedQuery(good)) << good;
  for (const char* bad : {"station=B' OR 1=1", "=1", "hours", "a=1&", "&a=1", "a=1&&b=2", "sn=50%2",
                          "sn=%G0", "sn=%", "a==1", " =1", "sn=5 2", "sn=\x7f", "sn=\xe4\xb8\xad"})
    EXPECT_FALSE(WellFormedQuery(bad)) << bad;
}

// Each known key may appear at most once, and the exact error text names the rule that failed.
// Hours runs from 1 to 168 without leading zeros, and is refused when empty. Series, station and
// since may be empty. Names take up to 64 of letters, digits and -_.:. A long token and any
// unknown key are refused.
TEST(LineViewQuery, EachKeyOnceInItsFormOrTheRequestIsRefused) {
  using P = std::multimap<std::string, std::string>;
  const struct {
    P params;
    const char* error;  // nullptr: taken
  } cases[] = {
      {{}, nullptr},
      {{{"hours", "1"}, {"series", "web-1.a_b:c"}, {"sn", "0x502"}, {"lang", "zh"}}, nullptr},
      {{{"since", "2026-12-01"}, {"station", "B"}, {"token", "x"}}, nullptr},
      {{{"series", ""}, {"station", ""}, {"since", ""}}, nullptr},
      {{{"hours", "168"}}, nullptr},
      {{{"hours", "169"}}, "hours takes 1 to 168"},
      {{{"hours", "0"}}, "hours takes 1 to 168"},
      {{{"hours", "-1"}}, "hours takes 1 to 168"},
      {{{"hours", "0012"}}, "hours takes 1 to 168"},
      {{{"hours", ""}}, "hours takes 1 to 168"},
      {{{"hours", "1"}, {"hours", "1"}}, "hours given twice"},
      {{{"series", "web'"}}, "series takes a name of letters, digits and -_.: (up to 64)"},
      {{{"series", std::string(65, 'a')}},
       "series takes a name of letters, digits and -_.: (up to 64)"},
      {{{"station", "a b"}}, "station takes a name of letters, digits and -_.: (up to 64)"},
      {{{"sn", "502\""}}, "sn takes 1 to 16 hexadecimal digits"},
      {{{"since", "2026-02-30x"}}, "since takes a date such as 2026-12-01"},
      {{{"since", "26-12-01"}}, "since takes a date such as 2026-12-01"},
      {{{"lang", "de"}}, "lang takes en or zh"},
      {{{"token", std::string(300, 't')}}, "token too long"},
      {{{"<script>", "1"}}, "unknown parameter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.empty() ? "none" : c.params.begin()->first);
    LineViewQuery q;
    std::string error;
    // The error text is checked only for refused cases; an accepted one need not leave it empty.
    EXPECT_EQ(ParseLineViewParams(c.params, q, error), c.error == nullptr) << error;
    if (c.error) {
      EXPECT_EQ(error, c.error);
    }
  }
  LineViewQuery q;
  std::string error;
  // An accepted serial is stored in the same padded upper-case form that ParseSerialSearch gives.
  ASSERT_TRUE(ParseLineViewParams({{"hours", "4"}, {"sn", "1f"}}, q, error)) << error;
  EXPECT_EQ(q.Hours, 4);
  EXPECT_EQ(q.Serial, "000000000000001F");
}

// Chinese wins only when a zh or zh-* tag, in any case, has a valid weight above zero that beats
// any English tag. "zh-CN,zh;q=0.9,en;q=0.8" gives zh because zh-CN weighs 1. Other languages are
// ignored, and a weight of 0, a weight that is not a number, or a weight above 1 leaves English.
// Prefixes such as zhx do not count.
TEST(LineViewQuery, TheBrowsersLanguageChoosesChineseOrEnglish) {
  const struct {
    const char* header;
    const char* lang;
  } cases[] = {
      {"", "en"},
      {"zh-CN,zh;q=0.9,en;q=0.8", "zh"},
      {"en-US,en;q=0.9,zh-CN;q=0.8", "en"},
      {"de-DE,zh;q=0.5", "zh"},
      {"fr", "en"},
      {"en;q=0.2, zh-TW;q=0.7", "zh"},
      {"zh;q=0, en;q=0", "en"},
      {"zhx, en", "en"},
      {"ZH-HK", "zh"},
      {"zh;q=abc", "en"},
      {"zh;q=2", "en"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseLanguage(c.header), c.lang) << c.header;
}

// Only the whole secret, in its exact case, matches; a prefix, an extension, one changed letter or
// the secret written twice is refused.
TEST(LineViewQuery, ATokenMatchesOnlyWhole) {
  EXPECT_TRUE(SameSecret("s3cret-line-token", "s3cret-line-token"));
  for (const char* given : {"", "s3cret-line-toke", "s3cret-line-tokenX", "S3cret-line-token",
                            "s3cret-line-tokem", "s3cret-line-tokens3cret-line-token"})
    EXPECT_FALSE(SameSecret(given, "s3cret-line-token")) << given;
  // An empty expected secret refuses even an empty given one, so an unset token is never satisfied
  // by leaving the token out.
  EXPECT_FALSE(SameSecret("", ""));  // no secret: nothing matches it
}

// The shift's figures from rows placed around its edges: a row before the
// shift counts nowhere, a stopped cycle not in the yield, a station with
// a reservation runs, one whose last cycle is older than a few minutes is
// quiet.
TEST(LineViewSummary, TheShiftCountsItsOwnRowsAndTellsRunningFromQuietStations) {
  test::TempDir dir("qzisp-line-view");
  const std::string profile = dir.Path("p.ini");
  std::ofstream(profile) << "[QZ52R710T4]\nSnStep=1\n";
  std::string error;
  auto store = OpenProfileSeriesStore(profile, error);
  ASSERT_TRUE(store) << error;
  SeriesState state;
  // The rows below are inserted straight into the tables, so the series must exist first.
  ASSERT_TRUE(store->Status("QZ52R710T4", state, error)) << error;  // creates the series
  const std::string path = ProfileSeriesStorePath(profile);
  auto writer = OpenSqliteLink(path, error);
  ASSERT_TRUE(writer) << error;
  const std::time_t now = std::time(nullptr);
  // Times are local-time text counted back from now, so each row lands on its chosen side of the
  // shift and last-hour edges whenever the test runs.
  const auto ago = [&](int minutes) { return FormatLocalTime(now - minutes * 60); };
  const struct {
    const char* station;
    int minutesAgo;
    const char* result;
  } rows[] = {
      {"A", 1, "pass"},  {"A", 2, "pass"},         {"A", 3, "fail"}, {"A", 4, "stopped"},
      {"A", 70, "pass"}, {"A", 13 * 60, "fail"},  // before a 12-hour shift
      {"Q", 30, "pass"}, {"Q", 40, "interrupted"},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(
        writer->Exec("INSERT INTO qzisp_record (series, station, task, time, result, "
                     "serial_number) VALUES ('QZ52R710T4', $1, 0, $2, $3, '0')",
                     {r.station, ago(r.minutesAgo), r.result}, nullptr, error))
        << error;
  }
  // A reservation stamped now at station R, which has no record rows, still lists R and makes it
  // running.
  ASSERT_TRUE(
      writer->Exec("INSERT INTO qzisp_number (series, seq, sn, id, state, station, task, "
                   "pid, pid_start, reserved_at) VALUES ('QZ52R710T4', 1, 9, 9, "
                   "'reserved', 'R', 0, 1, 1, $1)",
                   {ago(0)}, nullptr, error))
      << error;

  auto link = OpenReadOnlySqliteLink(path, error);
  ASSERT_TRUE(link) << error;
  LineView view(std::move(link), "the series store");
  LineSummary s;
  // With an empty query the shift is 12 hours, so the fail 13 hours ago is outside it. Stations
  // come out here as A, Q, R.
  ASSERT_TRUE(view.Summary({}, s, error)) << error;
  ASSERT_EQ(s.Stations.size(), 3u);
  const auto& a = s.Stations[0];
  EXPECT_EQ(a.Station, "A");
  // A's shift holds passes at 1, 2 and 70 minutes, the fail at 3 and the stop at 4. Its yield is 3
  // / (3 + 1) = 75%, because a stopped cycle is left out of the yield.
  EXPECT_EQ(a.Shift.Passed, 3);
  EXPECT_EQ(a.Shift.Failed, 1);
  EXPECT_EQ(a.Shift.Stopped, 1);
  EXPECT_DOUBLE_EQ(a.Shift.Yield(), 75.0);
  // The rows at 1 to 4 minutes fall in the last hour; the one at 70 does not.
  EXPECT_EQ(a.LastHour, 4);
  EXPECT_TRUE(a.Running);
  EXPECT_EQ(a.Last, ago(1));
  const auto& q = s.Stations[1];
  EXPECT_EQ(q.Station, "Q");
  EXPECT_EQ(q.Shift.Passed, 1);
  EXPECT_EQ(q.Shift.Stopped, 1);
  // Q's newest row is 30 minutes old, which is too old for running. Its interrupted cycle counts
  // as stopped.
  EXPECT_FALSE(q.Running);
  const auto& r = s.Stations[2];
  EXPECT_EQ(r.Station, "R");
  EXPECT_EQ(r.Reserved, 1);
  EXPECT_TRUE(r.Running);
  // A negative yield marks a station with no pass or fail in the shift.
  EXPECT_LT(r.Shift.Yield(), 0) << "no chip judged: no yield";
  // The failure list is not limited to the shift. It holds the fail at 3 minutes, the stop at 4,
  // the interruption at 40 and the fail at 13 hours.
  ASSERT_EQ(s.Failures.size(), 4u);  // every row but the passes, the newest first
  EXPECT_EQ(s.Failures[0].Result, "fail");
  EXPECT_EQ(s.Failures[0].Time, ago(3));
  EXPECT_EQ(s.Failures[3].Time, ago(13 * 60));

  LineViewQuery shortShift;
  shortShift.Hours = 1;
  // Narrowing the shift to one hour leaves A with only its passes at 1 and 2 minutes.
  ASSERT_TRUE(view.Summary(shortShift, s, error)) << error;
  EXPECT_EQ(s.Stations[0].Shift.Passed, 2);  // the pass 70 minutes ago is out

  // The view only reads.
  auto reader = OpenReadOnlySqliteLink(path, error);
  ASSERT_TRUE(reader) << error;
  // The same database opened read-only refuses writes, which is the only kind of link the view is
  // given.
  EXPECT_FALSE(reader->Exec("DELETE FROM qzisp_record", {}, nullptr, error));
}

}  // namespace
}  // namespace qzisp
