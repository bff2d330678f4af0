// The sweep of a folder: the hidden new files and journals that killed saves
// left there, and copies of the earlier form. See SafeFile.h for the rules.
#include "safefile/SafeFile.h"
#include "safefile/Internal.h"

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace safefile {

namespace detail {

// Handles the journal with this token in dir, unless a live save holds it:
// when the file behind the extra name still carries the mark with this
// token, the journal is finished as that mark says (the copy's content goes
// back into it, or the journal and the mark go); otherwise both names are
// removed and nothing is written. 0, or the error (kErrBusy for a running
// save or a reader).
int SweepJournal(int dir, const std::string& token) {
  const int copy = openat(dir, CopyName(token).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (copy < 0 && errno != ENOENT) return errno;
  struct stat cs;
  if (copy >= 0 && (fstat(copy, &cs) != 0 || !S_ISREG(cs.st_mode))) {
    close(copy);
    return EINVAL;  // not ours: left as it is
  }
  if (copy >= 0 && !LockWhole(copy)) {
    close(copy);
    return kErrBusy;  // a save is making or using it
  }
  int result = 0;
  bool marked = false;
  const int song = openat(dir, SongName(token).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (song >= 0) {
    struct stat st;
    Mark m;
    if (fstat(song, &st) == 0 && S_ISREG(st.st_mode)) {
      if (TryLock(song, kSaveLock, F_WRLCK) != 0 || TryLock(song, kContentLock, F_WRLCK) != 0) {
        result = kErrBusy;
      } else if (ReadMark(song, st, m) && m.token == token) {
        marked = true;
        if (m.phase == Phase::kWhole) result = DropMarkedJournal(song, m);
        else result = copy >= 0 ? Restore(song, dir, m, false, copy) : kErrUnfinished;
      }
    }
    close(song);
  }
  if (copy >= 0) close(copy);
  // Without the mark the save finished, or never began to overwrite: the
  // names go, and nothing is written anywhere.
  if (result == 0 && !marked) DropJournal(dir, token);
  return result;
}

// The birth time of a file (statx), when the file system keeps one.
bool BirthTime(int dir, const char* name, int flags, statx_timestamp& born) {
  struct statx sx{};
  if (statx(dir, name, flags | AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_INO, &sx) != 0) return false;
  if (!(sx.stx_mask & STATX_BTIME)) return false;
  born = sx.stx_btime;
  return true;
}

bool Before(const statx_timestamp& a, const statx_timestamp& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// A copy in the earlier form, named by an inode number alone: it goes back
// only into a file of this folder with that number and several names that
// was born before the copy (a file that took the number over after the
// song was deleted was born after it). A copy that no file matches is
// removed; one whose match cannot be told (a file system without birth
// times, or both born within one tick of its clock) is left alone. 0, or
// the error (kErrBusy while a save of that form holds it).
int SweepLegacyCopy(int dir, const std::string& copyName, ino_t inode) {
  const int copy = openat(dir, copyName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (copy < 0) return errno == ENOENT ? 0 : errno;
  struct stat cs;
  if (fstat(copy, &cs) != 0 || !S_ISREG(cs.st_mode)) {
    close(copy);
    return EINVAL;
  }
  if (!LockWhole(copy)) {
    close(copy);
    return kErrBusy;
  }
  std::string name;
  const int listing = dup(dir);
  DIR* d = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!d && listing >= 0) close(listing);
  if (d) {
    rewinddir(d);
    while (const dirent* e = readdir(d)) {
      if (e->d_ino == inode && copyName != e->d_name) {
        name = e->d_name;
        break;
      }
    }
    closedir(d);
  }
  int result = 0;
  bool keep = false;
  const int song = name.empty() ? -1 : openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat st;
  if (song >= 0 && fstat(song, &st) == 0 && S_ISREG(st.st_mode) && st.st_ino == inode && st.st_nlink > 1) {
    statx_timestamp songBorn{}, copyBorn{};
    if (!BirthTime(song, "", AT_EMPTY_PATH, songBorn) || !BirthTime(copy, "", AT_EMPTY_PATH, copyBorn)) {
      keep = true;
    } else if (Before(songBorn, copyBorn)) {
      if (TryLock(song, kSaveLock, F_WRLCK) != 0 || TryLock(song, kContentLock, F_WRLCK) != 0) result = kErrBusy;
      else if ((result = Reserve(song, cs.st_size)) == 0 && (result = WithinSizeLimit(cs.st_size)) == 0)
        result = CopyBack(copy, song, cs.st_size, st);
    } else {
      keep = !Before(copyBorn, songBorn);  // born after the copy: another file, which is left alone
    }
  } else if (song < 0 && !name.empty() && errno != ENOENT) {
    result = errno;
  }
  if (song >= 0) close(song);
  close(copy);
  if (result != 0 || keep) return result;
  if (unlinkat(dir, copyName.c_str(), 0) != 0) return errno;
  return Sync(dir);
}

namespace {

// What a look at a folder finds of ours: the hidden new files, the tokens
// of journals, the copies of the earlier form. One read of the folder.
struct Leftovers {
  std::vector<std::string> hidden;
  std::set<std::string> tokens;
  std::vector<std::pair<std::string, ino_t>> legacy;
};

int ListLeftovers(int dir, Leftovers& out) {
  const int listing = dup(dir);
  if (listing < 0) return errno;
  DIR* d = fdopendir(listing);
  if (!d) {
    const int e = errno;
    close(listing);
    return e;
  }
  rewinddir(d);
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') continue;
    if (IsHiddenName(e->d_name)) {
      out.hidden.emplace_back(e->d_name);
      continue;
    }
    ino_t inode = 0;
    std::string token = TokenOf(e->d_name, kCopyPrefix);
    if (token.empty()) token = TokenOf(e->d_name, kNewPrefix);
    if (token.empty()) token = TokenOf(e->d_name, kSongPrefix);
    if (!token.empty()) {
      out.tokens.insert(token);
      continue;
    }
    if (IsLegacyCopyName(e->d_name, inode)) out.legacy.emplace_back(e->d_name, inode);
  }
  closedir(d);
  return 0;
}

// Removes these hidden new files from dir: each only while it is locked
// here (a live save holds its own) and its name still leads to it. Whether
// one was left to a save that still runs.
bool RemoveHidden(int dir, const std::vector<std::string>& hidden) {
  bool held = false;
  for (const auto& name : hidden) {
    const int fd = openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st, named;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
      if (!LockWhole(fd)) held = true;
      else if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == st.st_ino &&
               named.st_dev == st.st_dev)
        unlinkat(dir, name.c_str(), 0);
    }
    close(fd);
  }
  return held;
}

}  // namespace

void SweepHidden(int dir) {
  Leftovers found;
  if (ListLeftovers(dir, found) == 0) RemoveHidden(dir, found.hidden);
}

// Removes the hidden new files that killed saves left in the folder, gives
// the files whose rewrite in place was killed their old content back and
// removes the journals of the others. 0, or the first error met.
int SweepLeftovers(int dir, bool* held) {
  Leftovers found;
  if (const int e = ListLeftovers(dir, found)) return e;
  const bool running = RemoveHidden(dir, found.hidden);
  if (held) *held = running;
  const auto& tokens = found.tokens;
  const auto& legacy = found.legacy;
  int first = 0;
  for (const auto& token : tokens) {
    const int e = SweepJournal(dir, token);
    if (e != 0 && first == 0) first = e;
  }
  for (const auto& [name, inode] : legacy) {
    const int e = SweepLegacyCopy(dir, name, inode);
    if (e != 0 && first == 0) first = e;
  }
  return first;
}

void SweepBeside(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return;
  std::string folder, name;
  SplitPath(resolved, folder, name);
  std::free(resolved);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  SweepLeftovers(dir);
  close(dir);
}

}  // namespace detail

using namespace detail;

int SweepFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int e = SweepLeftovers(dir);
  close(dir);
  return e;
}

}  // namespace safefile
