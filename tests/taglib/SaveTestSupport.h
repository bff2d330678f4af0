// What the tests of stopped saves share: a child process to run a save or a
// read in (killed there, or limited), and whether a folder's file system
// takes the user attribute that marks a rewrite in place.
#pragma once

#include "TempDir.h"

#include <filesystem>
#include <functional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace savetest {

// Runs `body` in a child process: what it gives, or minus the signal that
// ended it (-1000 when the child could not be run or gave nothing).
inline int InChild(const std::function<int()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return -1000;
  const pid_t child = fork();
  if (child < 0) return -1000;
  if (child == 0) {
    close(fds[0]);
    const int r = body();
    (void)!write(fds[1], &r, sizeof r);
    _exit(0);
  }
  close(fds[1]);
  int r = 0;
  const bool got = read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return got ? r : -1000;
}

// The birth time of a file, when the file system keeps one.
inline bool BornAt(const std::string& path, statx_timestamp& born) {
  struct statx sx{};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) != 0 || !(sx.stx_mask & STATX_BTIME))
    return false;
  born = sx.stx_btime;
  return true;
}

// Whether files in `folder` take user attributes (a rewrite in place marks
// the song with one; without them it is refused).
inline bool TakesUserAttributes(const std::filesystem::path& folder) {
  const std::string probe = (folder / "attribute-probe").string();
  TempDir::Write(probe, std::string("x"));
  const bool ok = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
  unlink(probe.c_str());
  return ok;
}

}  // namespace savetest
