// The desktop program itself, started the way its restart starts it in a
// simulated run: it takes over the throw-away profile directory it is
// handed and removes it at its end, and leaves alone one it must not take.
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gui_test_support.h"
#include "sim/sim_session.h"

namespace qzisp::gui::test {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class RestartedProgramTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    tmp_ = Path("tmp");
    std::filesystem::create_directory(tmp_);
    WriteFile(Path("profile.ini"), kReal);
  }

  // Runs `qzisp --sim 2 --startup-time` with the variable naming dir; the
  // exit code (-1 when it did not end), and what it printed on stderr.
  int Run(const std::string& dir, QString& errors) {
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("TMPDIR", QString::fromStdString(tmp_));
    env.insert(sim::kHandedOverProfileVariable, QString::fromStdString(dir));
    program.setProcessEnvironment(env);
    program.start(QZISP_PROGRAM, {"--sim", "2", "--startup-time"});
    // A bound against a hang only: the program ends as soon as it shows.
    if (!program.waitForFinished(300000)) {
      program.kill();
      program.waitForFinished();
      return -1;
    }
    errors = QString::fromLocal8Bit(program.readAllStandardError());
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    EXPECT_TRUE(out.startsWith("startup_ms ")) << out.toStdString() << errors.toStdString();
    return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
  }

  static void MakeProfileDir(const std::string& dir) {
    std::filesystem::create_directories(dir);
    ::chmod(dir.c_str(), 0700);
    WriteFile(dir + "/QZ-ISP.ini", kHanded);
  }

  static constexpr const char* kReal = "[Settings]\nMCU=QZ52R710T4\n";
  static constexpr const char* kHanded = "[Settings]\nMCU=QZ52R710T4\nLANGID=1033\nMAX_WORK=3\n";
  std::string tmp_;
};

TEST_F(RestartedProgramTest, TakesOverTheHandedOverProfileAndRemovesItAtItsEnd) {
  const std::string handed = tmp_ + "/qzisp-sim-Ab12Cd";
  MakeProfileDir(handed);
  QString errors;
  EXPECT_EQ(Run(handed, errors), 0) << errors.toStdString();
  EXPECT_FALSE(errors.contains("not taking over")) << errors.toStdString();
  EXPECT_FALSE(std::filesystem::exists(handed));
  // The run's own copy went too, and the operator's profile saw nothing.
  for (const auto& e : std::filesystem::directory_iterator(tmp_))
    EXPECT_FALSE(e.path().filename().string().starts_with("qzisp-sim-")) << e.path();
  EXPECT_EQ(ReadFile(Path("profile.ini")), kReal);
}

TEST_F(RestartedProgramTest, LeavesADirectoryOutsideTheTemporaryDirectoryAlone) {
  const std::string elsewhere = Path("elsewhere/qzisp-sim-Ab12Cd");
  MakeProfileDir(elsewhere);
  QString errors;
  EXPECT_EQ(Run(elsewhere, errors), 0) << errors.toStdString();
  EXPECT_TRUE(
      errors.contains(QString::fromStdString("not taking over the profile directory " + elsewhere)))
      << errors.toStdString();
  EXPECT_EQ(ReadFile(elsewhere + "/QZ-ISP.ini"), kHanded);
  EXPECT_EQ(ReadFile(Path("profile.ini")), kReal);
}

}  // namespace
}  // namespace qzisp::gui::test
