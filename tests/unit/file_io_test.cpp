#include "core/common/file_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>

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

// Runs fn in a child process as an unprivileged user, so that file modes bind
// even when the tests run as root; its result is the child's exit status.
int AsNobody(const std::function<int()>& fn) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
    ::_exit(fn());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Names that are no regular file are refused at once: a FIFO without a
// writer would block a plain open for ever, a device may not even be opened.
TEST_F(FileIoTest, ReadsRefuseEverythingButRegularFilesAtOnce) {
  ASSERT_EQ(::mkfifo(Path("fifo.hex").c_str(), 0644), 0);
  std::filesystem::create_directories(Path("folder.qzf"));
  struct Case {
    std::string path;
    int error;
  } cases[] = {
      {Path("fifo.hex"), EINVAL},
      {"/dev/null", EINVAL},
      {Path("folder.qzf"), EISDIR},
      {Path("missing.bin"), ENOENT},
  };
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    std::string out = "old";
    errno = 0;
    EXPECT_FALSE(ReadWholeFile(c.path, out)) << c.path;
    EXPECT_EQ(errno, c.error) << c.path;
    EXPECT_TRUE(out.empty()) << c.path;
    EXPECT_FALSE(ReadFileHead(c.path, out, 16)) << c.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.path;
  }

  test::WriteFile(Path("f.bin"), "0123456789");
  std::string out;
  EXPECT_FALSE(ReadWholeFile(Path("f.bin"), out, 9));
  EXPECT_EQ(errno, EFBIG);
  ASSERT_TRUE(ReadFileHead(Path("f.bin"), out, 4));
  EXPECT_EQ(out, "0123");
  ASSERT_TRUE(ReadWholeFile(Path("f.bin"), out, 10));
  EXPECT_EQ(out, "0123456789");
}

TEST_F(FileIoTest, SymbolicLinksKeepPointingAtTheReplacedFile) {
  std::filesystem::create_directories(Path("real"));
  test::WriteFile(Path("real/fw.bin"), "old");
  ::symlink("real/fw.bin", Path("relative.bin").c_str());
  ::symlink(Path("relative.bin").c_str(), Path("chain.bin").c_str());  // link to a link
  ::symlink("real/new.bin", Path("dangling.bin").c_str());

  ASSERT_TRUE(WriteFileAtomic(Path("chain.bin"), "new"));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("chain.bin")));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("relative.bin")));
  EXPECT_EQ(test::ReadFile(Path("real/fw.bin")), "new");

  // A link to a file not yet there creates that file.
  ASSERT_TRUE(WriteFileAtomic(Path("dangling.bin"), "created"));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("dangling.bin")));
  EXPECT_EQ(test::ReadFile(Path("real/new.bin")), "created");

  // The temporary file lies beside the target, not beside the link.
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST_F(FileIoTest, ProtectedFilesAreNotReplaced) {
  test::WriteFile(Path("golden.bin"), "golden");
  ::chmod(Path("golden.bin").c_str(), 0444);
  errno = 0;
  EXPECT_FALSE(WriteFileAtomic(Path("golden.bin"), "other"));
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(test::ReadFile(Path("golden.bin")), "golden");

  std::filesystem::create_directories(Path("folder.bin"));
  EXPECT_FALSE(WriteFileAtomic(Path("folder.bin"), "x"));
  EXPECT_TRUE(std::filesystem::is_directory(Path("folder.bin")));

  // A writable file keeps its mode through the replacement.
  test::WriteFile(Path("shared.bin"), "a");
  ::chmod(Path("shared.bin").c_str(), 0664);
  ASSERT_TRUE(WriteFileAtomic(Path("shared.bin"), "b"));
  struct stat st {};
  ASSERT_EQ(::stat(Path("shared.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
}

// Where the folder refuses new files, a writable file is rewritten in place;
// a new file there fails with the folder's reason.
TEST_F(FileIoTest, ReadOnlyFolderTakesTheWriteInPlace) {
  const std::string folder = Path("ro");
  std::filesystem::create_directories(folder);
  test::WriteFile(folder + "/fw.hex", "old");
  ::chmod((folder + "/fw.hex").c_str(), 0666);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
  }
  ::chmod(folder.c_str(), 0555);

  EXPECT_EQ(AsNobody([&] { return WriteFileAtomic(folder + "/fw.hex", "new") ? 0 : 1; }), 0);
  EXPECT_EQ(test::ReadFile(folder + "/fw.hex"), "new");
  EXPECT_EQ(AsNobody([&] {
              return !WriteFileAtomic(folder + "/other.hex", "x") && errno == EACCES ? 0 : 1;
            }),
            0);
  EXPECT_FALSE(std::filesystem::exists(folder + "/other.hex"));
  ::chmod(folder.c_str(), 0755);
}

// The longest legal names still get a temporary file of their own.
TEST_F(FileIoTest, NamesUpToTheLimitCanBeWritten) {
  for (std::size_t length : {200u, 242u, 255u}) {
    const std::string name = Path(std::string(length - 4, 'n') + ".bin");
    ASSERT_TRUE(WriteFileAtomic(name, "data")) << length << ": " << std::strerror(errno);
    EXPECT_EQ(test::ReadFile(name), "data");
    ASSERT_TRUE(WriteFileAtomic(name, "again")) << length;
    EXPECT_EQ(test::ReadFile(name), "again");
  }
}

}  // namespace
}  // namespace qzisp
