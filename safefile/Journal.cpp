#include "safefile/SafeFile.h"
#include "safefile/Internal.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace safefile {

namespace detail {

// ---- the journal of a rewrite in place -------------------------------------

// A checksum of the first length bytes of the open file fd (read through
// the file system, so that it tells what a later read will find). 0, or
// the error (EIO when the file is shorter).
int Checksum(int fd, int64_t length, uint64_t& sum) {
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t h = 0xcbf29ce484222325ull ^ static_cast<uint64_t>(length);
  int64_t at = 0;
  while (at < length) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length - at, static_cast<int64_t>(buffer.size())));
    const ssize_t got = ::pread(fd, buffer.data(), want, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EIO;
    size_t i = 0;
    const size_t n = static_cast<size_t>(got);
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, buffer.data() + i, 8);
      h = (h ^ w) * 0x100000001b3ull;
      h ^= h >> 29;
    }
    for (; i < n; ++i) h = (h ^ buffer[i]) * 0x100000001b3ull;
    at += got;
  }
  sum = h;
  return 0;
}

std::string MarkText(const Mark& m) {
  char fields[128];
  std::snprintf(fields, sizeof fields, "%c\n%s\n%" PRIx64 "\n%" PRIx64 "\n%" PRIx64 "\n%" PRIx64 "\n",
                m.writing ? 'w' : 'k', m.token.c_str(), m.device, m.inode, static_cast<uint64_t>(m.copyLength),
                m.copySum);
  return std::string(kMarkVersion) + "\n" + fields + m.folder;
}

int SetMark(int fd, const Mark& m) {
  const std::string text = MarkText(m);
  return fsetxattr(fd, kMarkName, text.data(), text.size(), 0) == 0 ? 0 : errno;
}

// The file's mark, when it carries one of ours that was set on this very
// file (a mark that came over with a copy of its attributes is another
// file's and is ignored).
bool ReadMark(int fd, const struct stat& st, Mark& m) {
  std::vector<char> value;
  if (GetAttribute(nullptr, fd, kMarkName, value) != 0) return false;
  const std::string text(value.begin(), value.end());
  size_t at = 0;
  auto next = [&text, &at](std::string& field) {
    const size_t lf = text.find('\n', at);
    if (lf == std::string::npos) return false;
    field = text.substr(at, lf - at);
    at = lf + 1;
    return true;
  };
  std::string version, phase, device, inode, length, sum;
  if (!next(version)) return false;
  m = Mark{};
  if (version == kMarkVersion) {
    if (!next(phase) || !next(m.token) || !next(device) || !next(inode) || !next(length) || !next(sum)) return false;
    if (phase != "w" && phase != "k") return false;
    m.writing = phase == "w";
    m.checked = true;
    m.copyLength = static_cast<int64_t>(std::strtoull(length.c_str(), nullptr, 16));
    m.copySum = std::strtoull(sum.c_str(), nullptr, 16);
  } else if (version == kMarkVersionOne) {
    if (!next(m.token) || !next(device) || !next(inode)) return false;
    m.writing = true;
  } else {
    return false;
  }
  if (m.token.size() != kTokenLength || !std::all_of(m.token.begin(), m.token.end(), IsLetterOrDigit)) return false;
  m.device = std::strtoull(device.c_str(), nullptr, 16);
  m.inode = std::strtoull(inode.c_str(), nullptr, 16);
  m.folder = text.substr(at);
  return !m.folder.empty() && m.device == static_cast<uint64_t>(st.st_dev) &&
         m.inode == static_cast<uint64_t>(st.st_ino);
}

bool HasMark(int fd, const struct stat& st) {
  Mark m;
  return ReadMark(fd, st, m);
}

// Removes the journal's two names from dir and syncs it; what cannot go is
// left for the next sweep (without the mark it is only removed there). The
// extra name goes only when it is the file song (when one is given).
void DropJournal(int dir, const std::string& token, const struct stat* song) {
  unlinkat(dir, CopyName(token).c_str(), 0);
  struct stat ls;
  if (!song || (fstatat(dir, SongName(token).c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && ls.st_ino == song->st_ino &&
                ls.st_dev == song->st_dev))
    unlinkat(dir, SongName(token).c_str(), 0);
  Sync(dir);
}

// Puts length bytes of copy back into song (from its start), cuts song to
// that length, gives it a change time of its own and syncs it. before is
// song as it was found. 0, or the error.
int PutBack(int copy, int song, int64_t length, const struct stat& before) {
  if (const int e = CopyRange(copy, 0, song, 0, length, nullptr)) return e;
  if (ftruncate(song, length) != 0) return errno;
  MarkChanged(song, before);
  return Sync(song);
}

// Ends a journal that has done its work or never began it (the file whole,
// its mark only naming the journal): the journal's names in its folder go
// (the extra name only when it is this file), then the mark. 0, or the
// error of the mark's removal.
int DropMarkedJournal(int song, const Mark& m) {
  struct stat st;
  if (fstat(song, &st) != 0) return errno;
  const int dir = ::open(m.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    DropJournal(dir, m.token, &st);
    close(dir);
  }
  if (fremovexattr(song, kMarkName) != 0 && errno != ENODATA) return errno;
  return 0;
}

// Puts the copy's content back into the marked file (open for reading and
// writing as song, its save and content locks held), then removes the
// journal and the mark. Only a copy of the length and checksum the mark
// records goes back. 0, or the error (kErrUnfinished when the copy is gone,
// does not match or cannot be read; the mark then stays).
int Restore(int song, int dir, const Mark& m) {
  const int copy = openat(dir, CopyName(m.token).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (copy < 0) return kErrUnfinished;
  struct stat cs, before;
  int e = 0;
  if (fstat(copy, &cs) != 0 || !S_ISREG(cs.st_mode) || fstat(song, &before) != 0) e = kErrUnfinished;
  if (e == 0 && m.checked) {
    uint64_t sum = 0;
    if (cs.st_size != m.copyLength || Checksum(copy, cs.st_size, sum) != 0 || sum != m.copySum) e = kErrUnfinished;
  }
  if (e == 0) e = PutBack(copy, song, cs.st_size, before);
  close(copy);
  if (e != 0) return e;
  // The file is whole again: the mark only names the journal until it is
  // gone, so that a kill from here on leaves nothing that a read misses.
  Mark done = m;
  done.writing = false;
  done.checked = false;
  done.copyLength = 0;
  done.copySum = 0;
  if (SetMark(song, done) != 0 || Sync(song) != 0) {
    // The mark cannot change: it goes at once (the journal is then left to
    // the next sweep of its folder).
    if (fremovexattr(song, kMarkName) != 0 && errno != ENODATA) return errno;
    return Sync(song);
  }
  DropJournal(dir, m.token, &before);
  if (fremovexattr(song, kMarkName) != 0 && errno != ENODATA) return errno;
  return 0;
}

// Finishes a killed rewrite of the file open as song (for reading and
// writing, its save lock held, and its content lock while the mark says the
// content may be torn): the copy's content goes back, or a journal that
// has done its work or never began it goes. 0 when there was nothing to do
// or it is done.
int RecoverLocked(int song) {
  struct stat st;
  if (fstat(song, &st) != 0) return errno;
  Mark m;
  if (!ReadMark(song, st, m)) return 0;
  if (!m.writing) return DropMarkedJournal(song, m);
  const int dir = ::open(m.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return kErrUnfinished;
  const int e = Restore(song, dir, m);
  close(dir);
  return e;
}

// For a save that holds the save lock on fd: a rewrite of the file that was
// killed is finished first (every save is made against the old content).
// 0, or the error.
int RecoverForSave(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !HasMark(fd, st)) return 0;
  const int song = Reopen(fd, O_RDWR);
  if (song < 0) return kErrUnfinished;
  int e = LockContent(song, F_WRLCK);
  if (e == 0) e = RecoverLocked(song);
  close(song);
  return e;
}

// ---- the sweep ---------------------------------------------------------------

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
        if (!m.writing) result = DropMarkedJournal(song, m);
        else result = copy >= 0 ? Restore(song, dir, m) : kErrUnfinished;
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
      else result = PutBack(copy, song, cs.st_size, st);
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

// Removes the hidden new files that killed saves left in the folder, gives
// the files whose rewrite in place was killed their old content back and
// removes the journals of the others. 0, or the first error met.
int SweepLeftovers(int dir) {
  const int listing = dup(dir);
  if (listing < 0) return errno;
  DIR* d = fdopendir(listing);
  if (!d) {
    const int e = errno;
    close(listing);
    return e;
  }
  rewinddir(d);
  std::vector<std::string> stale;
  std::set<std::string> tokens;
  std::vector<std::pair<std::string, ino_t>> legacy;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') continue;
    ino_t inode = 0;
    std::string token = TokenOf(e->d_name, kCopyPrefix);
    if (token.empty()) token = TokenOf(e->d_name, kSongPrefix);
    if (!token.empty()) {
      tokens.insert(token);
      continue;
    }
    if (IsLegacyCopyName(e->d_name, inode)) {
      legacy.emplace_back(e->d_name, inode);
      continue;
    }
    if (!IsHiddenName(e->d_name)) continue;
    const int fd = openat(dir, e->d_name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && LockWhole(fd)) stale.push_back(e->d_name);
    close(fd);
  }
  closedir(d);
  for (const auto& name : stale) unlinkat(dir, name.c_str(), 0);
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

}  // namespace detail

using namespace detail;

int SweepFolder(const std::string& folder) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  const int e = SweepLeftovers(dir);
  close(dir);
  return e;
}

int HoldForReading(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  // Only a file with several names is ever rewritten in place (and a
  // journal keeps a further name while it runs); the content of any other
  // changes only by a write within one page, which cannot tear. A file
  // with one name that still carries a mark lost the journal's names (its
  // folder was deleted, say): it is met as any marked file below.
  if (st.st_nlink < 2 && !HasMark(fd, st)) return 0;
  if (const int e = LockContent(fd, F_RDLCK)) return e;
  Mark m;
  if (fstat(fd, &st) != 0 || !ReadMark(fd, st, m)) return 0;
  if (!m.writing) {
    // The content is whole. A journal that a save still running holds
    // (under its save lock) is left to it; one that a killed save left
    // goes now.
    const int song = Reopen(fd, O_RDWR);
    if (song >= 0) {
      if (TryLock(song, kSaveLock, F_WRLCK) == 0) RecoverLocked(song);
      close(song);
    }
    return 0;
  }
  // The rewrite that set the mark would hold the content lock: it was
  // killed. Its old content goes back under both locks.
  Unlock(fd, kContentLock);
  const int song = Reopen(fd, O_RDWR);
  if (song < 0) return kErrUnfinished;
  int e = Lock(song, kSaveLock, F_WRLCK);
  if (e == 0) e = LockContent(song, F_WRLCK);
  if (e == 0) e = RecoverLocked(song);
  close(song);
  if (e != 0) return e;
  return LockContent(fd, F_RDLCK);
}

void ReleaseReading(int fd) { Unlock(fd, kContentLock); }

int RecoverFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? 0 : errno;
  int e = HoldForReading(fd);
  ReleaseReading(fd);
  struct stat st;
  if (e == 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1) {
    // A copy of the earlier form beside the file.
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      std::string folder, name;
      SplitPath(resolved, folder, name);
      std::free(resolved);
      char legacy[48];
      std::snprintf(legacy, sizeof legacy, "%s%" PRIx64, kLegacyPrefix, static_cast<uint64_t>(st.st_ino));
      const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dir >= 0) {
        struct stat cs;
        if (fstatat(dir, legacy, &cs, AT_SYMLINK_NOFOLLOW) == 0) e = SweepLegacyCopy(dir, legacy, st.st_ino);
        close(dir);
      }
    }
  }
  close(fd);
  return e;
}

}  // namespace safefile
