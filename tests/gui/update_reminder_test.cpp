// The update reminder against a small HTTP server on 127.0.0.1 run by the
// test: when it checks, what it offers, what it remembers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "core/common/profile.h"
#include "core/common/time_format.h"
#include "gui/app/update_reminder.h"
#include "gui_test_support.h"

namespace qzisp::gui::test {
namespace {

// Answers every connection with one fixed response, or holds it open
// without answering (a server that hangs).
class LocalHttpServer {
 public:
  // Binds a listening socket on the loopback address with port 0, so the system picks an unused
  // port, then reads that port back with getsockname; the serving thread starts last because Serve
  // reads listen_ and hang_ as soon as it runs.
  explicit LocalHttpServer(std::string response, bool hang = false)
      : response_(std::move(response)), hang_(hang) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    EXPECT_EQ(::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listen_, 4), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
    // The port comes back in network byte order; Url builds on this host-order value.
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Setting stop_ ends WaitReadable within one 20 ms poll and ends the sleep loop of a hanging
  // connection, so join returns; the listening socket is closed only after the thread no longer
  // uses it.
  ~LocalHttpServer() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }

  // Builds a whole response whose Content-Length is the body's byte count, so Page("ok") declares
  // 2; Connection: close means each request gets its own connection.
  static std::string Page(const std::string& body, int status = 200) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: text/html\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  }

  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/version.html"; }
  // Counts every accepted connection once its request has been read or reading gave up, whether or
  // not it is answered.
  int Requests() const { return requests_; }

 private:
  // Polls in 20 ms slices so stop_ is checked between them; returns false only once stop_ is set,
  // which is how Serve and its reads end.
  bool WaitReadable(int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_)
      if (::poll(&p, 1, 20) > 0) return true;
    return false;
  }

  // Handles one connection at a time: reads headers, counts the request, then answers with the
  // fixed response or holds the connection until stop_, and closes it.
  void Serve() {
    while (WaitReadable(listen_)) {
      const int fd = ::accept(listen_, nullptr, nullptr);
      // A failed accept goes back to waiting instead of ending the server.
      if (fd < 0) continue;
      std::string request;
      char buf[1024];
      // Reading stops at the blank line ending the headers, at end of stream, on a read error or
      // on stop; a request body is never read.
      while (request.find("\r\n\r\n") == std::string::npos && WaitReadable(fd)) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      // Counted before answering, so a test waiting on Requests sees a hanging connection as
      // received.
      ++requests_;
      if (hang_) {
        while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      } else {
        (void)!::write(fd, response_.data(), response_.size());
      }
      ::close(fd);
    }
  }

  std::string response_;
  bool hang_;
  int listen_ = -1;
  int port_ = 0;
  // Both are atomic because the test thread reads requests_ and writes stop_ while the serving
  // thread uses them.
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Records every call instead of showing anything; AskYesNo hands out the queued answers front
// first and answers false once they run out, and it never answers with nullopt.
class RecordingUi : public UpdateReminderUi {
 public:
  std::optional<bool> AskYesNo(const std::string& text) override {
    questions.push_back(text);
    if (answers.empty()) return false;
    const bool a = answers.front();
    answers.erase(answers.begin());
    return a;
  }
  void Message(const std::string& text) override { messages.push_back(text); }
  void OpenUrl(const std::string& url) override { opened.push_back(url); }

  std::vector<bool> answers;
  std::vector<std::string> questions, messages, opened;
};

// Builds a local time at the given hour of the given day; tm_isdst of -1 lets mktime decide
// daylight saving, so LocalTime(2024, 3, 8) is local midnight of 8 March.
std::time_t LocalTime(int y, int m, int d, int h = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// The version is the run of digits and dots right after the first occurrence of the key, with a
// trailing dot dropped ("V3." gives "3"); it is empty when no digit follows or the key is absent.
TEST(UpdateReminder, VersionIsTheNumberAfterTheKey) {
  struct Case {
    const char* page;
    const char* version;
  } cases[] = {
      {"<b>ABC V2.0.9.0 (release)</b>", "2.0.9.0"},
      {"ABC V2.0.9.10", "2.0.9.10"},
      {"ABC V1.2.3.4 (release)", "1.2.3.4"},  // no zero at all
      {"ABC V0.1.1</b>", "0.1.1"},
      {"ABC V1.0", "1.0"},                         // fewer than ten characters left
      {"ABC V2.0.11.3 and ABC V9.0", "2.0.11.3"},  // first key wins
      {"ABC V3. released", "3"},
      {"ABC V.beta", ""},
      {"ABC 2.0.9.0", ""},  // key absent
  };
  for (const Case& c : cases) EXPECT_EQ(ExtractVersion(c.page, "ABC V"), c.version) << c.page;
}

// Versions compare field by field as numbers, a missing field counting as zero and leading zeros
// ignored; the 20-digit fields show that fields wider than 64 bits still order.
TEST(UpdateReminder, VersionsCompareAsNumbers) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {
      {"0", "0.1.1", -1},  // cutting after the last zero offered this as an update
      {"2.0.10", "2.0.9", 1}, {"1.0", "1.0.0.0", 0},
      {"1.02", "1.2", 0},     {"10.0", "9.99", 1},
      {"1.0.0.1", "1.0", 1},  {"99999999999999999999.1", "99999999999999999999.2", -1},
  };
  for (const Case& c : cases) {
    const int got = CompareVersions(c.a, c.b);
    // (got > 0) - (got < 0) turns any result into -1, 0 or 1, so only the sign is checked: a
    // result of 7 becomes 1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    // Each pair is also compared in reverse, which must give the opposite sign.
    const int back = CompareVersions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

// Days count whole: from 2024/3/1 to 23:00 on 3/7 is 6 days 23 hours, counted as 6, so a 7-day
// interval is not yet due; at midnight on 3/8 it is 7 and due.
TEST(UpdateReminder, DueAfterCheckDaysWholeDays) {
  const std::time_t sixDays23Hours = LocalTime(2024, 3, 7, 23);
  const std::time_t sevenDays = LocalTime(2024, 3, 8);
  EXPECT_EQ(ElapsedWholeDays("2024/3/1", sixDays23Hours), 6);
  EXPECT_FALSE(CheckIsDue("2024/3/1", 7, sixDays23Hours));
  EXPECT_TRUE(CheckIsDue("2024/3/1", 7, sevenDays));
  EXPECT_TRUE(CheckIsDue("2024/03/01", 1, sevenDays));
  // Zero days have passed, fewer than the interval of 1, so the check is not due.
  EXPECT_FALSE(CheckIsDue("2024/03/08", 1, sevenDays));  // checked today
  EXPECT_TRUE(CheckIsDue("2017/3/6", 1, sevenDays));     // the default: years back
  // Not a date: check rather than stay silent forever.
  for (const char* bad : {"", "yesterday", "2024/2/31", "2024/13/1", "2024/3/1x"}) {
    EXPECT_FALSE(ElapsedWholeDays(bad, sevenDays).has_value()) << bad;
    EXPECT_TRUE(CheckIsDue(bad, 7, sevenDays)) << bad;
  }
  // A last check ahead of the clock: negative days, fewer than any interval.
  EXPECT_EQ(ElapsedWholeDays("2024/3/10", sevenDays), -2);
  // A year far ahead gives a large negative count, below the interval.
  EXPECT_FALSE(CheckIsDue("2031/1/1", 7, sevenDays));
  EXPECT_FALSE(CheckIsDue("2024/3/10", 1, sevenDays));
}

// Writes set.dll and profile.ini under the fixture's directory and runs the check synchronously
// with the real HTTP fetch.
class ReminderTest : public GuiTest {
 protected:
  void WriteSetDll(const std::string& url, int checkVersion = 1) {
    WriteFile(Path("Dll/set.dll"), "[Settings]\nCheckVersion=" + std::to_string(checkVersion) +
                                       "\nWndTxt=ABC\nVersion=1.0.0.0\nCK_URL=" + url +
                                       "\nDL_URL=http://127.0.0.1:9/download\n");
  }
  void WriteProfile(const std::string& settings) {
    WriteFile(Path("profile.ini"), "[Settings]\n" + settings);
  }
  void Run(RecordingUi& ui) {
    Profile profile;
    RunUpdateCheck(dir_, profile, ui, std::time(nullptr),
                   [](const std::string& url, const std::string& key) {
                     return FetchOfficialVersion(url, key);
                   });
  }
  // Same year/month/day form as the LastTime value the tests compare against.
  static std::string Today() { return FormatLocalTime(std::time(nullptr), "%Y/%m/%d"); }
};

TEST_F(ReminderTest, OffersTheDownloadPageAndRemembersTheAnswer) {
  struct Case {
    const char* name;
    std::string page;
    std::vector<bool> answers;
    size_t questions;
    bool opensDownload;
    // -1 is the default handed to GetInt, so it stands for a key that was not written.
    std::int64_t checkDays;  // -1: not written
  } cases[] = {
      {"newer version, yes", "<p>ABC V2.0.9.0 (release)</p>", {true}, 1, true, -1},
      {"newer version, no, remind weekly", "ABC V2.0.9.0", {false, true}, 2, false, 7},
      {"newer version, no, remind daily", "ABC V2.0.9.0", {false, false}, 2, false, 1},
      {"same version", "ABC V1.0.0.0 (release)", {}, 0, false, -1},
      {"older version", "ABC V0.1.1", {}, 0, false, -1},
      {"same version written shorter", "ABC V1.0 (release)", {}, 0, false, -1},
      {"page without the key", "<html>maintenance</html>", {}, 0, false, -1},
  };
  // Each case gets its own server and fresh files, so the request count and the stored keys belong
  // to that case alone.
  for (const Case& c : cases) {
    LocalHttpServer server(LocalHttpServer::Page(c.page));
    WriteSetDll(server.Url());
    WriteProfile("");
    RecordingUi ui;
    ui.answers = c.answers;
    Run(ui);

    EXPECT_EQ(server.Requests(), 1) << c.name;
    EXPECT_EQ(ui.questions.size(), c.questions) << c.name;
    if (c.questions > 0) {
      EXPECT_EQ(ui.questions[0],
                "  当前版本:            1.0.0.0\n  官网版本:            2.0.9.0\n\n"
                "是否去官网下载最新版本软件？")
          << c.name;
    }
    if (c.questions > 1) {
      // Declining the download leads to this second question: yes stores a 7-day interval, no
      // stores 1.
      EXPECT_EQ(ui.questions[1], "默认设置为每天都提醒，是否设置成一周后再提醒？");
    }
    EXPECT_EQ(ui.opened, c.opensDownload ? std::vector<std::string>{"http://127.0.0.1:9/download"}
                                         : std::vector<std::string>{})
        << c.name;
    EXPECT_TRUE(ui.messages.empty()) << c.name;
    Profile profile;
    // The date of the check is stored in every case, whether or not an update was offered.
    EXPECT_EQ(profile.GetString("Settings", "LastTime", ""), Today()) << c.name;
    EXPECT_EQ(profile.GetInt("Settings", "CheckDays", -1), c.checkDays) << c.name;
  }
}

// Neither a switched-off check nor one done today with a daily interval contacts the server.
TEST_F(ReminderTest, FetchesNothingWhenSwitchedOffOrNotDue) {
  LocalHttpServer server(LocalHttpServer::Page("ABC V2.0.9.0"));
  struct Case {
    int checkVersion;
    std::string profile;
  } cases[] = {
      {0, ""},
      {1, "LastTime=" + Today() + "\nCheckDays=1\n"},
  };
  for (const Case& c : cases) {
    WriteSetDll(server.Url(), c.checkVersion);
    WriteProfile(c.profile);
    RecordingUi ui;
    Run(ui);
    EXPECT_TRUE(ui.questions.empty());
  }
  // Checked after the loop because both cases share one server.
  EXPECT_EQ(server.Requests(), 0);
  // Switched off: not even the date of a check is stored.
  WriteSetDll(server.Url(), 0);
  WriteProfile("");
  RecordingUi ui;
  Run(ui);
  // A fresh Profile reads back what the run stored.
  EXPECT_EQ(Profile().GetString("Settings", "LastTime", "none"), "none");
}

TEST_F(ReminderTest, NoSetDllMeansNoCheck) {
  std::filesystem::remove(Path("Dll/set.dll"));
  WriteProfile("");
  RecordingUi ui;
  Run(ui);
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_EQ(Profile().GetString("Settings", "LastTime", "none"), "none");
}

// Leaving the block destroys the server and closes its listening socket, so the port is free and
// the connection is refused.
TEST_F(ReminderTest, AnUnreachableServerIsReportedAndTheDateStillStored) {
  // A port that was just free on 127.0.0.1: the connection is refused.
  std::string url;
  {
    LocalHttpServer gone(LocalHttpServer::Page(""));
    url = gone.Url();
  }
  WriteSetDll(url);
  WriteProfile("");
  RecordingUi ui;
  Run(ui);
  // The failure is reported once, no question follows, and the date is still stored.
  EXPECT_EQ(ui.messages, std::vector<std::string>({"OpenURL失败"}));
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_EQ(Profile().GetString("Settings", "LastTime", ""), Today());
}

TEST_F(ReminderTest, ErrorStatusPagesAreReadLikeAnyOther) {
  LocalHttpServer server(LocalHttpServer::Page("not found", 404));
  // A 404 response is not a failure: its body is searched like any page, and without the key the
  // version is empty.
  const VersionFetch f = FetchOfficialVersion(server.Url(), "ABC V");
  EXPECT_FALSE(f.failed);
  EXPECT_EQ(f.version, "");
}

TEST_F(ReminderTest, OnlyHttpAddressesAreFetched) {
  WriteFile(Path("page.html"), "ABC V2.0.9.0");
  // A file address fails without its content being read, although the file holds a newer version.
  const VersionFetch f = FetchOfficialVersion("file://" + Path("page.html"), "ABC V");
  EXPECT_TRUE(f.failed);
  EXPECT_EQ(f.version, "");
}

TEST_F(ReminderTest, RunsOnItsOwnThreadAndCancelEndsAHangingFetch) {
  LocalHttpServer server("", /*hang=*/true);
  WriteSetDll(server.Url());
  WriteProfile("");
  RecordingUi ui;
  Profile profile;
  UpdateReminder reminder(dir_, profile, ui);
  reminder.Start();
  while (server.Requests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(reminder.Finished());
  reminder.Cancel();
  // The server was declared first, so it is destroyed after the reminder and holds the connection
  // open until then.
  reminder.Join();  // returns although the server never answers
  EXPECT_TRUE(reminder.Finished());
  EXPECT_TRUE(ui.questions.empty());
  EXPECT_TRUE(ui.messages.empty());
}

}  // namespace
}  // namespace qzisp::gui::test
