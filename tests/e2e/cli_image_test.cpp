// qzisp-cli as a script would use it: the real executable beside its data.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "temp_dir.h"

namespace {

// Exit status of one run, or -1 when the shell did not exit normally (killed by a signal), with
// everything it wrote to stdout and to stderr.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

class CliImageTest : public ::testing::Test {
 protected:
  // Names are appended straight onto dir_ throughout, so the path is expected to end in a
  // separator.
  void SetUp() override { dir_ = temp_.Path(); }

  CliRun Cli(const std::string& args, const std::string& env = "") {
    const std::string cmd = env + "QZISP_PROFILE=" + dir_ + "profile.ini " + QZISP_BIN_DIR +
                            "/qzisp-cli " + args + " >" + dir_ + "out 2>" + dir_ + "err";
    // std::system returns a raw wait status; WIFEXITED and WEXITSTATUS take the exit code out of
    // it.
    int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Read(dir_ + "out"), Read(dir_ + "err")};
  }
  // A file that cannot be opened reads as an empty string.
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before any Cli call reads it.
  void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_ + name, std::ios::binary) << bytes;
  }
  qzisp::test::TempDir temp_{"qzisp-cli"};
  std::string dir_;
};

// CRC-16/XMODEM computed bit by bit, independently of the program's table.
std::uint16_t ReferenceCrc(const std::vector<std::uint8_t>& data) {
  std::uint16_t crc = 0;
  for (auto b : data) {
    // XMODEM form: initial value 0, polynomial 0x1021, no reflection and no final XOR; each byte
    // goes into the high half, then eight shift steps.
    crc ^= static_cast<std::uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

// One Intel HEX record: count, big-endian 16-bit address, type, data, then a checksum.
std::string HexRecord(unsigned address, unsigned type, const std::vector<std::uint8_t>& data,
                      bool lower) {
  std::vector<std::uint8_t> rec = {
      static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(address >> 8),
      static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(type)};
  rec.insert(rec.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (auto b : rec) sum += b;
  // The checksum is the two's complement of the byte sum, so the whole record sums to 0 mod 256;
  // for the end record 00 0000 01 the sum is 1 and the checksum FF.
  rec.push_back(static_cast<std::uint8_t>(-sum));
  std::string s = ":";
  char buf[3];
  for (auto b : rec) {
    // lower picks lower-case digits, so readers are tested on both cases.
    std::snprintf(buf, sizeof buf, lower ? "%02x" : "%02X", b);
    s += buf;
  }
  return s;
}

std::string CrcLine(const std::string& out) {
  auto pos = out.find("CRC16: 0x");
  // The offset 9 is the length of "CRC16: 0x"; the four hex digits follow it, and a missing line
  // gives an empty string.
  return pos == std::string::npos ? "" : out.substr(pos + 9, 4);
}

TEST_F(CliImageTest, CrcAgreesWithIndependentComputation) {
  // As other tools write HEX: both digit cases, extended address records,
  // CR LF line ends, records of 32 bytes.
  std::vector<std::uint8_t> image(0x3000, 0);
  // Extended linear address record (type 04) with upper address 0.
  std::string text = ":020000040000FA\r\n";
  for (unsigned a = 0; a < 0x2000; a += 32) {
    std::vector<std::uint8_t> data(32);
    for (unsigned i = 0; i < 32; ++i)
      data[i] = image[a + i] = static_cast<std::uint8_t>((a * 7 + i * 13) ^ (a >> 5));
    // Odd-numbered records are written in lower case, even-numbered in upper.
    text += HexRecord(a, 0, data, (a / 32) % 2 == 1) + "\r\n";
  }
  text += ":00000001FF\r\n";
  Write("other.hex", text);
  CliRun r = Cli("info " + dir_ + "other.hex --model QZ52R710T4 --lang en --no-dump");
  ASSERT_EQ(r.status, 0) << r.err;
  char expected[5];
  // %04X gives the four upper-case digits CrcLine extracts.
  std::snprintf(expected, sizeof expected, "%04X", ReferenceCrc(image));
  EXPECT_EQ(CrcLine(r.out), expected);
  EXPECT_NE(r.out.find("File name：other.hex\n"), std::string::npos);
  EXPECT_NE(r.out.find("Code size：0x2000 Bytes 8K"), std::string::npos);
  EXPECT_EQ(r.out.find("CODE:"), std::string::npos);
  // The input used CR LF, yet the program's own output must not carry CR.
  EXPECT_EQ(r.out.find('\r'), std::string::npos);  // console lines end in \n
}

TEST_F(CliImageTest, InfoDumpsInChinese) {
  // Two bytes at 0x10; the dump's last row, 0x2FF0, shows it covers the whole 0x3000 area.
  Write("a.hex", HexRecord(0x10, 0, {0xAB, 0xCD}, false) + "\n:00000001FF\n");
  CliRun r = Cli("info " + dir_ + "a.hex --lang zh");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("文件名称：a.hex\n"), std::string::npos);
  EXPECT_NE(r.out.find("\nCODE:\n000000: 00"), std::string::npos);
  EXPECT_NE(r.out.find("\n000010: AB CD 00"), std::string::npos);
  EXPECT_NE(r.out.find("\n002FF0: "), std::string::npos);
  EXPECT_NE(r.out.find("\nEEPROM:\n"), std::string::npos);
}

TEST_F(CliImageTest, ConvertWritesTheProgramsHexLayout) {
  Write("a.hex",
        HexRecord(0x0120, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, true) + "\n" +
            HexRecord(0x2FF8, 0, {0xEE}, false) + "\n:00000001FF\n");
  CliRun r = Cli("convert " + dir_ + "a.hex " + dir_ + "b.hex");
  ASSERT_EQ(r.status, 0) << r.err;
  // Only rows holding non-zero data are written, 16 bytes each. Checksum of the last row:
  // 0x10+0x2F+0xF0+0xEE = 0x21D, low byte 0x1D, negated 0xE3.
  EXPECT_EQ(Read(dir_ + "b.hex"),
            ":020000040000FA\r\n"
            ":10012000000102030405060708090A0B0C0D0E0F57\r\n"
            ":102FF0000000000000000000EE00000000000000E3\r\n"
            ":00000001FF\r\n");

  r = Cli("convert " + dir_ + "b.hex " + dir_ + "c.bin");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string bin = Read(dir_ + "c.bin");
  ASSERT_EQ(bin.size(), 0x3000u);
  // 0x12F is the last byte of the 16-byte record at 0x120, whose value is 15.
  EXPECT_EQ(static_cast<unsigned char>(bin[0x12F]), 15);
  EXPECT_EQ(static_cast<unsigned char>(bin[0x2FF8]), 0xEE);
}

TEST_F(CliImageTest, FailuresExitNonZeroWithTheMessage) {
  struct Case {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"info " + dir_ + "missing.hex --lang en", 1, "fail to open file"},
      {"info " + dir_ + "missing.bin --lang zh", 1, "读取bin文件失败"},
      {"info x.hex --model NoSuchModel", 2, "no model description for \"NoSuchModel\""},
      {"info", 2, "usage: qzisp-cli info"},
      {"info a b", 2, "usage:"},
      {"info a.hex --bogus", 2, "unknown option --bogus"},
      {"info a.hex --lang fr", 2, "--lang takes zh or en"},
      {"frobnicate", 2, "unknown command"},
      {"convert " + dir_ + "a.hex " + dir_ + "no/dir/b.hex --lang en", 1, "Cannot write the file"},
      {"convert " + dir_ + "a.hex " + dir_ + "b.txt --lang en", 1, "must contain .bin or .hex"},
  };
  // Written once before the runs; the cases that read a.hex need it to exist.
  Write("a.hex", HexRecord(0, 0, {1}, false) + "\n");
  for (const auto& c : cases) {
    CliRun r = Cli(c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\nstderr: " << r.err;
  }
  // A refused target name must not leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "b.txt"));

  // One byte at 0x3000 makes the code 0x3001 bytes, one past the model's 0x3000; the message is
  // matched with the spacing the program prints.
  Write("big.hex", HexRecord(0x3000, 0, {1}, false) + "\n");
  CliRun r = Cli("info " + dir_ + "big.hex --lang en --model QZ52R710T4");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("The code file size is 0 x3001"), std::string::npos) << r.err;
}

// Targets the user protected stay as they are; a link stays a link and the
// file it points to gets the export.
TEST_F(CliImageTest, ConvertRespectsProtectedAndLinkedTargets) {
  Write("a.hex", HexRecord(0, 0, {0x42}, false) + "\n");
  Write("golden.bin", "golden");
  ::chmod((dir_ + "golden.bin").c_str(), 0444);
  CliRun r = Cli("convert " + dir_ + "a.hex " + dir_ + "golden.bin --lang en");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_EQ(Read(dir_ + "golden.bin"), "golden");

  std::filesystem::create_directories(dir_ + "release");
  Write("release/fw.bin", "old");
  // The link's relative target resolves against the link's directory, so it names dir_ +
  // "release/fw.bin".
  std::filesystem::create_symlink("release/fw.bin", dir_ + "current.bin");
  r = Cli("convert " + dir_ + "a.hex " + dir_ + "current.bin --lang en");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_ + "current.bin"));
  const std::string bin = Read(dir_ + "release/fw.bin");
  ASSERT_EQ(bin.size(), 0x3000u);
  EXPECT_EQ(bin[0], 0x42);
}

// Every failure says why, and nothing from a file reaches the terminal raw.
TEST_F(CliImageTest, FailuresSayWhyWithFileTextsEscaped) {
  // A FIFO with no writer blocks a plain open for reading; the 10 s bound checks that info reports
  // the open failure instead of hanging.
  ASSERT_EQ(::mkfifo((dir_ + "fifo.hex").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir_ + "fifo.qzf").c_str(), 0644), 0);
  for (const char* name : {"fifo.hex", "fifo.qzf", "missing.qzf"}) {
    const auto start = std::chrono::steady_clock::now();
    CliRun r = Cli(std::string("info ") + dir_ + name + " --lang en");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << name;
    EXPECT_EQ(r.status, 1) << name;
    EXPECT_NE(r.err.find("fail to open file"), std::string::npos) << name << ": " << r.err;
  }

  // A name with escape sequences (retitle the terminal, clear the screen).
  CliRun r = Cli("info \"" + dir_ + "$(printf 'x\\033]0;owned\\007\\033[2J.hex')\" --lang en");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("x\\x1B]0;owned\\x07\\x1B[2J.hex"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.err.find('\x07'), std::string::npos);
}

// A project is checked against the model it was saved for, whatever model
// the profile has selected.
TEST_F(CliImageTest, ProjectsOpenForTheirOwnModel) {
  // Code at 0xA000 does not fit the profile's QZ52R710T4 (0x3000 bytes), so info and convert
  // succeed only when the project's own model is used.
  Write("big.hex", HexRecord(0xA000, 0, {0x5A}, false) + "\n");  // 40 KiB of code
  Write("profile.ini", "[Settings]\nMCU=QZ52R710T4\n");
  CliRun r = Cli("project save " + dir_ + "big.qzf --from " + dir_ + "big.hex --model QZ17F364");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Cli("info " + dir_ + "big.qzf --lang en --no-dump");
  EXPECT_EQ(r.status, 0) << r.err;
  r = Cli("project show " + dir_ + "big.qzf");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("model: QZ17F364\n"), std::string::npos) << r.out;
  r = Cli("convert " + dir_ + "big.qzf " + dir_ + "big.bin");
  EXPECT_EQ(r.status, 0) << r.err;
}

// Only usable descriptions are listed; the others are named on stderr.
TEST_F(CliImageTest, ModelsListsOnlyUsableDescriptions) {
  // A directory named DIR.dev, an upper-case extension and a name containing ']' must all be left
  // out; only the last is named on stderr.
  std::filesystem::create_directories(dir_ + "prog/MCU/DIR.dev");
  Write("prog/MCU/Good.dev", "[Flash]\nSize=0x4000\n");
  Write("prog/MCU/UPPER.DEV", "[Flash]\nSize=0x4000\n");
  Write("prog/MCU/X]Y.dev", "[Flash]\nSize=0x4000\n");
  // Models are read from prog/MCU here; without this the sample descriptions are listed, as the
  // next test shows.
  const std::string env = "QZISP_PROGRAM_DIR=" + dir_ + "prog ";
  CliRun r = Cli("models", env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Good"), std::string::npos) << r.out;
  for (const char* absent : {"UPPER", "DIR", "X]Y"})
    EXPECT_EQ(r.out.find(absent), std::string::npos) << absent;
  EXPECT_NE(r.err.find("X]Y.dev"), std::string::npos) << r.err;

  // Chosen anyway, a contradicting description is refused naming its key.
  Write("prog/MCU/Bad.dev", "[Flash]\nSize=0x4000\n[ROM]\nSize=0x3800\n");
  Write("a.hex", HexRecord(0, 0, {1}, false) + "\n");
  r = Cli("info " + dir_ + "a.hex --model Bad --lang en", env);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("[ROM] Size"), std::string::npos) << r.err;
}

TEST_F(CliImageTest, ModelsListsTheSamples) {
  CliRun r = Cli("models");
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* m : {"QZ52R710T4", "QZ18F332", "QZ17F364", "QZ51V108"})
    EXPECT_NE(r.out.find(m), std::string::npos) << m;
  // Matched with its exact column spacing.
  EXPECT_NE(r.out.find("QZ52R710T4                 0x3000   0xa00"), std::string::npos) << r.out;
}

TEST_F(CliImageTest, PortsListsHandMadePortsInNumberOrder) {
  // COM12 precedes COM2 in the file, COM0 is out of range, and COM2 appears twice.
  Write("profile.ini",
        "[Ports]\nCOM12=/dev/qzisp-no-such-port,adapter\nCOM2=/dev/null\nCOM0=/dev/x\nCOM2=/dev/"
        "zero\n");
  CliRun r = Cli("ports");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto com2 =
      r.out.find("COM2         /dev/null                        present  no (DTR/RTS only)");
  const auto com12 = r.out.find("COM12        /dev/qzisp-no-such-port          missing  yes");
  ASSERT_NE(com2, std::string::npos) << r.out;
  ASSERT_NE(com12, std::string::npos) << r.out;
  // Number order: as text, COM12 would sort before COM2.
  EXPECT_LT(com2, com12);
  EXPECT_NE(
      r.out.find(
          "[Ports] line 3 not used: COM0=/dev/x (\"COM0\" is not a port name COM1 to COM1024)"),
      std::string::npos)
      << r.out;
  // Of two lines for the same port, the first is kept.
  EXPECT_NE(r.out.find("[Ports] line 4 not used: COM2=/dev/zero (COM2 is given on an earlier line, "
                       "which is kept)"),
            std::string::npos)
      << r.out;
}

}  // namespace
