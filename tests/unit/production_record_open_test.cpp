// Several programs recording into one file that none of them has created yet.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/common/serial_number.h"
#include "core/work/production_record.h"
#include "temp_dir.h"

namespace {

TEST(ProductionRecordOpen, ProcessesCreatingOneRecordAtOnceWriteOneHeader) {
  qzisp::test::TempDir temp{"qzisp-record-open"};
  for (int round = 0; round < 20; ++round) {
    const std::string path = temp.Path() + "rec" + std::to_string(round) + ".csv";
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> children;
    for (int k = 0; k < 6; ++k) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        char c;
        // Every child waits here until the gate closes, then all open at once.
        while (::read(gate[0], &c, 1) > 0) {
        }
        qzisp::ProductionRecord record;
        ::_exit(record.Open(path) ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(path);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, qzisp::ProductionRecord::Header()) << "round " << round;
  }
}

// RFC 4180 quoting, and no cell a spreadsheet would run as a formula.
TEST(ProductionRecordCsv, FieldsAreQuotedAndFormulasKeptAsText) {
  struct Case {
    std::string field, cell;
  } cases[] = {
      {"COM3", "COM3"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
      {"+1", "\"'+1\""},
      {"-2", "\"'-2\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\tx", "\"'\tx\""},
      {"", ""},
      {"a=b", "a=b"},
  };
  for (const auto& c : cases) EXPECT_EQ(qzisp::CsvField(c.field), c.cell) << c.field;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

void WriteAll(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

qzisp::CycleRecord Row(int k) {
  qzisp::CycleRecord r;
  r.Time = "2026-12-13T10:00:00+01:00";
  r.Port = "COM" + std::to_string(k % 40 + 1);
  r.Model = "QZ52R710T4";
  r.SerialNumber = qzisp::SerialHexOf(static_cast<std::uint64_t>(0x1000 + k));
  r.Success = true;
  r.Code = "pass";
  r.RecordId = qzisp::NewRecordId();
  return r;
}

// What a file already holds decides whether rows go on: this version's
// header, a header or a row cut short by a crash (cut back), or something
// else (refused, untouched).
TEST(ProductionRecordOpen, WhatTheFileHoldsDecidesWhetherRowsGoOn) {
  qzisp::test::TempDir temp{"qzisp-record-open"};
  const std::string header = qzisp::ProductionRecord::Header();
  const std::string row = qzisp::ProductionRecord::Line(Row(1));
  const std::string earlier =
      "time,port,model,firmware,code_crc16,serial_number,id,result,message,seconds\n"
      "2026-01-01 10:00:00,COM1,QZ52R710T4,fw.hex,0x1234,0000000000000001,0000000000000000,"
      "pass,,1.00\n";
  struct Case {
    std::string name, before, after;
    qzisp::RecordRefusal refusal;
  } cases[] = {
      {"header cut short", header.substr(0, 12), header, qzisp::RecordRefusal::None},
      {"row cut short", header + row + row.substr(0, 30), header + row, qzisp::RecordRefusal::None},
      {"only a row cut short", header + row.substr(0, 30), header, qzisp::RecordRefusal::None},
      {"whole", header + row, header + row, qzisp::RecordRefusal::None},
      {"earlier version", earlier, earlier, qzisp::RecordRefusal::EarlierVersion},
      {"another file", "name,age\nx,1\n", "name,age\nx,1\n", qzisp::RecordRefusal::NotARecord},
  };
  for (const auto& c : cases) {
    const std::string path = temp.Path() + "rec.csv";
    WriteAll(path, c.before);
    qzisp::ProductionRecord record;
    EXPECT_EQ(record.Open(path), c.refusal == qzisp::RecordRefusal::None) << c.name;
    EXPECT_EQ(record.Refusal(), c.refusal) << c.name;
    EXPECT_EQ(ReadAll(path), c.after) << c.name;
  }
}

// After a crash the store hands back rows the file may or may not hold:
// only those it lacks are appended, however far back the others are.
TEST(ProductionRecordOpen, CompleteAppendsOnlyTheRowsTheFileLacks) {
  qzisp::test::TempDir temp{"qzisp-record-open"};
  const std::string path = temp.Path() + "rec.csv";
  qzisp::ProductionRecord record;
  ASSERT_TRUE(record.Open(path));
  std::vector<qzisp::CycleRecord> written;
  for (int k = 0; k < 2000; ++k) {  // well beyond one read from the end
    written.push_back(Row(k));
    ASSERT_TRUE(record.Append(written.back()));
  }
  const std::vector<qzisp::CycleRecord> asked = {written.front(), Row(5000), written[1000],
                                                 Row(5001), written.back()};
  std::size_t appended = 0;
  std::string error;
  ASSERT_TRUE(record.Complete(asked, appended, error)) << error;
  EXPECT_EQ(appended, 2u);
  ASSERT_TRUE(record.Complete(asked, appended, error)) << error;
  EXPECT_EQ(appended, 0u);
  const std::string text = ReadAll(path);
  for (const auto& r : asked) {
    std::size_t count = 0;
    for (std::size_t at = 0; (at = text.find("," + r.RecordId + "\n", at)) != std::string::npos;
         ++at)
      ++count;
    EXPECT_EQ(count, 1u) << r.RecordId;
  }
  // The missing ones go at the end, in the order given.
  const std::string tail =
      qzisp::ProductionRecord::Line(asked[1]) + qzisp::ProductionRecord::Line(asked[3]);
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

}  // namespace
