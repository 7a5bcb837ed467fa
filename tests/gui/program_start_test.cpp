// How the desktop program starts and ends: the language of a first start,
// the command line read before any display is needed, and a simulated run
// that removes its throw-away profile whatever signal ends it.
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>

#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "gui_test_support.h"

namespace qzisp::gui::test {
namespace {

// Sets the locale variables for one test and puts the old ones back.
class LocaleVariables {
 public:
  LocaleVariables(const char* lcAll, const char* lcMessages, const char* lang) {
    const char* values[] = {lcAll, lcMessages, lang};
    for (int i = 0; i < 3; ++i) {
      if (const char* old = std::getenv(kNames[i])) saved_[i] = old;
      if (values[i])
        ::setenv(kNames[i], values[i], 1);
      else
        ::unsetenv(kNames[i]);
    }
  }
  ~LocaleVariables() {
    for (int i = 0; i < 3; ++i) {
      if (saved_[i])
        ::setenv(kNames[i], saved_[i]->c_str(), 1);
      else
        ::unsetenv(kNames[i]);
    }
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::optional<std::string> saved_[3];
};

using ProgramStartTest = GuiTest;

// A profile without a language of its own starts in the locale's language,
// and keeps following it (nothing is stored) until the operator picks one.
TEST_F(ProgramStartTest, FirstStartFollowsTheLocaleUntilALanguageIsChosen) {
  struct Case {
    const char* lcAll;
    const char* lang;
    const char* settings;
    std::uint16_t want;
  } cases[] = {
      {nullptr, "zh_CN.UTF-8", "", kLangChinese},
      {nullptr, "en_US.UTF-8", "", kLangEnglish},
      {nullptr, "C.UTF-8", "", kLangEnglish},
      {nullptr, nullptr, "", kLangEnglish},
      {"zh_TW.UTF-8", "en_US.UTF-8", "", kLangChinese},
      // A stored choice wins over the locale, both ways.
      {nullptr, "zh_CN.UTF-8", "LANGID=1033\n", kLangEnglish},
      {nullptr, "en_US.UTF-8", "LANGID=2052\n", kLangChinese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang ? c.lang : "-") + " " + c.settings);
    LocaleVariables locale(c.lcAll, nullptr, c.lang);
    CQZISPApp& app = Start(c.settings);
    EXPECT_EQ(app.LangId(), c.want);
    EXPECT_EQ(StringLanguage(), LanguageFromLangId(c.want));
    EXPECT_EQ(app.Doc().LangId, c.want);
    app_.reset();
    if (!*c.settings) {
      EXPECT_EQ(Profile(Path("profile.ini")).GetInt("Settings", "LANGID", 0), 0);
    }
  }
}

class ProgramProcessTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    tmp_ = Path("tmp");
    std::filesystem::create_directory(tmp_);
    WriteFile(Path("profile.ini"), kProfile);
  }

  QProcessEnvironment Environment(bool display) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", QString::fromStdString(tmp_));
    if (display) {
      env.insert("QT_QPA_PLATFORM", "offscreen");
    } else {
      for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) env.remove(v);
    }
    return env;
  }

  // Waits for the program's end; false (and the program killed) when it
  // does not come. A bound against a hang only.
  static bool Finish(QProcess& program) {
    if (program.waitForFinished(300000)) return true;
    program.kill();
    program.waitForFinished();
    return false;
  }

  int ThrowAwayProfiles() const {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(tmp_))
      n += e.path().filename().string().starts_with("qzisp-sim-");
    return n;
  }

  static constexpr const char* kProfile = "[Settings]\nMCU=QZ52R710T4\nLANGID=1033\n";
  std::string tmp_;
};

// Without a display: help, version and every usage error answer on the
// terminal (usage errors with status 2) instead of Qt's abort for the
// missing platform.
TEST_F(ProgramProcessTest, CommandLineIsReadWithoutADisplay) {
  struct Case {
    std::vector<QString> args;
    int status;
    const char* out;  // the start of what stdout (status 0) or stderr shows
  } cases[] = {
      {{"--version"}, 0, "qzisp (QZ-ISP) "},
      {{"--help"}, 0, "Usage: qzisp [OPTION]... [FILE]"},
      {{"--sim", "1", "--help"}, 0, "Usage: qzisp"},
      {{"--bogus"}, 2, "qzisp: unknown argument \"--bogus\"\nusage: qzisp "},
      {{"--sim", "0"}, 2, "qzisp: --sim takes a number of chips from 1 to 40\nusage: qzisp "},
      {{"--sim", "4x"}, 2, "qzisp: --sim takes"},
      {{"--sim"}, 2, "qzisp: unknown argument \"--sim\""},
      {{"--size", "100x900"}, 2, "qzisp: --size takes WIDTHxHEIGHT"},
      {{"--size", "1300"}, 2, "qzisp: --size takes WIDTHxHEIGHT"},
      {{"--download-all-after-ms", "-5"}, 2, "qzisp: --download-all-after-ms takes milliseconds"},
      {{"a.hex", "b.hex"}, 2, "qzisp: unknown argument \"b.hex\""},
      {{"-style"}, 2, "qzisp: -style needs a value"},
      {{"--form", "options"}, 2, "qzisp: --form takes code, code-options"},
      {{"--log", "40"}, 2, "qzisp: --log takes a task number"},
      {{"--screenshot-mid-batch", "0"}, 2, "qzisp: --screenshot-mid-batch takes a number"},
      {{"--sim-fault", "2:loud"}, 2, "qzisp: --sim-fault: "},
  };
  for (const auto& c : cases) {
    QStringList args(c.args.begin(), c.args.end());
    SCOPED_TRACE(args.join(' ').toStdString());
    QProcess program;
    program.setProcessEnvironment(Environment(false));
    program.start(QZISP_PROGRAM, args);
    ASSERT_TRUE(Finish(program));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), c.status) << err.toStdString();
    EXPECT_TRUE((c.status == 0 ? out : err).startsWith(QString::fromUtf8(c.out)))
        << out.toStdString() << err.toStdString();
  }
}

// `qzisp --sim 2` runs until a signal ends it; each one ends the event loop,
// the run takes everything down and removes its throw-away profile, and the
// status says which signal it was.
TEST_F(ProgramProcessTest, SimulatedRunRemovesItsProfileOnEverySignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT, SIGPIPE}) {
    SCOPED_TRACE(sig);
    QProcess program;
    program.setProcessEnvironment(Environment(true));
    program.start(QZISP_PROGRAM, {"--sim", "2"});
    ASSERT_TRUE(program.waitForStarted());
    // The profile is made after the signals are caught; a bound against a
    // program that never makes it.
    for (int i = 0; i < 3000 && ThrowAwayProfiles() == 0 && program.state() == QProcess::Running;
         ++i)
      QThread::msleep(50);
    ASSERT_EQ(ThrowAwayProfiles(), 1) << program.readAllStandardError().toStdString();
    ::kill(static_cast<pid_t>(program.processId()), sig);
    ASSERT_TRUE(Finish(program));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit)
        << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 128 + sig);
    EXPECT_EQ(ThrowAwayProfiles(), 0);
  }
  EXPECT_EQ(Profile(Path("profile.ini")).GetInt("Settings", "LANGID", 0), 1033);
}

}  // namespace
}  // namespace qzisp::gui::test
