/*
 * Fills a FileStatus from statx, asking for the birth time along with the basic fields, and leaves
 * out untouched when the call fails.
 */
#include "core/image/file_status.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace qzisp {

bool GetFileStatus(const std::string& path, FileStatus& out) {
  struct statx sx {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  FileStatus st;
  st.FullName = path;
  st.Size = sx.stx_size;
  // The birth time is used only when stx_mask reports it; otherwise the change time takes its
  // place.
  st.CreationTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : sx.stx_ctime.tv_sec;
  st.ModificationTime = sx.stx_mtime.tv_sec;
  st.ModificationNanos = sx.stx_mtime.tv_nsec;
  st.AccessTime = sx.stx_atime.tv_sec;
  st.ChangeTime = sx.stx_ctime.tv_sec;
  st.ChangeNanos = sx.stx_ctime.tv_nsec;
  st.Attributes = sx.stx_mode;
  out = std::move(st);
  return true;
}

}  // namespace qzisp
