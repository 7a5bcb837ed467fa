#include "cli/console_sink.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>

namespace qzisp::cli {
namespace {

TEST(ConsoleSinkTest, RowShowsTheProgressWithinItsRange) {
  ConsoleBoard board(false);
  ConsoleSink sink(board, "COM3", false);
  const struct {
    unsigned range, position;
    const char* percent;
    std::size_t filled;  // of the bar's 24 marks
  } cases[] = {
      {8, 0, "  0%", 0},
      {8, 4, " 50%", 12},
      {8, 8, "100%", 24},
      // A position past its range (a new, smaller range set between two
      // reports) shows a full bar, never more than the bar holds.
      {8, 9, "100%", 24},
      {0, 5, "  0%", 0},
  };
  for (const auto& c : cases) {
    sink.ProgressRange(c.range);
    sink.ProgressPosition(c.position);
    const std::string row = sink.Row();
    EXPECT_NE(row.find(c.percent), std::string::npos) << row;
    const auto open = row.find('['), close = row.find(']');
    ASSERT_NE(open, std::string::npos) << row;
    ASSERT_EQ(close - open - 1, 24u) << row;
    EXPECT_EQ(std::string(row, open + 1, c.filled), std::string(c.filled, '#')) << row;
    EXPECT_EQ(row.find('#', open + 1 + c.filled), std::string::npos) << row;
  }
}

TEST(ConsoleSinkTest, ProgressWithoutATerminalTakesNoLock) {
  // Forty tasks report every piece: off a terminal, where no bar is drawn,
  // a report must not wait for the screen's lock.
  ConsoleBoard board(false);
  ConsoleSink sink(board, "COM3", false);
  std::unique_lock held(board.Mutex());
  auto report = std::async(std::launch::async, [&] {
    sink.ProgressRange(16);
    for (unsigned p = 1; p <= 16; ++p) sink.ProgressPosition(p);
  });
  const bool done = report.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  held.unlock();
  report.wait();
  EXPECT_TRUE(done);
  EXPECT_NE(sink.Row().find("100%"), std::string::npos) << sink.Row();
}

}  // namespace
}  // namespace qzisp::cli
