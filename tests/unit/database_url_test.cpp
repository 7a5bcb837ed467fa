// A line database's connection text as shown in messages and logs: the
// password never appears, whatever form the text takes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/common/profile.h"
#include "core/work/line_database.h"
#include "temp_dir.h"

namespace qzisp {
namespace {

TEST(DatabaseUrl, NoFormOfTheConnectionTextShowsItsPassword) {
  struct Case {
    std::string url, secret, shown;
  } cases[] = {
      {"postgresql://line:S3cret@db.example/qz", "S3cret", "postgresql://line:***@db.example/qz"},
      {"postgresql://line:p%40ss@db/qz?sslmode=require", "p%40ss", "line:***@db/qz?sslmode"},
      {"postgresql:///qz?host=/tmp&user=line&password=S3cret", "S3cret", "&password=***"},
      {"host=db user=line password=S3cret dbname=qz", "S3cret", "password=*** dbname=qz"},
      {"host=db password='sec ret word' dbname=qz", "sec ret word", "dbname=qz"},
      {"host=db password = S3cret dbname=qz", "S3cret", "dbname=qz"},
      {"postgresql://line@db/qz", "", "postgresql://line@db/qz"},
  };
  for (const auto& c : cases) {
    const std::string shown = RedactDatabaseUrl(c.url);
    if (!c.secret.empty()) {
      EXPECT_EQ(shown.find(c.secret), std::string::npos) << c.url;
    }
    EXPECT_NE(shown.find(c.shown), std::string::npos) << c.url << " -> " << shown;
    // A server's or the library's message that quotes the password (as
    // the library reads it: not percent-encoded).
    const std::string message = "FATAL: password " + c.secret + " refused for " + c.url;
    if (!c.secret.empty() && c.secret.find('%') == std::string::npos) {
      EXPECT_EQ(ScrubPassword(message, c.url).find(c.secret), std::string::npos) << c.url;
    }
  }
}

// A profile holding the line's password is made private to its owner; one
// without a password is left as it is.
TEST(DatabaseUrl, AProfileHoldingAPasswordIsReadableByItsOwnerOnly) {
  test::TempDir dir("qzisp-url");
  struct Case {
    std::string database;
    mode_t mode;
  } cases[] = {
      {"postgresql://line:S3cret@db/qz", 0600},
      {"host=db user=line password=S3cret dbname=qz", 0600},
      {"postgresql://line@db/qz", 0644},
  };
  for (const auto& c : cases) {
    const std::string path = dir.Path("profile.ini");
    std::ofstream(path) << "[Line]\nDatabase=" << c.database << "\n";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    Profile profile(path);
    EXPECT_EQ(LineConfig::FromProfile(profile).Database, c.database);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.database;
  }
}

}  // namespace
}  // namespace qzisp
