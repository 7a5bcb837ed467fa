#include "core/common/file_io.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace qzisp {
namespace {

class FileIoTest : public test::ProgramDirTest {};

// A writer killed before its rename leaves its temporary file; the next
// write of that file removes it, but never the file of a writer still alive
// nor those of other files.
TEST_F(FileIoTest, WriteRemovesTemporariesOfDeadWritersOnly) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const std::string dead = std::to_string(child), alive = std::to_string(::getppid());
  const std::string stale = Path("QZ-ISP.ini.tmp." + dead + ".0");
  const std::string live = Path("QZ-ISP.ini.tmp." + alive + ".3");
  const std::string other = Path("PSW.LOG.tmp." + dead + ".0");
  const std::string odd = Path("QZ-ISP.ini.tmp.x" + dead + ".0");
  for (const auto& p : {stale, live, other, odd}) test::WriteFile(p, "half");

  ASSERT_TRUE(WriteFileAtomic(Path("QZ-ISP.ini"), "[Settings]\n"));
  EXPECT_EQ(test::ReadFile(Path("QZ-ISP.ini")), "[Settings]\n");
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::exists(odd));
}

}  // namespace
}  // namespace qzisp
