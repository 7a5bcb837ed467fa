// The line's web page (qzisp-cli serve) against a real PostgreSQL server and
// a machine's SQLite store: two stations program simulated chips, one chip
// failing; the JSON and the page that headless Chromium draws show what the
// database holds; bad requests and strangers get nothing and change nothing.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "core/work/line_database.h"
#include "pg_server.h"
#include "sim_process.h"
#include "temp_dir.h"

namespace qzisp {
namespace {

constexpr const char* kModel = "QZ52R710T4";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// qzisp-cli as a child process: output to files, QZISP_PROFILE set.
class Cli {
 public:
  Cli(const test::TempDir& dir, const std::string& name, const std::string& args,
      const std::string& profile)
      : out_(dir.Path(name + ".out")), err_(dir.Path(name + ".err")) {
    const std::string cmd = "exec " + std::string(QZISP_BIN_DIR) + "/qzisp-cli " + args + " >" +
                            out_ + " 2>" + err_ + " </dev/null";
    // An earlier run's output must not be taken for this one's.
    std::filesystem::remove(out_);
    std::filesystem::remove(err_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setenv("QZISP_PROFILE", profile.c_str(), 1);
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Cli() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A server's port from its "serving http://A:P/" line; 0 when it ended
  // without one.
  int ServingPort() {
    static const std::regex serving("serving http://[^ ]*:(\\d+)/");
    for (int i = 0; i < 1200; ++i) {
      std::smatch m;
      const std::string out = Out();
      if (std::regex_search(out, m, serving)) return std::stoi(m[1]);
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return pid_ = -1, 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
  }
  int Stop() {
    ::kill(pid_, SIGTERM);
    return Wait();
  }
  std::string Out() const { return ReadFile(out_); }
  std::string Err() const { return ReadFile(err_); }

 private:
  pid_t pid_ = -1;
  std::string out_, err_;
};

// The value of one field of a flat JSON object text.
std::string Field(const std::string& object, const std::string& key) {
  std::smatch m;
  const std::regex re("\"" + key + "\":(\"[^\"]*\"|[^,}\\]]*)");
  if (!std::regex_search(object, m, re)) return "<missing " + key + ">";
  std::string v = m[1];
  if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

// The object of an array entry whose key field has the value.
std::string Entry(const std::string& json, const std::string& key, const std::string& value) {
  const auto at = json.find("{\"" + key + "\":\"" + value + "\"");
  if (at == std::string::npos) return {};
  return json.substr(at, json.find('}', at) - at + 1);
}

// Headless Chromium: the page's DOM once it has loaded its data, or a
// picture of it. Empty when Chromium is missing.
std::string Chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (::access(p, X_OK) == 0) return p;
  return {};
}
std::string ChromiumRun(const test::TempDir& dir, const std::string& args) {
  const std::string out = dir.Path("chromium.out");
  // Its own profile folder; no sandbox as root (it refuses to start
  // otherwise). The virtual time budget lets the page's fetches finish
  // before the DOM is taken.
  const std::string cmd = Chromium() + " --headless --no-sandbox --disable-gpu --no-first-run " +
                          "--user-data-dir=" + dir.Path("chromium-profile") +
                          " --virtual-time-budget=10000 " + args + " >" + out + " 2>" + out +
                          ".err";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd << "\n" << ReadFile(out + ".err");
  return ReadFile(out);
}

// The data-f cells of the table row <tr data-KEY="VALUE"> of a dumped DOM.
std::map<std::string, std::string> DomRow(const std::string& dom, const std::string& key,
                                          const std::string& value) {
  std::map<std::string, std::string> cells;
  const auto at = dom.find("<tr data-" + key + "=\"" + value + "\">");
  if (at == std::string::npos) return cells;
  const std::string row = dom.substr(at, dom.find("</tr>", at) - at);
  static const std::regex cell("data-f=\"(\\w+)\">([^<]*)</td>");
  for (auto it = std::sregex_iterator(row.begin(), row.end(), cell); it != std::sregex_iterator();
       ++it)
    cells[(*it)[1]] = (*it)[2];
  return cells;
}

class LinePageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test::SuiteServer::Start();
    if (test::SuiteServer::Get()) ProgramTwoStations();
  }
  static void TearDownTestSuite() {
    dir_.reset();
    test::SuiteServer::Stop();
  }
  void SetUp() override {
    if (!test::SuiteServer::Get()) GTEST_SKIP() << test::SuiteServer::Reason();
    ASSERT_TRUE(programmed_) << "the stations did not program their chips";
  }

  static std::string Url() { return test::SuiteServer::Get()->SocketUrl(); }
  static std::string Firmware() { return std::string(QZISP_RESOURCES) + "/samples/demo-fw.hex"; }

  // Station A programs 3 chips; station B 2, one of which fails its option
  // write after the first piece (its number is then unknown).
  static void ProgramTwoStations() {
    dir_ = std::make_unique<test::TempDir>("qzisp-line-page");
    NewSeries series;
    series.Name = "web";
    series.Model = kModel;
    SetSerialValue(series.Start.Sn, 0x502);
    bool created = false;
    std::string error;
    if (!LineInit(Url(), series, created, error)) return;
    const std::string line = " --lang en --option --line '" + Url() + "' --series web";
    Cli a(*dir_, "a", "program " + Firmware() + " --sim 3 --station A" + line, dir_->Path("a.ini"));
    EXPECT_EQ(a.Wait(), 0) << a.Err();
    const std::string pb = dir_->Path("b.ini");
    std::ofstream(pb) << "[" << kModel << "]\nISP_VER=2\n";
    test::SimProcess good({"--profile", pb, "--count", "1"});
    const std::string goodPort = good.Port();
    test::SimProcess bad({"--profile", pb, "--count", "1", "--fault", "option-nack=1"});
    const std::string badPort = bad.Port();
    Cli b(*dir_, "b",
          "program " + Firmware() + " --port " + goodPort + " --port " + badPort + " --station B" +
              line,
          pb);
    EXPECT_EQ(b.Wait(), 1) << b.Out() << b.Err();
    programmed_ = !goodPort.empty() && !badPort.empty();
  }

  // One number from the database.
  static std::string Sql(const std::string& sql) {
    std::string error;
    auto c = PgConnection::Open(Url(), error);
    EXPECT_TRUE(c) << error;
    if (!c) return {};
    auto r = c->Exec(sql);
    EXPECT_TRUE(r.Ok()) << r.Error();
    return r.Ok() && r.Rows() > 0 ? r.Get(0, 0) : std::string();
  }
  // Every row of the tables, to see that nothing changed.
  static std::string Fingerprint() {
    return Sql(
        "SELECT (SELECT string_agg(concat_ws('|', series, seq, sn, state, station, port), ',' "
        "ORDER BY series, seq) FROM qzisp_number) || '#' || (SELECT string_agg(concat_ws('|', "
        "series, seq, station, time, result, message), ',' ORDER BY time, station, task) FROM "
        "qzisp_record) || '#' || (SELECT string_agg(concat_ws('|', name, sn_next, id_next, "
        "next_seq), ',') FROM qzisp_series)");
  }

  static inline std::unique_ptr<test::TempDir> dir_;
  static inline bool programmed_ = false;
};

TEST_F(LinePageTest, TheJsonShowsWhatTheDatabaseHoldsFieldByField) {
  Cli serve(*dir_, "serve", "serve --line '" + Url() + "' --listen 127.0.0.1:0",
            dir_->Path("none.ini"));
  const int port = serve.ServingPort();
  ASSERT_GT(port, 0) << serve.Err();
  httplib::Client http("127.0.0.1", port);
  auto res = http.Get("/api/summary?hours=24");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string json = res->body;
  EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(res->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"),
            std::string::npos);
  EXPECT_EQ(json.find(test::PgServer::kPassword), std::string::npos) << json;
  EXPECT_NE(Field(json, "source").find("qzisp:***@"), std::string::npos) << json;

  // Each station's figures against the record's rows.
  for (const char* station : {"A", "B"}) {
    SCOPED_TRACE(station);
    const std::string s = Entry(json, "station", station);
    ASSERT_FALSE(s.empty()) << json;
    const std::string where =
        std::string(" FROM qzisp_record WHERE series = 'web' AND station = '") + station + "'";
    const std::string passed = Sql("SELECT count(*)" + where + " AND result = 'pass'");
    const std::string failed = Sql("SELECT count(*)" + where + " AND result = 'fail'");
    EXPECT_EQ(Field(s, "passed"), passed);
    EXPECT_EQ(Field(s, "failed"), failed);
    EXPECT_EQ(Field(s, "stopped"), "0");
    EXPECT_EQ(Field(s, "per_hour"), Sql("SELECT count(*)" + where));
    EXPECT_EQ(Field(s, "running"), "true");
    EXPECT_EQ(Field(s, "reserved"), "0");
    EXPECT_EQ(Field(s, "last"), Sql("SELECT substr(CAST(max(time) AS text), 1, 19)" + where));
  }
  EXPECT_EQ(Field(Entry(json, "station", "A"), "passed"), "3");
  EXPECT_EQ(Field(Entry(json, "station", "A"), "yield"), "100.0");
  EXPECT_EQ(Field(Entry(json, "station", "B"), "passed"), "1");
  EXPECT_EQ(Field(Entry(json, "station", "B"), "failed"), "1");
  EXPECT_EQ(Field(Entry(json, "station", "B"), "yield"), "50.0");

  // The series against its numbers.
  const std::string s = Entry(json, "name", "web");
  ASSERT_FALSE(s.empty()) << json;
  EXPECT_EQ(Field(s, "model"), kModel);
  const std::string count = "SELECT count(*) FROM qzisp_number WHERE series = 'web' AND state = ";
  EXPECT_EQ(Field(s, "programmed"), Sql(count + "'programmed'"));
  EXPECT_EQ(Field(s, "unknown"), Sql(count + "'unknown'"));
  EXPECT_EQ(Field(s, "returned"), Sql(count + "'returned'"));
  EXPECT_EQ(Field(s, "programmed"), "4");
  EXPECT_EQ(Field(s, "unknown"), "1");
  EXPECT_EQ(Field(s, "next_sn"), "0000000000000507");
  EXPECT_EQ(Field(s, "sn_step"), "1");
  EXPECT_EQ(Field(s, "sn_low"), "0000000000000502");
  EXPECT_EQ(Field(s, "sn_high"), "0000000000000506");

  // The failure: station, port, result, number and message as recorded.
  const auto failuresAt = json.find("\"failures\":[{");
  ASSERT_NE(failuresAt, std::string::npos) << json;
  const std::string f = json.substr(failuresAt + 12, json.find('}', failuresAt) - failuresAt - 11);
  const std::string failRow = " FROM qzisp_record WHERE series = 'web' AND result = 'fail'";
  EXPECT_EQ(Field(f, "station"), "B");
  EXPECT_EQ(Field(f, "port"), Sql("SELECT port" + failRow));
  EXPECT_EQ(Field(f, "result"), "fail");
  EXPECT_EQ(Field(f, "serial_number"), Sql("SELECT serial_number" + failRow));
  EXPECT_FALSE(Field(f, "message").empty());
  EXPECT_EQ(Field(f, "message"), Sql("SELECT message" + failRow));

  // One chip's history by its serial number, typed as an operator would.
  res = http.Get("/api/serial?sn=0x502");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Field(res->body, "serial_number"), "0000000000000502");
  EXPECT_EQ(Field(res->body, "state"), "programmed");
  const std::string row = res->body.substr(res->body.find("\"rows\":[") + 8);
  EXPECT_EQ(Field(row, "station"), "A");
  EXPECT_EQ(Field(row, "result"), "pass");
  EXPECT_EQ(Field(row, "code_crc16"), "0x2E17");

  // The CSV is what `line report --csv` writes.
  res = http.Get("/report.csv?series=web");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  Cli report(*dir_, "report", "line report '" + Url() + "' --series web --csv",
             dir_->Path("none.ini"));
  ASSERT_EQ(report.Wait(), 0) << report.Err();
  EXPECT_EQ(res->body, report.Out());
  EXPECT_EQ(std::count(res->body.begin(), res->body.end(), '\n'), 6) << res->body;

  EXPECT_EQ(serve.Stop(), 0) << serve.Err();
}

TEST_F(LinePageTest, ThePageInChromiumShowsTheDatabasesFiguresInEitherLanguage) {
  if (Chromium().empty()) GTEST_SKIP() << "no chromium (scripts/setup installs it)";
  Cli serve(*dir_, "serve", "serve --line '" + Url() + "' --listen 127.0.0.1:0",
            dir_->Path("none.ini"));
  const int port = serve.ServingPort();
  ASSERT_GT(port, 0) << serve.Err();
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/";
  const std::string dom = ChromiumRun(*dir_, "--dump-dom '" + page + "?lang=en'");
  ASSERT_NE(dom.find("data-loaded=\"1\""), std::string::npos) << dom;
  EXPECT_NE(dom.find("<h1 data-t=\"title\">Production line</h1>"), std::string::npos);
  for (const char* station : {"A", "B"}) {
    SCOPED_TRACE(station);
    const auto cells = DomRow(dom, "station", station);
    const std::string where =
        std::string(" FROM qzisp_record WHERE series = 'web' AND station = '") + station + "'";
    EXPECT_EQ(cells.at("passed"), Sql("SELECT count(*)" + where + " AND result = 'pass'"));
    EXPECT_EQ(cells.at("failed"), Sql("SELECT count(*)" + where + " AND result = 'fail'"));
    EXPECT_EQ(cells.at("state"), "running");
  }
  EXPECT_EQ(DomRow(dom, "station", "B").at("yield"), "50.0 %");
  const auto series = DomRow(dom, "series", "web");
  EXPECT_EQ(series.at("programmed"),
            Sql("SELECT count(*) FROM qzisp_number WHERE series = 'web' AND state = "
                "'programmed'"));
  EXPECT_EQ(series.at("unknown"), "1");
  EXPECT_EQ(series.at("next_sn"), "0000000000000507");
  EXPECT_EQ(series.at("range"), "0000000000000502 – 0000000000000506");
  EXPECT_EQ(dom.find(test::PgServer::kPassword), std::string::npos);

  // The browser's language chooses Chinese.
  const std::string zh = ChromiumRun(*dir_, "--lang=zh-CN --accept-lang=zh-CN --dump-dom " + page);
  EXPECT_NE(zh.find("<h1 data-t=\"title\">生产线</h1>"), std::string::npos) << zh;
  EXPECT_NE(zh.find("data-f=\"state\">运行中</td>"), std::string::npos);

  // The picture in the README; QZISP_LINE_PAGE_PNG names where it goes.
  const std::string png = dir_->Path("line-page.png");
  ChromiumRun(*dir_, "--hide-scrollbars --window-size=1100,900 --screenshot=" + png + " '" + page +
                         "?lang=en'");
  ASSERT_EQ(ReadFile(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
  if (const char* keep = std::getenv("QZISP_LINE_PAGE_PNG"))
    std::filesystem::copy_file(png, keep, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(serve.Stop(), 0) << serve.Err();
}

TEST_F(LinePageTest, BadRequestsGet400AndChangeNothing) {
  Cli serve(*dir_, "serve", "serve --line '" + Url() + "' --listen 127.0.0.1:0",
            dir_->Path("none.ini"));
  const int port = serve.ServingPort();
  ASSERT_GT(port, 0) << serve.Err();
  const std::string before = Fingerprint();
  ASSERT_FALSE(before.empty());
  httplib::Client http("127.0.0.1", port);
  const std::string huge = "/api/summary?series=" + std::string(4000, 'a');
  const struct {
    std::string target;
    int status;
  } cases[] = {
      {"/api/serial?sn=502%27", 400},
      {"/api/serial?sn=%27%20OR%20%271%27%3D%271", 400},
      {"/api/serial?sn=502%22%3B%20DROP%20TABLE%20qzisp_record%3B--", 400},
      {"/api/serial?sn=0x", 400},
      {"/api/serial?sn=12345678901234567", 400},
      {"/api/serial?sn=50%002", 400},
      {"/api/serial", 400},
      {"/api/summary?series=web%27--", 400},
      {"/api/summary?hours=0", 400},
      {"/api/summary?hours=1e3", 400},
      {"/api/summary?hours=1&hours=2", 400},
      {"/api/summary?drop=1", 400},
      {"/report.csv?since=2026-13-45", 400},
      {"/report.csv?station=B%27%20OR%201=1", 400},
      {"/report.csv?station=B&=1", 400},
      {"/api/serial?sn=50%2", 400},
      {huge, 400},
      // Longer than the HTTP library reads at all.
      {"/api/summary?series=" + std::string(9000, 'a'), 414},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.substr(0, 80));
    auto res = http.Get(c.target);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << res->body;
    EXPECT_EQ(res->get_header_value("Cache-Control"), "no-store");
  }
  auto post = http.Post("/api/summary", "x", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  // Another name for this machine is someone else's page asking.
  auto rebound = http.Get("/api/summary", {{"Host", "line.example:" + std::to_string(port)}});
  ASSERT_TRUE(rebound);
  EXPECT_EQ(rebound->status, 403);
  EXPECT_EQ(Fingerprint(), before);
  auto fine = http.Get("/api/summary");
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->status, 200) << "the server answers on after bad requests";
  EXPECT_EQ(serve.Stop(), 0) << serve.Err();
}

// The database restarts under the page: the server connects again and
// answers with the same figures; a request that meets the lost connection
// gets at most a 503 with the reason (no password), never figures of
// nothing.
TEST_F(LinePageTest, ThePageAnswersAgainAfterTheDatabaseRestarts) {
  Cli serve(*dir_, "serve", "serve --line '" + Url() + "' --listen 127.0.0.1:0",
            dir_->Path("none.ini"));
  const int port = serve.ServingPort();
  ASSERT_GT(port, 0) << serve.Err();
  httplib::Client http("127.0.0.1", port);
  auto res = http.Get("/api/summary");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string before = Field(Entry(res->body, "name", "web"), "programmed");
  ASSERT_TRUE(test::SuiteServer::Get()->Restart());
  res = http.Get("/api/summary");
  ASSERT_TRUE(res);
  if (res->status != 200) {
    EXPECT_EQ(res->status, 503) << res->body;
    EXPECT_NE(res->body.find("\"error\":\"the line database postgresql://qzisp:***@"),
              std::string::npos)
        << res->body;
    EXPECT_EQ(res->body.find(test::PgServer::kPassword), std::string::npos) << res->body;
    res = http.Get("/api/summary");
    ASSERT_TRUE(res);
  }
  EXPECT_EQ(res->status, 200) << res->body;
  EXPECT_EQ(Field(Entry(res->body, "name", "web"), "programmed"), before);
  EXPECT_EQ(serve.Stop(), 0) << serve.Err();
}

TEST_F(LinePageTest, AnotherAddressNeedsATokenAndEveryRequestMustCarryIt) {
  Cli refused(*dir_, "refused", "serve --line '" + Url() + "' --listen 127.0.0.2:0",
              dir_->Path("none.ini"));
  EXPECT_EQ(refused.Wait(), 2);
  EXPECT_NE(refused.Err().find("give --token-file"), std::string::npos) << refused.Err();

  const std::string secret = "s3cret-line-token-4Kq9";
  std::ofstream(dir_->Path("token")) << secret << "\n";
  Cli serve(*dir_, "serve",
            "serve --line '" + Url() + "' --listen 127.0.0.2:0 --token-file " + dir_->Path("token"),
            dir_->Path("none.ini"));
  const int port = serve.ServingPort();
  ASSERT_GT(port, 0) << serve.Err();
  httplib::Client http("127.0.0.2", port);
  const struct {
    httplib::Headers headers;
    std::string target;
    int status;
  } cases[] = {
      {{}, "/api/summary", 401},
      {{}, "/", 401},
      {{}, "/report.csv", 401},
      {{{"Authorization", "Bearer s3cret-line-token-4Kq8"}}, "/api/summary", 401},
      {{{"Authorization", "Bearer s3cret"}}, "/api/summary", 401},
      {{{"Cookie", "qzisp_token=wrong"}}, "/api/summary", 401},
      {{{"Authorization", "Bearer " + secret}}, "/api/summary", 200},
      {{{"Cookie", "other=1; qzisp_token=" + secret}}, "/api/summary", 200},
      {{}, "/api/summary?token=" + secret, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto res = http.Get(c.target, c.headers);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, c.status) << res->body;
    if (c.status == 401) {
      EXPECT_EQ(res->body.find("\"series\""), std::string::npos);
    }
  }
  // The page opened with its token keeps it in a cookie, not in the address.
  auto res = http.Get("/?token=" + secret);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  EXPECT_NE(res->get_header_value("Set-Cookie").find("HttpOnly; SameSite=Strict"),
            std::string::npos);
  EXPECT_EQ(serve.Stop(), 0) << serve.Err();
}

// One machine: the series store beside the profile, read through --profile.
TEST(LinePageSqlite, AMachinesSeriesStoreIsServedFromItsProfile) {
  test::TempDir dir("qzisp-line-page-sqlite");
  const std::string p = dir.Path("p.ini");
  std::ofstream(p) << "[" << kModel << "]\nSaveConfig=1\nISP_VER=2\nOPTION0_0X01=7\nSnStep=1\n";
  Cli none(dir, "none", "serve --profile " + p + " --listen 127.0.0.1:0", p);
  EXPECT_EQ(none.Wait(), 1);
  EXPECT_NE(none.Err().find("no series store for"), std::string::npos) << none.Err();

  Cli program(dir, "program",
              "program " + std::string(QZISP_RESOURCES) +
                  "/samples/demo-fw.hex --sim 2 --lang en --option --profile " + p,
              p);
  ASSERT_EQ(program.Wait(), 0) << program.Err();
  Cli serve(dir, "serve", "serve --profile " + p + " --listen 127.0.0.1:0", p);
  const int port = serve.ServingPort();
  ASSERT_GT(port, 0) << serve.Err();
  httplib::Client http("127.0.0.1", port);
  auto res = http.Get("/api/summary");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const std::string s = Entry(res->body, "name", kModel);
  EXPECT_EQ(Field(s, "programmed"), "2") << res->body;
  EXPECT_EQ(Field(s, "sn_low"), "0000000000000700");
  EXPECT_EQ(Field(s, "sn_high"), "0000000000000701");
  EXPECT_EQ(Field(s, "next_sn"), "0000000000000702");
  const std::string station = Entry(res->body, "station", HostName());
  EXPECT_EQ(Field(station, "passed"), "2") << res->body;
  EXPECT_EQ(Field(station, "yield"), "100.0");
  res = http.Get("/api/serial?sn=701");
  ASSERT_TRUE(res);
  EXPECT_EQ(Field(res->body, "result"), "pass") << res->body;
  res = http.Get("/api/serial?sn=701'");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  res = http.Get("/report.csv");
  ASSERT_TRUE(res);
  Cli report(dir, "report", "series report --profile " + p + " --csv", p);
  ASSERT_EQ(report.Wait(), 0) << report.Err();
  EXPECT_EQ(res->body, report.Out());
  EXPECT_EQ(serve.Stop(), 0) << serve.Err();
}

}  // namespace
}  // namespace qzisp
