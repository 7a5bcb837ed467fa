// Programming cycles and read-backs of a task, against simulated chips on
// pseudo-terminals through the real Serial transport: what the task sent,
// what the chip holds afterwards, what the log says.
#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <set>
#include <thread>

#include "core/common/crc16.h"
#include "core/common/format.h"
#include "core/common/prompt.h"
#include "core/work/line_database.h"
#include "core/work/production_record.h"
#include "task_support.h"

namespace qzisp {
namespace {

using test::RecordingSink;
using test::TaskSimTest;

// True when part occurs anywhere in text; an empty part always counts as found, since find of an
// empty string returns 0.
bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Descriptors of this process open on the device.
int OpenDescriptors(const std::string& device) {
  // Counts the entries of /proc/self/fd whose link text equals device exactly, so device must be
  // spelled as the kernel reports the target; "." and ".." fail readlink and are not counted.
  int n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) {
    char target[512];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not add a terminator, so the string is built from the returned length only.
    ssize_t len = ::readlink(link.c_str(), target, sizeof target - 1);
    if (len > 0 && std::string(target, static_cast<size_t>(len)) == device) ++n;
  }
  ::closedir(d);
  return n;
}

TEST_F(TaskSimTest, FullIspV02Cycle) {
  LoadModel("QZ52R710T4", 2, 0x2C00);  // pages 0-10
  // Six bytes are one whole 4-byte piece plus two left over, which is why the log later reports
  // the padding and the chip shows 0xFF after 0x66.
  test::WriteFile(Path("e.bin"), std::string("\x11\x22\x33\x44\x55\x66", 6));
  ASSERT_TRUE(doc.ReadEepromFile(Path("e.bin")));
  doc.OptionImage[0] = 0xFF;  // serial number 255, step 1
  doc.SnStep = 1;
  // A step of -1 counts the ID down: 0 - 1 wraps every ID byte to 0xFF, checked after the cycle.
  doc.IdStep = -1;
  StartChips(1);
  // Something in page 11, behind the image: a whole erase clears it.
  fleet.At(0).WithChip([](sim::SimChip& c) {
    // 0x2C10 lies past the 0x2C00-byte image, in page 11; finding 0xFF there afterwards shows that
    // the erase covered the whole area, not just the image's pages.
    c.Memory().Code[0x2C10] = 0x00;
    return 0;
  });

  ProgrammingTask& task = NewTask(1);
  RecordingSink& sink = RunOnce(task);
  const std::string log = sink.Log();
  EXPECT_EQ(sink.success, 1u) << task.LastMessage() << "\n" << log;
  EXPECT_EQ(sink.failure, 0u);
  EXPECT_EQ(sink.colours.back(), kColourSuccess);

  // The log of a cleared cycle starts with the handshake line.
  EXPECT_EQ(sink.clears, 1u);
  // The ^ anchor and the HH:MM:SS stamp tie the handshake line to the very start of the log, which
  // a cleared cycle must begin with.
  EXPECT_TRUE(std::regex_search(
      log, std::regex("^\\d\\d:\\d\\d:\\d\\d <--> Shake hands, please power on again...\r\n")))
      << log;
  // Each line is searched for on its own, so these checks prove presence, not order.
  for (const char* line :
       {"<--> Start GetVersionAndOrder...\r\n",
        "<--> GetVersionAndOrder Success.\r\nVersion: Ver1.2\r\n"
        "Order: 02 11 12 13 21 22 23 31 32 33 91 92\r\n",
        "<--> Success to get the current MCU model.QZ52R710T4\r\n",
        "<--> Success to erase flash.\r\n", "<--> Code down success\r\n", "<--> 开始烧写EEPROM\r\n",
        "<--> EEPROM data of 6 bytes is not a multiple of 4: the last 2 bytes are written padded "
        "with 0xFF.\r\n",
        "<--> 烧写EEPROM成功\r\n", "<--> Erase option success...\r\n",
        "<--> Down option success\r\n", "SN_DATA:00000000000000FF\r\nID_DATA:0000000000000000\r\n",
        "<--> Download successful\r\n"})
    EXPECT_TRUE(Has(log, line)) << line << "\n---\n" << log;
  // Progress runs 32 steps per 0x400-byte page; 11 pages give 352 steps, and the final value equal
  // to the maximum shows no page was skipped.
  EXPECT_EQ(sink.progressMax, 11u * 32);
  EXPECT_EQ(sink.progress, 11u * 32);

  const sim::ChipMemory m = Memory(0);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), m.Code.begin()));
  EXPECT_EQ(m.Code[0x2C10], 0xFF);
  // The last two bytes went out in a piece padded with the erased value.
  EXPECT_EQ(std::vector<std::uint8_t>(m.Eeprom.begin(), m.Eeprom.begin() + 9),
            (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(m.Option[0], 0xFF);
  // The CRC covers the whole RomSize, not only the 0x2C00 bytes loaded, and the chip stores it low
  // byte first at option 0x10 and 0x11.
  const std::uint16_t crc = Crc16(0, doc.CodeImage, doc.RomSize);
  EXPECT_EQ(m.Option[0x10] | (m.Option[0x11] << 8), crc);
  EXPECT_EQ(std::vector<std::uint8_t>(m.Option.begin() + 0x30, m.Option.begin() + 0x40),
            std::vector<std::uint8_t>(doc.OptionImage + 0x30, doc.OptionImage + 0x40));

  // Advanced after the success: 255 + 1 carries, 0 - 1 wraps.
  EXPECT_EQ(doc.OptionImage[0], 0x00);
  // 0xFF + 1 = 0x100: byte 0 becomes 0x00 and the carry raises byte 1 to 0x01, giving the 16-digit
  // text 0000000000000100.
  EXPECT_EQ(doc.OptionImage[1], 0x01);
  EXPECT_EQ(doc.SnText, "0000000000000100");
  for (int i = 8; i < 16; ++i) EXPECT_EQ(doc.OptionImage[i], 0xFF);
  EXPECT_EQ(doc.IdText, "FFFFFFFFFFFFFFFF");
  // The advanced byte 1 is also kept in the profile under the model's section, so the next run
  // starts from it.
  EXPECT_EQ(profile->GetInt("QZ52R710T4", "OPTION0_0X01", -1), 1);
}

TEST_F(TaskSimTest, PartialEraseLeavesUnselectedPages) {
  LoadModel("QZ52R710T4", 2, 0x800);
  // All eight bytes, 64 page bits, cleared first so that only the bits set below choose pages.
  std::memset(doc.ErasePages, 0, 8);
  doc.ErasePages[0] = 0x03;  // pages 0 and 1 only
  StartChips(1);
  fleet.At(0).WithChip([](sim::SimChip& c) {
    // 0x2000 / 0x400 = page 8, outside the two selected pages, so an erase limited to pages 0 and
    // 1 leaves the 0x5A in place.
    c.Memory().Code[0x2000] = 0x5A;
    return 0;
  });
  RecordingSink& sink = RunOnce(NewTask(1));
  ASSERT_EQ(sink.success, 1u) << sink.Log();
  EXPECT_EQ(Memory(0).Code[0x2000], 0x5A);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), Memory(0).Code.begin()));
}

// A series store that cannot be reached: the chip's number is reserved
// before anything is erased, so the chip is left as it was.
TEST_F(TaskSimTest, AStoreThatCannotBeReachedLeavesTheChipUntouched) {
  LoadModel("QZ52R710T4", 2, 0x800);
  StartChips(1);
  fleet.At(0).WithChip([](sim::SimChip& c) {
    c.Memory().Code[0] = 0x5A;
    return 0;
  });
  // A store on the local machine's port 1, which the test expects no database to answer.
  auto nowhere = OpenLineSeriesStore({"postgresql://qzisp@127.0.0.1:1/qzisp", "s", "A"});
  ProgrammingTask& task = NewTask(1);
  task.SetSerialSource(nowhere.get());
  RecordingSink& sink = RunOnce(task);
  EXPECT_EQ(sink.failure, 1u);
  EXPECT_TRUE(Has(task.LastMessage(), "cannot reach the line database")) << task.LastMessage();
  // Byte 0 keeps its 0x5A, so the failed reservation came before any erase.
  EXPECT_EQ(Memory(0).Code[0], 0x5A);
}

TEST_F(TaskSimTest, PartialEraseBeyondPage31IsRefusedBeforeErasing) {
  LoadModel("QZ17F364", 2, 0x800);
  std::memset(doc.ErasePages, 0, 8);
  doc.ErasePages[0] = 0x01;
  doc.ErasePages[4] = 0x01;  // page 32: its sectors would wrap onto page 0
  StartChips(1);
  fleet.At(0).WithChip([](sim::SimChip& c) {
    c.Memory().Code[0] = 0x5A;
    // 0x8000 / 0x400 = page 32, the page named in byte 4; both it and page 0 must keep their marks
    // because the refusal comes before any erase.
    c.Memory().Code[0x8000] = 0x5B;
    return 0;
  });
  ProgrammingTask& task = NewTask(1);
  RecordingSink& sink = RunOnce(task);
  EXPECT_EQ(sink.failure, 1u);
  EXPECT_TRUE(Has(task.LastMessage(), "partial erase can name pages 0-31 only"))
      << task.LastMessage();
  EXPECT_EQ(Memory(0).Code[0], 0x5A);
  EXPECT_EQ(Memory(0).Code[0x8000], 0x5B);
}

TEST_F(TaskSimTest, FullIspV01Cycle) {
  // 0x0C00 bytes are three pages under the ISP_V01 boot code, which has no version-and-order step.
  LoadModel("QZ51V108", 1, 0x0C00);
  doc.OptionImage[0] = 0x42;
  StartChips(1);
  RecordingSink& sink = RunOnce(NewTask(1));
  const std::string log = sink.Log();
  ASSERT_EQ(sink.success, 1u) << log;
  EXPECT_FALSE(Has(log, "GetVersionAndOrder"));
  EXPECT_TRUE(Has(log, "<--> Success to get the current MCU model.QZ51V108\r\n"));
  EXPECT_TRUE(Has(log, "SN_DATA:0000000000000042\r\n"));
  const sim::ChipMemory m = Memory(0);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), m.Code.begin()));
  EXPECT_EQ(m.Option[0], 0x42);  // the low option block carries the serial number
}

TEST_F(TaskSimTest, FailuresCarryTheirStepsMessage) {
  struct Case {
    const char* what;
    const char* model;
    int isp;
    bool eeprom;
    bool wrongModel;
    std::string message;
  } cases[] = {
      {"EEPROM data under ISP_V01", "QZ51V108", 1, true, false, "烧写EEPROM失败"},
      {"wrong model, ISP_V02", "QZ52R710T4", 2, false, true, "Failed to check MCU model, "},
      {"wrong model, ISP_V01", "QZ51V108", 1, false, true, "Failed to check MCU model, "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoadModel(c.model, c.isp, 0x400);
    // The document lives across iterations, so the EEPROM length is reset to keep data only in the
    // case that loads it.
    doc.EepromDataLength = 0;
    if (c.eeprom) {
      test::WriteFile(Path("e.bin"), "\x01\x02\x03\x04");
      ASSERT_TRUE(doc.ReadEepromFile(Path("e.bin")));
    }
    sim::ChipConfig config;
    config.Fault.WrongModel = c.wrongModel;
    StartChips(1, config);
    ProgrammingTask& task = NewTask(1);
    RecordingSink& sink = RunOnce(task);
    EXPECT_EQ(sink.success, 0u);
    EXPECT_EQ(sink.failure, 1u);
    // Has, not equality: the wrong-model message ends with whatever the chip answered.
    EXPECT_TRUE(Has(task.LastMessage(), c.message)) << task.LastMessage();
    // FinishCycle logs the failure last.
    EXPECT_TRUE(Has(sink.Log(), "<--> " + task.LastMessage() + "\r\n"));
    EXPECT_EQ(sink.colours.back(), kColourFailure);
    // Dropping tasks and sinks and stopping the fleet lets the next case start a fresh task, sink
    // and chip.
    tasks.clear();
    sinks.clear();
    fleet.Stop();
  }
}

TEST_F(TaskSimTest, WrongModelTextsShowTheChipsAnswer) {
  LoadModel("QZ52R710T4", 2, 0x400);
  sim::ChipConfig config;
  config.Model = "qz52r710t4";  // the comparison is case-sensitive
  StartChips(1, config);
  ProgrammingTask& task = NewTask(1);
  RunOnce(task);
  EXPECT_EQ(task.LastMessage(), "Failed to check MCU model, qz52r710t4");

  tasks.clear();
  sinks.clear();
  fleet.Stop();
  LoadModel("QZ51V108", 1, 0x400);
  // The chip ID is printed as four hex digits after the message's comma.
  chipIdOverride = 0x1234;
  StartChips(1);
  ProgrammingTask& v01 = NewTask(1);
  RunOnce(v01);
  EXPECT_EQ(v01.LastMessage(), "Failed to check MCU model, 1234");
}

TEST_F(TaskSimTest, PortThatCannotBeOpenedCountsNothingAndDoesNotRepeat) {
  LoadModel("QZ52R710T4", 2, 0x400);
  doc.Production.ReDL = 1;
  doc.Production.ReDLTime = 1;
  // No chip serves COM77, so the port cannot be opened; with repeat on, the task still ends after
  // that one attempt and counts neither a pass nor a failure.
  ProgrammingTask& task = NewTask(77);
  RecordingSink& sink = RunOnce(task);
  EXPECT_EQ(task.LastMessage(), "打开COM77失败.");
  EXPECT_EQ(sink.success + sink.failure, 0u);
  EXPECT_EQ(sink.colours.back(), kColourFailure);
  EXPECT_EQ(sink.finished, 1u);
  EXPECT_FALSE(task.Busy());
}

// A front end's sink may take its time to apply Finished (it waits for its
// UI thread); a caller that sees the task idle joins it and must not find
// that call still pending.
TEST_F(TaskSimTest, TaskIsBusyUntilItsSinkHasTakenFinished) {
  class SlowFinish : public RecordingSink {
   public:
    // Delays Finished by 200 ms so that a task reporting idle before its sink returns would leave
    // sink.finished at 0 after the loop.
    void Finished() override {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      RecordingSink::Finished();
    }
  } sink;
  LoadModel("QZ52R710T4", 2, 0x400);
  ProgrammingTask task(doc, sink, 0);
  task.SetPort(77, true);  // no such port: the worker ends at once
  ASSERT_EQ(task.OnDownload(), ProgrammingTask::Start::Started);
  while (task.Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(sink.finished, 1u);
  task.Join();
}

TEST_F(TaskSimTest, NoFileLoadedStartsNothing) {
  // No model or image was loaded, so the task refuses before starting a worker.
  ProgrammingTask& task = NewTask(1);
  EXPECT_EQ(task.OnDownload(), ProgrammingTask::Start::NoFile);
  EXPECT_EQ(sinks[0]->statuses.back(), "File not loaded");
  EXPECT_EQ(sinks[0]->colours.back(), kColourFailure);
  EXPECT_EQ(sinks[0]->started, 0u);
}

TEST_F(TaskSimTest, StopDuringCodeDownloadIsAStopNotAFailure) {
  LoadModel("QZ52R710T4", 2, 0x2C00);
  doc.Production.ReDL = 1;
  // 250000 baud keeps the eleven-page download slow enough for a stop request to land inside it.
  StartChips(1, {}, 250000);
  ProgrammingTask& task = NewTask(1);
  sinks[0]->onProgress = [&task](unsigned p) {
    // Progress 40 is past the first page's 32 steps, so the stop falls in the second of eleven
    // pages.
    if (p == 40) task.RequestStop();
  };
  ProductionRecord record;
  ASSERT_TRUE(record.Open(Path("record.csv")));
  task.SetRecord(&record);
  RecordingSink& sink = RunOnce(task);
  EXPECT_EQ(task.LastMessage(), "Stopped");
  EXPECT_TRUE(Has(sink.Log(), "<--> Stopped\r\n")) << sink.Log();
  EXPECT_FALSE(Has(sink.Log(), "Code down failed"));
  EXPECT_EQ(task.StoppedCount(), 1u);
  EXPECT_EQ(sink.failure, 0u);
  EXPECT_EQ(sink.success, 0u);
  // A stop shows the failure colour yet is counted in neither success nor failure, only in
  // StoppedCount.
  EXPECT_EQ(sink.colours.back(), kColourFailure);
  EXPECT_LT(sink.progress, 11u * 32);
  const std::string csv = test::ReadFile(Path("record.csv"));
  EXPECT_TRUE(Has(csv, ",stopped,Stopped,")) << csv;
  // The chip got the first pages only: a stopped chip is no programmed one.
  EXPECT_FALSE(std::equal(image.begin(), image.end(), Memory(0).Code.begin()));
}

TEST_F(TaskSimTest, RepeatPausesBetweenCycles) {
  LoadModel("QZ52R710T4", 2, 0x400);
  doc.Production.ReDL = 1;
  // A one-second pause between cycles, measured below with a 100 ms allowance.
  doc.Production.ReDLTime = 1;
  doc.SnStep = 1;
  StartChips(1);
  ProgrammingTask& task = NewTask(1);
  std::vector<std::chrono::steady_clock::time_point> runs;
  // Timestamps each cycle's "run" line so the gap between the first two cycles can be measured.
  sinks[0]->onLog = [&runs](const std::string& text) {
    if (text.find("<--> run\r\n") != std::string::npos)
      runs.push_back(std::chrono::steady_clock::now());
  };
  // The counters callback receives the success count first; after the second pass a stop ends the
  // repeat.
  sinks[0]->onCounters = [&task, this](unsigned s, unsigned) {
    // Another chip in the socket: the one just programmed would not be
    // programmed again.
    if (s == 1)
      fleet.At(0).WithChip([](sim::SimChip& c) {
        std::fill(c.Memory().Code.begin(), c.Memory().Code.end(), 0xFF);
        std::fill(c.Memory().Option.begin(), c.Memory().Option.end(), 0xFF);
      });
    if (s == 2) task.RequestStop();
  };
  RecordingSink& sink = RunOnce(task);
  EXPECT_EQ(sink.success, 2u);
  ASSERT_EQ(runs.size(), 2u);
  // About the pause (loose: the machines are shared).
  EXPECT_GE(runs[1] - runs[0], std::chrono::milliseconds(900));
  // Two passes with a step of 1 starting from 0 leave the next serial number at 2.
  EXPECT_EQ(doc.OptionImage[0], 2);
}

TEST_F(TaskSimTest, PowerSupplyKeepsThePortOpenUntilTheNextConnect) {
  LoadModel("QZ52R710T4", 2, 0x400);
  doc.Production.PowerSupply = 1;
  StartChips(1);
  const std::string device = fleet.SlavePaths()[0];
  // The count before any task runs, so later checks measure only the task's own descriptors.
  const int simulator = OpenDescriptors(device);  // the simulator's own hold on the terminal
  ProgrammingTask& task = NewTask(1);
  ASSERT_EQ(RunOnce(task).success, 1u);
  // With power supply on, the task keeps one descriptor open after the cycle and the chip stays
  // powered.
  EXPECT_EQ(OpenDescriptors(device), simulator + 1);
  EXPECT_TRUE(fleet.At(0).WithChip([](sim::SimChip& c) { return c.Powered(); }));
  ASSERT_EQ(RunOnce(task).success, 2u);
  EXPECT_EQ(OpenDescriptors(device), simulator + 1);  // the first one was closed by the connect

  doc.Production.PowerSupply = 0;
  ASSERT_EQ(RunOnce(task).success, 3u);
  // With power supply off, the port is closed after the cycle and the chip is left unpowered.
  EXPECT_EQ(OpenDescriptors(device), simulator);
  EXPECT_FALSE(fleet.At(0).WithChip([](sim::SimChip& c) { return c.Powered(); }));
}

TEST_F(TaskSimTest, ReadBacksDumpWhatTheChipHolds) {
  LoadModel("QZ52R710T4", 2, 0x400);
  const std::uint8_t word[] = {0x4D, 0x27, 0xB1, 0x0C};
  std::memcpy(doc.OptionImage + 0x40, word, 4);
  // Offset 0x5E puts two bytes at the end of the 0x50 dump line and two at the start of the 0x60
  // line.
  std::memcpy(doc.OptionImage + 0x5E, word, 4);  // split across two dump lines
  test::WriteFile(Path("e.bin"), "\x01\x02\x03\x04\x05\x06\x07\x08");
  ASSERT_TRUE(doc.ReadEepromFile(Path("e.bin")));
  StartChips(1);
  ProgrammingTask& task = NewTask(1);
  ASSERT_EQ(RunOnce(task).success, 1u);
  RecordingSink& sink = *sinks[0];

  auto dumpLines = [](const std::string& log) {
    std::vector<std::string> lines;
    std::regex line("(^|\n)([0-9A-F]{6}:( [0-9A-F]{2}){16})\r");
    for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator();
         ++it)
      lines.push_back((*it)[2]);
    return lines;
  };

  // A worker counts as busy until the sink has taken its Finished: join it.
  ASSERT_TRUE(task.StartReadBack(ReadBackKind::Option));
  ASSERT_TRUE(sink.WaitFinished());
  task.Join();
  ASSERT_TRUE(task.LastReadSucceeded()) << sink.Log();
  std::string log = sink.Log();
  auto lines = dumpLines(log);
  // 24 lines of 16 bytes: the 0x180-byte option area read back.
  ASSERT_EQ(lines.size(), 24u) << log;
  EXPECT_EQ(lines[4].substr(0, 19), "000040: 55 55 55 55");
  EXPECT_EQ(lines[5].substr(lines[5].size() - 6), " 4D 27");  // the split word is shown as it is
  EXPECT_TRUE(Has(log, "<--> 读OPTION成功.\r\n"));
  EXPECT_TRUE(Has(log, Format("程序代码CRC16:\t0x%04X\r\n", Crc16(0, doc.CodeImage, doc.RomSize))));
  EXPECT_EQ(doc.ReadOptionBuffer[0x40], 0x4D);

  ASSERT_TRUE(task.StartReadBack(ReadBackKind::Eeprom));
  ASSERT_TRUE(sink.WaitFinished());
  task.Join();
  lines = dumpLines(sink.Log());
  ASSERT_EQ(lines.size(), 8u);
  // Eight lines cover 128 EEPROM bytes: the eight written bytes, then 0xFF.
  EXPECT_EQ(lines[0], "000000: 01 02 03 04 05 06 07 08 FF FF FF FF FF FF FF FF");
  EXPECT_EQ(lines[7].substr(0, 7), "000070:");

  ASSERT_TRUE(task.StartReadBack(ReadBackKind::Code));
  ASSERT_TRUE(sink.WaitFinished());
  task.Join();
  lines = dumpLines(sink.Log());
  // The code dump spans 0x3000 + 4096 = 0x4000 bytes, 1024 lines, so the last line starts at
  // 0x3FF0.
  ASSERT_EQ(lines.size(), (0x3000u + 4096) / 16);
  EXPECT_EQ(lines.back().substr(0, 7), "003FF0:");
  EXPECT_TRUE(std::equal(image.begin(), image.end(), doc.ReadCodeBuffer));

  RecordingPrompt prompt;
  ASSERT_TRUE(SaveReadCode(doc, Path("image.hex.txt"), 2, prompt));
  // Saved as hex, "image.hex.txt" comes out as image.txt.hex: the .hex ending is moved to the end
  // of the name.
  const std::string hex = test::ReadFile(Path("image.txt.hex"));
  EXPECT_EQ(hex.substr(0, 17), ":020000040000FA\r\n");
  // At most one 16-byte record per dump line, 1024 in all, plus two further lines.
  EXPECT_LE(std::count(hex.begin(), hex.end(), '\n'), 1024 + 2);
  ASSERT_TRUE(SaveReadCode(doc, Path("code"), 1, prompt));
  EXPECT_EQ(test::ReadFile(Path("code.bin")).size(), 0x3000u + 4096);
  // A folder that does not exist fails the save and prompts the operator once for each attempt.
  EXPECT_FALSE(SaveReadCode(doc, Path("no/dir/code"), 1, prompt));
  EXPECT_EQ(prompt.messages.size(), 1u);
  EXPECT_FALSE(SaveReadCode(doc, Path("no/dir/code"), 2, prompt));
  EXPECT_EQ(prompt.messages.back(), "不能创建文件!");
}

TEST_F(TaskSimTest, VerifyNamesTheFirstDifferingAddress) {
  LoadModel("QZ52R710T4", 2, 0x800);
  sim::ChipConfig good, bad;
  // A faulty cell at 0x0123 makes the read-back differ there, and the verify message must name
  // exactly that address.
  bad.Fault.BadCells = {0x0123};
  StartChips(1, good);
  ProgrammingTask& ok = NewTask(1);
  ok.SetVerify(true);
  RecordingSink& okSink = RunOnce(ok);
  EXPECT_EQ(okSink.success, 1u) << ok.LastMessage();
  EXPECT_TRUE(Has(okSink.Log(), "<--> Code verify success\r\n"));

  tasks.clear();
  sinks.clear();
  fleet.Stop();
  StartChips(1, bad);
  ProgrammingTask& task = NewTask(1);
  task.SetVerify(true);
  RecordingSink& sink = RunOnce(task);
  EXPECT_EQ(sink.failure, 1u);
  EXPECT_TRUE(Has(task.LastMessage(), "Code verify failed at address 0x0123"))
      << task.LastMessage();
}

TEST_F(TaskSimTest, ProductionRecordHasALinePerCycle) {
  LoadModel("QZ52R710T4", 2, 0x400);
  doc.SnStep = 1;
  sim::ChipConfig wrong;
  wrong.Fault.WrongModel = true;
  StartChips(1);
  ProductionRecord record;
  ASSERT_TRUE(record.Open(Path("record.csv")));
  ProgrammingTask& task = NewTask(1);
  task.SetRecord(&record);
  RunOnce(task);
  // No chip serves COM55, so this task records a failing line for the port it could not open.
  ProgrammingTask& missing = NewTask(55);
  missing.SetRecord(&record);
  RunOnce(missing);
  const std::string csv = test::ReadFile(Path("record.csv"));
  std::vector<std::string> lines;
  // Splits on '\n'; text after the last newline would not count as a line.
  for (size_t pos = 0, end; (end = csv.find('\n', pos)) != std::string::npos; pos = end + 1)
    lines.push_back(csv.substr(pos, end - pos));
  // The header plus one line per cycle: the pass on COM1 and the failure on COM55.
  ASSERT_EQ(lines.size(), 3u) << csv;
  EXPECT_EQ(lines[0] + "\n", ProductionRecord::Header());
  EXPECT_TRUE(std::regex_search(
      lines[1],
      std::regex(
          ",COM1,QZ52R710T4,.*fw\\.bin,0x[0-9A-F]{4},0000000000000000,0000000000000000,pass,,")))
      << lines[1];
  EXPECT_TRUE(Has(lines[2], ",COM55,") && Has(lines[2], ",fail,打开COM55失败.,")) << lines[2];
}

TEST_F(TaskSimTest, FortyTasksGiveFortyConsecutiveSerialNumbers) {
  LoadModel("QZ52R710T4", 2, 0x800);
  doc.SnStep = 1;
  doc.IdStep = 2;
  constexpr int kChips = 40;
  StartChips(kChips);
  for (int i = 1; i <= kChips; ++i) NewTask(static_cast<std::uint32_t>(i));
  // All forty tasks start before any is waited for, so their serial reservations overlap in time.
  for (auto& t : tasks) ASSERT_EQ(t->OnDownload(), ProgrammingTask::Start::Started);
  // A generous limit for forty cycles running at once on shared machines.
  for (auto& s : sinks) ASSERT_TRUE(s->WaitFinished(std::chrono::seconds(240)));
  for (auto& t : tasks) t->Join();
  std::set<unsigned> serials, ids;
  for (int i = 0; i < kChips; ++i) {
    EXPECT_EQ(sinks[static_cast<size_t>(i)]->success, 1u)
        << i << ": " << tasks[static_cast<size_t>(i)]->LastMessage();
    const sim::ChipMemory m = Memory(static_cast<size_t>(i));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), m.Code.begin())) << i;
    serials.insert(m.Option[0] | (m.Option[1] << 8));
    ids.insert(m.Option[8] | (m.Option[9] << 8));
  }
  // Forty distinct serials whose smallest is 0 and largest is 39 leave room for neither a gap nor
  // a duplicate.
  ASSERT_EQ(serials.size(), static_cast<size_t>(kChips));
  EXPECT_EQ(*serials.begin(), 0u);
  EXPECT_EQ(*serials.rbegin(), kChips - 1u);  // no gap
  EXPECT_EQ(ids.size(), static_cast<size_t>(kChips));
  // After forty passes with a step of 1, the next serial the document would hand out is 40.
  EXPECT_EQ(doc.OptionImage[0], kChips);
}

}  // namespace
}  // namespace qzisp
