// Several programs recording into one file that none of them has created yet.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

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

}  // namespace
