#include "safefile/SafeFile.h"
#include "safefile/Internal.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace safefile {

using namespace detail;

int WriteInPlace(const std::string& path, int64_t offset, const void* data, size_t n) {
  return WriteInPlace(path, offset, data, n, nullptr, nullptr);
}

int TruncateInPlace(const std::string& path, int64_t length) { return TruncateInPlace(path, length, nullptr, nullptr); }

namespace {

// Whether the file open as fd is still in the state locked (the same file
// under path, of the same length and change time).
bool StillAsLocked(int fd, const std::string& path, const struct stat& locked) {
  struct stat now, named;
  return fstat(fd, &now) == 0 && IdentityOf(now) == IdentityOf(locked) && stat(path.c_str(), &named) == 0 &&
         named.st_dev == now.st_dev && named.st_ino == now.st_ino;
}

// A change within one page of the file at path under the save's lock:
// `change` (given the descriptor and the file's state before) makes it and
// gives 0 or the error; then the file gets a change time of its own and is
// synced. Nothing is changed when the file is not `expected`.
template <class Change>
int ChangeInPlace(const std::string& path, int64_t offset, int64_t length, const FileIdentity* expected,
                  FileIdentity* result, Change change) {
  struct stat st;
  const int fd = OpenLocked(path, O_WRONLY, st);
  if (fd < 0) return -fd;
  int e = expected && !(IdentityOf(st) == *expected) ? kErrChanged : 0;
  if (e == 0) {
    Report(Step::kInPlaceWrite, offset, length);
    // Another program takes no lock of ours: right before the write, the
    // name must still lead to this file, unchanged since it was locked.
    e = StillAsLocked(fd, path, st) ? change(fd, st) : kErrChanged;
  }
  if (e == 0) {
    Report(Step::kInPlaceWritten, offset, length);
    MarkChanged(fd, st);
    e = Sync(fd);
  }
  struct stat now, named;
  // Another program that put a file of its own under the name while this
  // write ran got its way: the write is not reported as done.
  if (e == 0 && (fstat(fd, &now) != 0 || stat(path.c_str(), &named) != 0 || named.st_ino != now.st_ino ||
                 named.st_dev != now.st_dev))
    e = kErrChanged;
  if (e == 0 && result) *result = IdentityOf(now);
  if (close(fd) != 0 && e == 0) e = errno;
  return e;
}

}  // namespace

int WriteInPlace(const std::string& path, int64_t offset, const void* data, size_t n, const FileIdentity* expected,
                 FileIdentity* result) {
  if (!FitsOnePage(offset, n)) return EINVAL;
  return ChangeInPlace(path, offset, static_cast<int64_t>(n), expected, result, [&](int fd, const struct stat& st) {
    ssize_t put;
    do put = ::pwrite(fd, data, n, offset);
    while (put < 0 && errno == EINTR);
    if (put == static_cast<ssize_t>(n)) return 0;
    const int e = put < 0 ? errno : ENOSPC;
    // An append that stopped short is cut off again.
    if (offset >= st.st_size && ftruncate(fd, st.st_size) == 0) Sync(fd);
    return e;
  });
}

int TruncateInPlace(const std::string& path, int64_t length, const FileIdentity* expected, FileIdentity* result) {
  return ChangeInPlace(path, length, 0, expected, result,
                       [&](int fd, const struct stat&) { return ftruncate(fd, length) == 0 ? 0 : errno; });
}

bool Rewrite::CommitInPlace() {
  Report(Step::kWritten);
  if (Hooks().written) Hooks().written(fd_);
  // The new file must hold every byte written (it is only read from here on).
  struct stat ns;
  if (fstat(fd_, &ns) != 0) return Failed(errno);
  if (ns.st_size != written_) return Failed(ENOSPC);
  // The file itself, as locked since the beginning.
  const int tfd = Reopen(lock_, O_RDWR);
  if (tfd < 0) return Failed(-tfd);
  struct stat ts;
  if (fstat(tfd, &ts) != 0) {
    const int e = errno;
    close(tfd);
    return Failed(e);
  }
  const int64_t oldLength = ts.st_size;
  Mark mark;
  mark.token = RandomLetters(kTokenLength);
  mark.device = static_cast<uint64_t>(ts.st_dev);
  mark.inode = static_cast<uint64_t>(ts.st_ino);
  mark.folder = folder_;
  const std::string copyName = CopyName(mark.token), songName = SongName(mark.token);

  // The file is marked before the journal gets any name, and keeps its mark
  // until the journal is gone again: whatever meets the file after a kill
  // finds the journal through it, by any of the file's names.
  if (const int e = SetMark(tfd, mark)) {
    close(tfd);
    return Failed(e == ENOTSUP || e == EPERM || e == EACCES ? kErrHardLinked : e);
  }
  // The copy of the old content: complete, synced and locked before it gets
  // its name, so a named copy is always whole.
  std::string temp;
  const int cfd = NewLockedFile(dir_, 0600, temp);
  if (cfd < 0) {
    fremovexattr(tfd, kMarkName);
    close(tfd);
    return Failed(-cfd == EACCES || -cfd == EPERM ? kErrHardLinked : -cfd);
  }
  bool named = false, linked = false;
  auto giveUp = [&](int e) {
    if (!temp.empty()) unlinkat(dir_, temp.c_str(), 0);
    if (named) unlinkat(dir_, copyName.c_str(), 0);
    if (linked) unlinkat(dir_, songName.c_str(), 0);
    if (named || linked) Sync(dir_);
    fremovexattr(tfd, kMarkName);
    close(cfd);
    close(tfd);
    return Failed(e);
  };
  if (const int e = CopyRange(tfd, 0, cfd, 0, oldLength, nullptr)) return giveUp(e);
  if (const int e = Sync(cfd)) return giveUp(e);
  if (const int e = Checksum(cfd, oldLength, mark.copySum)) return giveUp(e);
  mark.copyLength = oldLength;
  if (const int e = NameFile(cfd, dir_, temp, copyName)) return giveUp(e);
  temp.clear();
  named = true;
  // The file's further name beside the copy.
  if (const int e = NameFile(tfd, dir_, std::string(), songName))
    return giveUp(e == EPERM || e == EACCES || e == EMLINK ? kErrHardLinked : e);
  linked = true;
  struct stat ls;
  if (fstatat(dir_, songName.c_str(), &ls, AT_SYMLINK_NOFOLLOW) != 0 || ls.st_ino != ts.st_ino ||
      ls.st_dev != ts.st_dev)
    return giveUp(ESTALE);
  if (const int e = Sync(dir_)) return giveUp(e);
  Report(Step::kJournalNamed);
  // Readers wait from here until the file is whole again.
  if (const int e = LockContent(tfd, F_WRLCK)) return giveUp(e);
  // Another program takes no lock of ours: right before the first write,
  // the name must still lead to this file, unchanged since it was locked
  // (and so since the copy was made).
  struct stat now, named2;
  if (fstat(tfd, &now) != 0) return giveUp(errno);
  if (!(IdentityOf(now) == seen_) || fstatat(dir_, name_.c_str(), &named2, 0) != 0 || named2.st_ino != now.st_ino ||
      named2.st_dev != now.st_dev)
    return giveUp(kErrChanged);
  mark.writing = true;
  if (const int e = SetMark(tfd, mark)) return giveUp(e);
  if (const int e = Sync(tfd)) return giveUp(e);
  Report(Step::kOldKept);

  // The new content over the old, cut to its length and synced.
  const Step chunk = Step::kOverwriting;
  int e = CopyRange(fd_, 0, tfd, 0, written_, &chunk);
  if (e == 0 && written_ < oldLength && ftruncate(tfd, written_) != 0) e = errno;
  if (e == 0) MarkChanged(tfd, now);
  if (e == 0) e = Sync(tfd);
  if (e == 0) {
    Report(Step::kOverwritten);
    Mark done = mark;
    done.writing = false;
    e = SetMark(tfd, done);
    if (e == 0) e = Sync(tfd);
  }
  if (e != 0) {
    // The old content goes back at once (the journal and the mark with it);
    // where even that fails the mark and the copy stay for the next read,
    // save or sweep.
    if (Restore(tfd, dir_, mark) == 0) named = linked = false;
    temp.clear();
    close(cfd);
    close(tfd);
    return Failed(e);
  }
  Report(Step::kUnmarked);
  struct stat done{};
  if (fstat(tfd, &done) == 0) result_ = IdentityOf(done);
  // The save is complete: the journal goes, then the mark; what a kill
  // leaves of them here goes at the next read or save through any name.
  unlinkat(dir_, copyName.c_str(), 0);
  unlinkat(dir_, songName.c_str(), 0);
  Report(Step::kOldDropped);
  Sync(dir_);
  fremovexattr(tfd, kMarkName);
  // Another program that put a file of its own under the name while the
  // new content went in got its way: the save is not reported as done.
  struct stat last;
  const bool stands = fstatat(dir_, name_.c_str(), &last, 0) == 0 && last.st_ino == done.st_ino &&
                      last.st_dev == done.st_dev;
  close(cfd);
  close(tfd);
  close(fd_);
  fd_ = -1;
  Abort();
  if (!stands) {
    error_ = kErrChanged;
    return false;
  }
  return true;
}

}  // namespace safefile
