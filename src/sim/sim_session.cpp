/*
 * Gives a simulator session its own copy of the profile in a private temporary directory and
 * points QZISP_PROFILE at it; destruction restores the variable and deletes the directory. Create
 * makes the directory with mkdtemp and copies the user's profile into it, or creates an empty one.
 * TakeOverOrCreate adopts a directory named in kHandedOverProfileVariable if
 * IsHandedOverProfileDir accepts it, and falls back to Create otherwise. HandOver passes the
 * directory to a new process and, once that process has started, leaves the directory to it.
 * StartChipsFor builds a chip configuration from a document and starts that many fleet chips.
 */
#include "sim/sim_session.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string_view>

#include "core/common/profile.h"
#include "core/image/qzisp_doc.h"
#include "sim/sim_chip.h"

namespace qzisp::sim {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDirPrefix = "qzisp-sim-";
constexpr std::size_t kDirSuffixLength = 6;  // mkdtemp's XXXXXX
constexpr const char* kProfileName = "QZ-ISP.ini";

// The temporary directory without a trailing separator, so that the
// directories made in it and a handed-over name compare as paths.
fs::path TempRoot(std::error_code& ec) {
  fs::path root = fs::temp_directory_path(ec).lexically_normal();
  // "/tmp/" becomes "/tmp"; the root "/" itself is left as it is.
  if (!root.has_filename() && root.has_parent_path() && root != root.root_path())
    root = root.parent_path();
  return root;
}

bool OwnedByMe(const struct stat& st) {
  // Compares with the effective user ID, the user the files are created as.
  return st.st_uid == ::geteuid();
}

}  // namespace

// The variable is restored even after a hand-over, and a taken-over directory is removed like a
// created one.
ThrowAwayProfile::~ThrowAwayProfile() {
  if (dir_.empty()) return;
  RestoreProfileVariable();
  // A handed-over directory is the new process's now.
  if (handedOver_) return;
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

// Keeps "unset" apart from "set", so the restore can unset the variable instead of leaving it set
// to something.
void ThrowAwayProfile::RememberProfileVariable() {
  hadPrevious_ = false;
  previous_.clear();
  if (const char* p = std::getenv("QZISP_PROFILE")) {
    hadPrevious_ = true;
    previous_ = p;
  }
}

void ThrowAwayProfile::RestoreProfileVariable() const {
  if (hadPrevious_)
    ::setenv("QZISP_PROFILE", previous_.c_str(), 1);
  else
    ::unsetenv("QZISP_PROFILE");
}

bool ThrowAwayProfile::Create(std::string& error) {
  // TMPDIR is honoured, so a test (or a line with a small /tmp) can say where.
  std::error_code tmpError;
  const fs::path root = TempRoot(tmpError);
  std::string tmpl = (root / (std::string(kDirPrefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X's in tmpl in place. On failure dir_ stays empty, so the destructor
  // does nothing.
  if (tmpError || !::mkdtemp(tmpl.data())) {
    error = "cannot create a temporary directory in " + root.string();
    return false;
  }
  dir_ = tmpl;
  path_ = dir_ + "/" + kProfileName;
  // Remembered before QZISP_PROFILE is pointed at the copy, so the destructor can put back the
  // value from before.
  RememberProfileVariable();
  std::error_code ec;
  const std::string real = Profile::DefaultPath();
  if (std::filesystem::exists(real, ec)) {
    std::filesystem::copy_file(real, path_, ec);
    // By now dir_ is set, so the destructor still restores the variable and removes the half-made
    // directory.
    if (ec) {
      error = "cannot copy the profile " + real + ": " + ec.message();
      return false;
    }
  } else {
    // An empty profile from the start, so that the directory is whole (and
    // can be handed over) even before anything is written to it.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = "cannot create " + path_;
      return false;
    }
    ::close(fd);
  }
  ::setenv("QZISP_PROFILE", path_.c_str(), 1);
  return true;
}

bool IsHandedOverProfileDir(const std::string& dir, std::string& reason) {
  const fs::path given(dir);
  // The checks run in order, and the first one that fails sets reason.
  if (dir.empty() || !given.is_absolute()) {
    reason = "not an absolute path";
    return false;
  }
  // Looks for . and .. before normalising, since normalising would hide a path that climbs into
  // the temporary directory from elsewhere.
  for (const fs::path& part : given) {
    if (part == "." || part == "..") {
      reason = "the path goes through . or ..";
      return false;
    }
  }
  const fs::path p = given.lexically_normal();
  const std::string name = p.filename().string();
  // "qzisp-sim-" followed by exactly six letters or digits, 16 characters in all.
  const bool nameOk = name.size() == kDirPrefix.size() + kDirSuffixLength &&
                      name.starts_with(kDirPrefix) &&
                      std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kDirPrefix.size()),
                                  name.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
  if (!nameOk) {
    reason = "not named qzisp-sim-XXXXXX";
    return false;
  }
  std::error_code ec;
  const fs::path root = TempRoot(ec);
  // The parent must equal the temporary root exactly, so a matching name in a subdirectory is
  // refused.
  if (ec || p.parent_path() != root) {
    reason = "not directly in the temporary directory " + root.string();
    return false;
  }
  // lstat: a symbolic link is not followed, whatever it points to.
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    reason = "not a directory";
    return false;
  }
  // The directory must be owned by the effective user and not writable by group or others.
  if (!OwnedByMe(st) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    reason = "not a directory of this user's own";
    return false;
  }
  const fs::path profile = p / kProfileName;
  // The profile must be a regular file, not a link, owned by the same user.
  if (::lstat(profile.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !OwnedByMe(st)) {
    reason = std::string("holds no ") + kProfileName + " of this user's";
    return false;
  }
  return true;
}

bool ThrowAwayProfile::TakeOverOrCreate(std::string& error) {
  std::string handed;
  // The variable is removed before anything else, so no process started from here later inherits
  // it.
  if (const char* v = std::getenv(kHandedOverProfileVariable)) handed = v;
  ::unsetenv(kHandedOverProfileVariable);
  if (handed.empty()) return Create(error);
  std::string reason;
  if (!IsHandedOverProfileDir(handed, reason)) {
    // notTakenOver_ keeps the reason the handed directory was refused; a fresh directory is made
    // instead.
    notTakenOver_ = handed + ": " + reason;
    return Create(error);
  }
  dir_ = fs::path(handed).lexically_normal().string();
  path_ = dir_ + "/" + kProfileName;
  tookOver_ = true;
  RememberProfileVariable();
  ::setenv("QZISP_PROFILE", path_.c_str(), 1);
  return true;
}

// Returns false when there is no directory or it was already handed over.
bool ThrowAwayProfile::HandOver(const std::function<bool()>& start) {
  if (dir_.empty() || handedOver_) return false;
  // The new process finds the profile it started from, should it not take
  // the directory over after all.
  RestoreProfileVariable();
  ::setenv(kHandedOverProfileVariable, dir_.c_str(), 1);
  const bool started = start();
  ::unsetenv(kHandedOverProfileVariable);
  ::setenv("QZISP_PROFILE", path_.c_str(), 1);
  // Only a successful start gives the directory away, which stops the destructor from removing it.
  handedOver_ = started;
  return started;
}

bool StartChipsFor(SimFleet& fleet, const CQZISPDoc& doc, int count, std::string& error) {
  ChipConfig config;
  std::uint32_t modelBaud = 0;
  doc.Read([&](const DocumentData& d) {
    // A setting of 1 gives a generation 1 chip; every other value gives generation 2.
    config.Generation = d.IspVersionSetting == 1 ? 1 : 2;
    config.Model = d.ModelName;
    modelBaud = d.Settings.BaudRate;
  });
  ApplyModelDescription(config, doc.ProgramDir);
  // Generation 1 chips always use a 56000 line rate, while generation 2 chips use the document's
  // baud rate.
  return fleet.Start(config, count, config.Generation == 1 ? 56000 : modelBaud, error);
}

}  // namespace qzisp::sim
