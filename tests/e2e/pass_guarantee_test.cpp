// What a pass guarantees: a chip counted as programmed holds the image the
// operator chose, and a cycle that cannot guarantee that (no image, a file
// still being written, a verify that cannot read back, a record or log that
// cannot be written, a stop) is never reported as a pass. Simulated chips
// on pseudo-terminals, reached through the real Serial transport by the
// tasks in this process and by qzisp-cli in a child process; afterwards
// the simulated chips' memory shows what really happened.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include "core/common/crc16.h"
#include "core/common/format.h"
#include "core/common/prompt.h"
#include "core/common/sha256.h"
#include "core/image/hex_bin.h"
#include "core/work/production_record.h"
#include "core/work/work_panel.h"
#include "task_support.h"

extern char** environ;

namespace qzisp {
namespace {

using test::RecordingSink;
using test::TaskSimTest;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1))
    ++n;
  return n;
}

std::vector<std::uint8_t> Pattern(std::size_t length, unsigned seed) {
  std::vector<std::uint8_t> v(length);
  for (std::size_t i = 0; i < length; ++i)
    v[i] = static_cast<std::uint8_t>((i * seed + (i >> 7)) | 1);
  return v;
}

constexpr std::uint8_t kMark = 0xA5;

class PassTest : public TaskSimTest {
 protected:
  // Chips that hold a mark everywhere, so that any byte written shows.
  void StartMarkedChips(int n, sim::ChipConfig config = {}, std::uint32_t lineBaud = 0) {
    StartChips(n, std::move(config), lineBaud);
    for (int i = 0; i < n; ++i)
      fleet.At(static_cast<std::size_t>(i)).WithChip([](sim::SimChip& c) {
        std::fill(c.Memory().Code.begin(), c.Memory().Code.end(), kMark);
        std::fill(c.Memory().Option.begin(), c.Memory().Option.end(), kMark);
        return 0;
      });
  }
  bool Untouched(std::size_t chip) {
    const sim::ChipMemory m = Memory(chip);
    return std::all_of(m.Code.begin(), m.Code.end(), [](std::uint8_t b) { return b == kMark; }) &&
           std::all_of(m.Option.begin(), m.Option.end(), [](std::uint8_t b) { return b == kMark; });
  }
  bool Holds(std::size_t chip, const std::vector<std::uint8_t>& code) {
    const sim::ChipMemory m = Memory(chip);
    return std::equal(code.begin(), code.end(), m.Code.begin());
  }

  // The fleet's chips as COM ports of the profile the CLI reads.
  std::vector<std::string> PortWords() {
    std::string error;
    const auto numbers = sim::AddPortLines(*profile, fleet.SlavePaths(), error);
    EXPECT_EQ(numbers.size(), fleet.Size()) << error;
    std::vector<std::string> words;
    for (auto n : numbers) words.push_back(Format("COM%u", n));
    return words;
  }

  std::string WriteHex(const std::string& name, const std::vector<std::uint8_t>& code) {
    test::WriteFile(Path(name), FormatHex(code.data(), code.size()));
    return Path(name);
  }

  // qzisp-cli with the fixture's profile and program directory; the exit
  // status, or -1 when a signal ended it.
  int Cli(const std::string& args, const std::string& prefix = "") {
    const std::string cmd = prefix + std::string(QZISP_BIN_DIR) + "/qzisp-cli " + args + " >" +
                            Path("out") + " 2>" + Path("err") + " </dev/null";
    const int raw = std::system(("bash -c '" + cmd + "'").c_str());
    out = test::ReadFile(Path("out"));
    err = test::ReadFile(Path("err"));
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // qzisp-cli in the background, its output in files.
  pid_t Spawn(const std::vector<std::string>& args) {
    const std::string exe = std::string(QZISP_BIN_DIR) + "/qzisp-cli";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, Path("out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, Path("err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> words = args;
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  int Wait(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -2;
    out = test::ReadFile(Path("out"));
    err = test::ReadFile(Path("err"));
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Polls until cond holds; false after the limit (which only a hang reaches).
  static bool WaitFor(const std::function<bool()>& cond,
                      std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  std::string out, err;
};

// --- nothing loaded is nothing programmed ---

TEST_F(PassTest, MissingOrEmptyFilesProgramNoChip) {
  StartMarkedChips(1);
  const std::string port = PortWords()[0];
  test::WriteFile(Path("empty.hex"), ":00000001FF\n");
  test::WriteFile(Path("zero.bin"), std::string(64, '\0'));
  WriteHex("FW.HEX", Pattern(0x400, 3));  // a name no reader takes: it loads empty
  struct Case {
    const char* file;
    const char* lang;
    std::string message;
  } cases[] = {
      {"NO-SUCH-FILE.HEX", "en",
       "Cannot open the file \"" + Path("NO-SUCH-FILE.HEX") + "\": No such file or directory"},
      {"no-such-file.hex", "en", "fail to open file"},
      {"empty.hex", "en", "No code loaded: the image holds no data"},
      {"zero.bin", "zh", "未加载代码：映像中没有数据"},
      {"FW.HEX", "en", "No code loaded: the image holds no data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(Cli("program " + Path(c.file) + " --port " + port + " --lang " + c.lang +
                  " --record " + Path("rec.csv")),
              1)
        << out;
    EXPECT_TRUE(Has(err, c.message)) << err;
    EXPECT_TRUE(Untouched(0));
    EXPECT_FALSE(std::filesystem::exists(Path("rec.csv")));  // no cycle, no record line
  }

  // Programming a blank chip on purpose: the whole area erased, the option
  // area written, a pass.
  ASSERT_EQ(Cli("program " + Path("empty.hex") + " --port " + port + " --allow-empty --record " +
                Path("rec.csv")),
            0)
      << out << err;
  const sim::ChipMemory m = Memory(0);
  EXPECT_TRUE(std::all_of(m.Code.begin(), m.Code.begin() + 0x3000,
                          [](std::uint8_t b) { return b == 0xFF; }));
  EXPECT_EQ(m.Option[0x10] | (m.Option[0x11] << 8),
            Crc16(0, std::vector<std::uint8_t>(0x3000, 0).data(), 0x3000));
  EXPECT_TRUE(Has(test::ReadFile(Path("rec.csv")), ",pass,,")) << test::ReadFile(Path("rec.csv"));
}

// The desktop program's rows: "Download", "Download All" and a repeating
// task all refuse an image with nothing in it.
TEST_F(PassTest, TasksRefuseAnImageWithoutData) {
  LoadModel("QZ52R710T4", 2, 0x400);
  StartMarkedChips(1);
  test::WriteFile(Path("zero.bin"), std::string(0x400, '\0'));
  ASSERT_TRUE(doc.OpenImageFile(Path("zero.bin")));
  ProgrammingTask& task = NewTask(1);
  EXPECT_EQ(task.OnDownload(), ProgrammingTask::Start::NoCode);
  RecordingPrompt prompt;
  WorkPanel panel(doc, prompt);
  panel.AddTask(&task);
  panel.Rows().back().HasPort = panel.Rows().back().Selected = true;
  EXPECT_EQ(panel.DownloadAll(), 0);
  EXPECT_EQ(sinks[0]->statuses.back(), "No code loaded: the image holds no data");
  EXPECT_EQ(sinks[0]->colours.back(), kColourFailure);
  EXPECT_EQ(sinks[0]->started, 0u);
  EXPECT_TRUE(Untouched(0));

  // A repeating task whose file is reloaded empty between two cycles stops
  // before touching the next chip.
  ASSERT_TRUE(doc.OpenImageFile(Path("fw.bin")));
  doc.Production.ReDL = 1;
  doc.Production.ReDLTime = 2;
  sinks[0]->onCounters = [&](unsigned s, unsigned) {
    if (s != 1) return;
    // The pause after the first pass: a new chip on the adapter, an empty file.
    fleet.At(0).WithChip([](sim::SimChip& c) {
      std::fill(c.Memory().Code.begin(), c.Memory().Code.end(), kMark);
      std::fill(c.Memory().Option.begin(), c.Memory().Option.end(), kMark);
      return 0;
    });
  };
  ASSERT_EQ(task.OnDownload(), ProgrammingTask::Start::Started);
  ASSERT_TRUE(WaitFor([&] { return task.SuccessCount() == 1; }));
  {
    std::lock_guard lock(doc.mutex);
    ASSERT_TRUE(doc.OpenImageFile(Path("zero.bin")));
  }
  ASSERT_TRUE(sinks[0]->WaitFinished());
  task.Join();
  EXPECT_EQ(task.SuccessCount(), 1u);
  EXPECT_EQ(task.FailureCount(), 0u);
  EXPECT_EQ(task.LastMessage(), "No code loaded: the image holds no data");
  EXPECT_TRUE(Untouched(0));
}

// --- the file watch takes whole files only ---

TEST_F(PassTest, WatchTakesAHexFileOnlyOnceItIsWhole) {
  LoadModel("QZ52R710T4", 2, 0x800);
  const auto first = Pattern(0x800, 5), second = Pattern(0x800, 11);
  ASSERT_TRUE(doc.OpenImageFile(WriteHex("fw.hex", first)));
  doc.Production.FileStatus = 1;
  StartMarkedChips(1);
  RecordingPrompt prompt;
  WorkPanel panel(doc, prompt);
  panel.AddTask(&NewTask(1));
  panel.Rows().back().HasPort = panel.Rows().back().Selected = true;

  // The writer has put down the first half of the new version.
  const std::string hex = FormatHex(second.data(), second.size());
  const std::string half = hex.substr(0, hex.find('\n', hex.size() / 2) + 1);
  test::WriteFile(Path("fw.hex"), half);
  for (int tick = 0; tick < 15; ++tick) {
    EXPECT_FALSE(panel.WatchFile());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(prompt.messages.size(), 1u);  // once, not at every tick
  EXPECT_EQ(prompt.messages[0],
            "The file \"" + Path("fw.hex") +
                "\" is incomplete (no HEX end-of-file record): it is loaded once it has been "
                "written whole.");
  EXPECT_TRUE(Untouched(0));
  EXPECT_TRUE(std::equal(first.begin(), first.end(), doc.CodeImage));

  // The rest follows; the watch waits until the file has been left alone.
  { std::ofstream(Path("fw.hex"), std::ios::app) << hex.substr(half.size()); }
  const auto written = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return panel.WatchFile(); }, std::chrono::seconds(10)));
  EXPECT_GE(std::chrono::steady_clock::now() - written, WorkPanel::kSettleTime);
  ASSERT_TRUE(sinks[0]->WaitFinished());
  tasks[0]->Join();
  EXPECT_EQ(tasks[0]->SuccessCount(), 1u) << tasks[0]->LastMessage();
  EXPECT_TRUE(Holds(0, second));
  EXPECT_EQ(prompt.messages.size(), 1u);
}

// The line as it was seen: a file written in two halves some seconds apart
// while `program --watch` runs.
TEST_F(PassTest, CliWatchProgramsTheWholeSecondVersion) {
  StartMarkedChips(1);
  const std::string port = PortWords()[0];
  const auto first = Pattern(0x800, 5), second = Pattern(0x800, 11);
  const std::string file = WriteHex("fw.hex", first);
  const pid_t pid = Spawn(
      {"program", file, "--port", port, "--watch", "--lang", "en", "--record", Path("rec.csv")});
  ASSERT_GT(pid, 0);
  auto passes = [this] { return Count(test::ReadFile(Path("rec.csv")), ",pass,,"); };
  ASSERT_TRUE(WaitFor([&] { return passes() == 1; }));
  EXPECT_TRUE(Holds(0, first));

  const std::string hex = FormatHex(second.data(), second.size());
  const std::size_t cut = hex.find('\n', hex.size() / 2) + 1;
  test::WriteFile(file, hex.substr(0, cut));
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  std::ofstream(file, std::ios::app) << hex.substr(cut);
  ASSERT_TRUE(WaitFor([&] { return passes() == 2; }));
  kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid), 130) << out << err;  // ended from outside

  EXPECT_TRUE(Holds(0, second));
  const std::uint16_t crc = Crc16(
      0,
      [&] {
        std::vector<std::uint8_t> rom(0x3000, 0);
        std::copy(second.begin(), second.end(), rom.begin());
        return rom;
      }()
          .data(),
      0x3000);
  const sim::ChipMemory m = Memory(0);
  EXPECT_EQ(m.Option[0x10] | (m.Option[0x11] << 8), crc);
  EXPECT_TRUE(Has(test::ReadFile(Path("rec.csv")), Format(",0x%04X,", crc)));
  EXPECT_EQ(Count(err, "is incomplete"), 1u) << err;
  EXPECT_TRUE(Has(out, "summary: 2 chips programmed, 0 failed, on 1 ports")) << out;
}

// The page lists of the command line hold for every version --watch loads,
// not only for the first.
TEST_F(PassTest, CliWatchKeepsThePageLists) {
  StartMarkedChips(1);
  const std::string port = PortWords()[0];
  const auto first = Pattern(0x800, 5), second = Pattern(0x800, 11);
  const std::string file = WriteHex("fw.hex", first);
  const pid_t pid = Spawn({"program", file, "--port", port, "--watch", "--lang", "en",
                           "--burn-pages", "0", "--erase-pages", "0", "--record", Path("rec.csv")});
  ASSERT_GT(pid, 0);
  auto passes = [this] { return Count(test::ReadFile(Path("rec.csv")), ",pass,,"); };
  ASSERT_TRUE(WaitFor([&] { return passes() == 1; }));
  test::WriteFile(file, FormatHex(second.data(), second.size()));
  ASSERT_TRUE(WaitFor([&] { return passes() == 2; }));
  kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid), 130) << out << err;  // ended from outside

  const sim::ChipMemory m = Memory(0);
  ASSERT_GE(m.Code.size(), 0x800u);
  EXPECT_TRUE(std::equal(second.begin(), second.begin() + 0x400, m.Code.begin()));
  EXPECT_FALSE(std::equal(second.begin() + 0x400, second.end(), m.Code.begin() + 0x400))
      << "page 1 was burned after the reload";
}

// --- a verify that cannot read back is a failure ---

TEST_F(PassTest, VerifyThatCannotReadBackFailsBeforeErasing) {
  struct Case {
    const char* what;
    const char* model;
    int isp;
    std::string message;
  } cases[] = {
      {"ISP_V02 without the read command", "QZ52R710T4", 2,
       "Code verify failed: the chip cannot read its code back (command 0x31)."},
      {"ISP_V01", "QZ51V108", 1,
       "Code verify failed: read-back is not supported by ISP_V01 boot code."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoadModel(c.model, c.isp, 0x400);
    sim::ChipConfig config;
    config.Orders.erase(std::remove(config.Orders.begin(), config.Orders.end(), 0x31),
                        config.Orders.end());
    StartMarkedChips(1, config);
    ProgrammingTask& task = NewTask(1);
    task.SetVerify(true);
    RecordingSink& sink = RunOnce(task);
    EXPECT_EQ(sink.success, 0u);
    EXPECT_EQ(sink.failure, 1u);
    EXPECT_EQ(task.LastMessage(), c.message);
    EXPECT_TRUE(Has(sink.Log(), "<--> " + c.message + "\r\n"));
    EXPECT_TRUE(Untouched(0));
    tasks.clear();
    sinks.clear();
    fleet.Stop();
  }
}

TEST_F(PassTest, IspV01ReadBackIsRefusedAndSavesNothing) {
  LoadModel("QZ51V108", 1, 0x400);
  StartMarkedChips(1);
  const std::string port = PortWords()[0];
  for (const char* kind : {"code", "option", "eeprom"}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(Cli(std::string("read ") + kind + " --port " + port +
                  " --model QZ51V108 --isp 1 --lang en -o " + Path("read.bin")),
              1);
    EXPECT_TRUE(Has(out, "<--> Read-back is not supported by ISP_V01 boot code.")) << out << err;
    EXPECT_FALSE(Has(out, "成功"));
    EXPECT_FALSE(std::filesystem::exists(Path("read.bin")));
  }
  EXPECT_EQ(Cli("read code --port " + port + " --model QZ51V108 --isp 1 --lang zh"), 1);
  EXPECT_TRUE(Has(out, "<--> ISP_V01引导程序不支持读回.")) << out;
  EXPECT_TRUE(Untouched(0));
}

// --sim's own check of the chips knows that ISP_V01 stores no code CRC.
TEST_F(PassTest, SimulatedIspV01ChipsPassTheirCheck) {
  WriteHex("fw.hex", Pattern(0x400, 3));
  ASSERT_EQ(Cli("program " + Path("fw.hex") + " --sim 2 --model QZ51V108 --isp 1 --sn-step 1"), 0)
      << out << err;
  EXPECT_EQ(Count(out, "code matches"), 2u) << out;
  EXPECT_EQ(Count(out, "CRC16 not stored"), 2u) << out;
  EXPECT_FALSE(Has(out, "WRONG"));
}

// --- the record and the logs are part of a pass ---

// The record names the image each chip got by its SHA-256. The hash is kept
// between chips while the code stays the same, for every task of the run:
// a task after another, and a task after the image changed, must each name
// the code they programmed, never a hash kept from another image.
TEST_F(PassTest, EveryRecordNamesTheImageItsChipGot) {
  LoadModel("QZ52R710T4", 2, 0x400);
  StartChips(2);
  std::vector<CycleRecord> rows;
  std::mutex rowsMutex;
  for (std::uint32_t port : {1u, 2u})
    NewTask(port).SetCycleObserver([&](const CycleRecord& r) {
      std::lock_guard lock(rowsMutex);
      rows.push_back(r);
    });
  auto codeHash = [&] { return Sha256Hex(doc.CodeImage, doc.RomSize); };

  const std::string first = codeHash();
  RunOnce(*tasks[0]);
  RunOnce(*tasks[1]);
  image[0x10] ^= 0xFF;
  test::WriteFile(Path("fw2.bin"), std::string(image.begin(), image.end()));
  ASSERT_TRUE(doc.OpenImageFile(Path("fw2.bin")));
  const std::string second = codeHash();
  ASSERT_NE(first, second);
  RunOnce(*tasks[1]);
  RunOnce(*tasks[0]);

  ASSERT_EQ(rows.size(), 4u);
  const std::string expected[] = {first, first, second, second};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].Success) << i;
    EXPECT_EQ(rows[i].Sha256, expected[i]) << i;
  }
}

TEST_F(PassTest, RecordOrLogThatCannotBeWrittenEndsTheRun) {
  StartMarkedChips(1);
  const std::string port = PortWords()[0];
  const std::string fw = WriteHex("fw.hex", Pattern(0x400, 3));

  // A record or a log that is a device (here the full disk's): refused
  // before any chip, not written into.
  EXPECT_EQ(Cli("program " + fw + " --port " + port + " --record /dev/full"), 1);
  EXPECT_TRUE(Has(err, "cannot open the record /dev/full: not a regular file")) << err;
  EXPECT_TRUE(Untouched(0));
  std::filesystem::create_directories(Path("logs"));
  std::filesystem::create_symlink("/dev/full", Path("logs/" + port + ".log"));
  EXPECT_EQ(Cli("program " + fw + " --port " + port + " --lang en --repeat --log " + Path("logs") +
                " --record " + Path("rec.csv")),
            1)
      << out;
  EXPECT_TRUE(
      Has(err, "cannot write the log " + Path("logs/" + port + ".log") + ": not a regular file"))
      << err;
  EXPECT_TRUE(Untouched(0));
  EXPECT_EQ(Count(test::ReadFile(Path("rec.csv")), "\n"), 1u);  // the header only
}

// The record fills the disk after the chip was programmed: that chip is not
// counted as passed and the repeating run ends.
TEST_F(PassTest, RecordLineThatCannotBeWrittenIsNoPass) {
  StartMarkedChips(1);
  const std::string port = PortWords()[0];
  const auto code = Pattern(0x400, 3);
  const std::string fw = WriteHex("fw.hex", code);
  // A record at the file size limit the run gets (1 MiB: room for the
  // series store's own files, which are written before the chip is erased).
  std::string full = ProductionRecord::Header();
  full += std::string(1048576 - full.size() - 1, 'x') + "\n";
  test::WriteFile(Path("rec.csv"), full);
  const int rc = Cli("program " + fw + " --port " + port +
                         " --lang en --repeat --interval 0 --record " + Path("rec.csv"),
                     "ulimit -f 1024; exec ");  // the program itself takes EFBIG over SIGXFSZ
  EXPECT_EQ(rc, 1) << out << err;
  EXPECT_TRUE(
      Has(err, "Cannot write the production record \"" + Path("rec.csv") + "\": File too large"))
      << err;
  EXPECT_TRUE(Has(out, "summary: 0 chips programmed, 1 failed")) << out;
  EXPECT_EQ(test::ReadFile(Path("rec.csv")), full);  // no torn line
  EXPECT_TRUE(Holds(0, code)) << out;                // the chip itself was programmed once
}

TEST_F(PassTest, BadPathsGiveAMessageNeverAnAbort) {
  StartMarkedChips(1);
  const std::string port = PortWords()[0];
  const std::string fw = WriteHex("fw.hex", Pattern(0x400, 3));
  test::WriteFile(Path("plain"), "a file, not a folder");
  std::filesystem::create_directories(Path("tmp"));
  const std::string nowhere = Path("plain/sub/x");
  const std::string cases[] = {
      "info " + nowhere + ".hex",
      "convert " + fw + " " + nowhere + ".bin",
      "convert " + fw + " /dev/full/x.hex",
      "project save " + nowhere + ".qzf --from " + fw,
      "project show " + nowhere + ".qzf",
      "read code --port " + port + " -o " + nowhere + ".bin",
      "program " + nowhere + ".hex --port " + port,
      "program " + fw + " --port " + port + " --record " + nowhere + ".csv",
      "program " + fw + " --port " + port + " --log " + nowhere,
      "program " + fw + " --sim 1 --log " + nowhere,
      "program " + fw + " --sim 1 --record " + nowhere + ".csv",
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args);
    EXPECT_EQ(Cli(args, "TMPDIR=" + Path("tmp") + " "), 1) << out << err;
    EXPECT_FALSE(err.empty());
    EXPECT_FALSE(Has(err, "unexpected failure"))
        << err;  // each command says what went wrong itself
  }
  // The simulated runs took their temporary folders with them.
  EXPECT_TRUE(std::filesystem::is_empty(Path("tmp")));
  EXPECT_TRUE(Untouched(0));  // none of the refused runs reached the chip
}

// --- every port that programmed no chip is a failure; a stop is a stop ---

TEST_F(PassTest, SummaryCountsAPortThatCouldNotBeOpened) {
  StartMarkedChips(1);
  const std::string port = PortWords()[0];
  const auto code = Pattern(0x400, 3);
  const std::string fw = WriteHex("fw.hex", code);
  EXPECT_EQ(Cli("program " + fw + " --port " + port + " --port " + Path("no-such-tty") +
                " --record " + Path("rec.csv")),
            1)
      << out << err;
  EXPECT_TRUE(Has(out, "summary: 1 chips programmed, 1 failed, on 2 ports")) << out;
  EXPECT_TRUE(Holds(0, code));
  const std::string record = test::ReadFile(Path("rec.csv"));
  EXPECT_EQ(Count(record, ",pass,,"), 1u) << record;
  // The port that could not be opened has its line, named as the run names it.
  EXPECT_TRUE(std::regex_search(record, std::regex(",fail,打开[^,]+失败\\.,"))) << record;
}

TEST_F(PassTest, CtrlCIsRecordedAndSummarisedAsStopped) {
  // Eleven pages at the line's real rate: a code download long enough to be
  // interrupted.
  StartMarkedChips(1, {}, 250000);
  const std::string port = PortWords()[0];
  const auto code = Pattern(0x2C00, 3);
  const std::string fw = WriteHex("fw.hex", code);
  const pid_t pid = Spawn({"program", fw, "--port", port, "--repeat", "--interval", "0", "--lang",
                           "en", "--record", Path("rec.csv")});
  ASSERT_GT(pid, 0);
  // Interrupt the second cycle in its code download.
  ASSERT_TRUE(WaitFor([&] {
    const std::string now = test::ReadFile(Path("out"));
    return Count(now, "<--> Start down code") == 2 && Count(now, "<--> Code down success") == 1;
  }));
  kill(pid, SIGINT);
  EXPECT_EQ(Wait(pid), 130) << out << err;
  EXPECT_TRUE(Has(out, "<--> Stopped")) << out;
  EXPECT_FALSE(Has(out, "Code down failed")) << out;
  EXPECT_TRUE(Has(out, "summary: 1 chips programmed, 0 failed, 1 stopped, on 1 ports")) << out;
  const std::string record = test::ReadFile(Path("rec.csv"));
  EXPECT_EQ(Count(record, ",pass,,"), 1u) << record;
  EXPECT_TRUE(Has(record, ",stopped,Stopped,")) << record;
  EXPECT_FALSE(Holds(0, code));  // the second chip was interrupted
}

// A page list that erases pages holding the image's code and does not
// write them would pass a chip holding none of that code: refused before
// the port is touched, unless the erase spares those pages.
TEST_F(PassTest, PagesErasedAndNotWrittenAreRefusedBeforeAnyChip) {
  struct Case {
    std::uint8_t erase[8], burn[8];
    const char* refusal;  // nullptr: programmed
  };
  const Case cases[] = {
      {{0xFF, 0x0F},
       {0x01},
       "Refused: page 1 would be erased and not written; the image holds code there."},
      {{0xFF, 0x0F},
       {0x02},
       "Refused: page 0 would be erased and not written; the image holds code there."},
      {{0xFF, 0x0F}, {0x03}, nullptr},
      {{0x01}, {0x01}, nullptr},  // page 1 is neither erased nor written: it keeps what it had
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal ? c.refusal : "programmed");
    fleet.Stop();
    tasks.clear();
    sinks.clear();
    LoadModel("QZ52R710T4", 2, 0x800);  // pages 0 and 1
    doc.SetPageMap(true, c.erase);
    doc.SetPageMap(false, c.burn);
    StartMarkedChips(1);
    ProgrammingTask& task = NewTask(1);
    RunOnce(task);
    if (c.refusal) {
      EXPECT_EQ(task.LastMessage(), c.refusal);
      EXPECT_EQ(task.SuccessCount(), 0u);
      EXPECT_TRUE(Untouched(0));
    } else {
      EXPECT_EQ(task.SuccessCount(), 1u) << task.LastMessage();
    }
  }
}

// A repeating run whose adapter goes away after a chip: the cycle that
// cannot open the port is a failure in the summary and the exit status,
// not only a failing cycle object.
TEST_F(PassTest, APortLostInALaterCycleFailsTheRun) {
  StartMarkedChips(1);
  const std::string port = PortWords()[0];
  const std::string fw = WriteHex("fw.hex", Pattern(0x400, 3));
  const pid_t pid = Spawn({"program", fw, "--port", port, "--repeat", "--interval", "1", "--lang",
                           "en", "--json", "--record", Path("rec.csv")});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return Count(test::ReadFile(Path("rec.csv")), ",pass,,") == 1; }));
  fleet.Stop();  // unplugged
  EXPECT_EQ(Wait(pid), 1) << out << err;
  EXPECT_TRUE(Has(out, "\"programmed\":1,\"failed\":1,")) << out;
  EXPECT_TRUE(Has(out, "\"ok\":false")) << out;
}

}  // namespace
}  // namespace qzisp
