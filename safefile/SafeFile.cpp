#include "safefile/SafeFile.h"
#include "safefile/Internal.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace safefile {

namespace detail {

void Report(Step step, int64_t offset, int64_t length) {
  if (Hooks().step) Hooks().step(step, offset, length);
}

int Sync(int fd) {
  if (Hooks().sync) return Hooks().sync(fd);
  return fsync(fd) == 0 ? 0 : errno;
}

std::string RandomLetters(size_t n) {
  static std::atomic<uint64_t> counter{0};
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t x = (uint64_t(getpid()) << 32) ^ uint64_t(ts.tv_nsec) ^ (uint64_t(ts.tv_sec) << 20) ^
               (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string letters;
  for (size_t i = 0; i < n; ++i) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 29;
    letters += kChars[x % 62];
  }
  return letters;
}

bool IsLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

std::string HiddenName() { return kHiddenPrefix + RandomLetters(kHiddenRandom); }

bool IsHiddenName(const char* name) {
  if (std::strncmp(name, kHiddenPrefix, kHiddenPrefixLength) != 0) return false;
  const char* rest = name + kHiddenPrefixLength;
  if (std::strlen(rest) != kHiddenRandom) return false;
  return std::all_of(rest, rest + kHiddenRandom, IsLetterOrDigit);
}

std::string CopyName(const std::string& token) { return kCopyPrefix + token; }
std::string NewName(const std::string& token) { return kNewPrefix + token; }
std::string SongName(const std::string& token) { return kSongPrefix + token; }

// The token of a journal name with this prefix, or "".
std::string TokenOf(const char* name, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (std::strncmp(name, prefix, n) != 0) return {};
  const char* rest = name + n;
  if (std::strlen(rest) != kTokenLength || !std::all_of(rest, rest + kTokenLength, IsLetterOrDigit)) return {};
  return rest;
}

bool IsLegacyCopyName(const char* name, ino_t& inode) {
  if (std::strncmp(name, kLegacyPrefix, kLegacyPrefixLength) != 0) return false;
  const char* rest = name + kLegacyPrefixLength;
  const size_t n = std::strlen(rest);
  if (n == 0 || n > 16) return false;
  uint64_t v = 0;
  for (const char* c = rest; *c; ++c) {
    const int d = (*c >= '0' && *c <= '9') ? *c - '0' : (*c >= 'a' && *c <= 'f') ? *c - 'a' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  inode = static_cast<ino_t>(v);
  char again[48];
  std::snprintf(again, sizeof again, "%s%" PRIx64, kLegacyPrefix, v);
  return std::strcmp(again, name) == 0;
}

// ---- locks -------------------------------------------------------------------

// One try at a lock of the byte at `at`: 0, EBUSY when another holds it, or
// the error. A file system without such locks gives 0: there, saves run as
// they always did.
int TryLock(int fd, off_t at, short type) {
  struct flock fl{};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return EBUSY;
    if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) return 0;
    return errno;
  }
}

// The lock, waited for a bounded time (see TestHooks); kErrBusy after that.
int Lock(int fd, off_t at, short type) {
  const int bound = Hooks().lockWaitMs >= 0 ? Hooks().lockWaitMs : kLockWaitMs;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  long pauseMs = 1;
  for (;;) {
    const int e = TryLock(fd, at, type);
    if (e != EBUSY) return e;
    if (Hooks().lockBusy) {
      if (!Hooks().lockBusy()) return kErrBusy;
      continue;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (waited >= bound) return kErrBusy;
    const long pause = std::min(pauseMs, bound - waited);
    const timespec ts{pause / 1000, (pause % 1000) * 1000000};
    nanosleep(&ts, nullptr);
    pauseMs = std::min(pauseMs * 2, 50L);
  }
}

void Unlock(int fd, off_t at) {
  struct flock fl{};
  fl.l_type = F_UNLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = at;
  fl.l_len = 1;
  fcntl(fd, F_OFD_SETLK, &fl);
}

// The content lock for a reader (shared) or for a change of the content
// (exclusive, kept with the way in until fd is closed), both waited for a
// bounded time. 0, or the error.
int LockContent(int fd, short type) {
  if (const int e = Lock(fd, kTurnLock, type)) return e;
  const int e = Lock(fd, kContentLock, type);
  if (type == F_RDLCK || e != 0) Unlock(fd, kTurnLock);
  return e;
}

// Takes the whole of a file of ours: a live save holds a lock on the new
// file and on the copy of an old content it makes, so one that can be taken
// was left by a save that died. Needs a descriptor open for writing.
bool LockWhole(int fd) {
  struct flock fl{};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// ---- bytes -------------------------------------------------------------------

int WriteAllAt(int fd, const uint8_t* p, size_t n, int64_t at) {
  while (n > 0) {
    const ssize_t put = ::pwrite(fd, p, n, at);
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (put == 0) return ENOSPC;
    p += put;
    at += put;
    n -= static_cast<size_t>(put);
  }
  return 0;
}

// Copies count bytes of src from offset `from` to dst at offset `to`, by
// the kernel where it can, else through memory; each chunk is reported as
// `step` when one is given. 0, or the error.
int CopyRange(int src, int64_t from, int dst, int64_t to, int64_t count, const Step* step) {
  const int64_t chunk = Hooks().copyChunk > 0 ? Hooks().copyChunk : kCopyChunk;
  std::vector<uint8_t> buffer;
  bool kernelCopy = true;
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min(count, chunk));
    ssize_t got = -1;
    if (kernelCopy) {
      off_t in = from, out = to;
      got = copy_file_range(src, &in, dst, &out, want, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == EBADF || errno == EPERM)) {
        kernelCopy = false;  // copied through memory from here on
        continue;
      }
      if (got < 0) return errno;
    } else {
      buffer.resize(std::min<size_t>(want, 1 << 20));
      got = ::pread(src, buffer.data(), buffer.size(), from);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return errno;
      if (got > 0)
        if (const int e = WriteAllAt(dst, buffer.data(), static_cast<size_t>(got), to)) return e;
    }
    if (got == 0) return EIO;  // the source is shorter than it was
    from += got;
    to += got;
    count -= got;
    if (step) Report(*step, to, got);
  }
  return 0;
}

// Gives a file that was just changed in place a change time of its own: the
// clock to the nanosecond, and never the time it had before the change, so
// that whoever remembers the file as it was sees that it changed even when
// the system's coarser clock has not moved. A file whose times the user may
// not set keeps the system's time.
void MarkChanged(int fd, const struct stat& before) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  if (now.tv_sec == before.st_mtim.tv_sec && now.tv_nsec == before.st_mtim.tv_nsec) {
    if (++now.tv_nsec == 1000000000) {
      now.tv_nsec = 0;
      ++now.tv_sec;
    }
  }
  const timespec times[2] = {{0, UTIME_OMIT}, now};
  futimens(fd, times);
}

// Creates a file in dir that is ours while we hold it: unnamed, or on a
// file system without unnamed files under a hidden name (given in hidden),
// and locked. The descriptor, or minus the error.
int NewLockedFile(int dir, mode_t mode, std::string& hidden) {
  hidden.clear();
  if (!Hooks().noTmpfile) {
    const int fd = openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (fd >= 0) {
      TryLock(fd, kSaveLock, F_WRLCK);
      return fd;
    }
    // Only a file system without unnamed files falls back to a named one.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -errno;
  }
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = HiddenName();
    const int fd = openat(dir, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      // A sweep that met the name before the lock was taken takes it for a
      // killed save's leftover and removes it: the file is ours only when
      // the lock is, and the name still leads to it after that.
      struct stat own, named;
      if (TryLock(fd, kSaveLock, F_WRLCK) == 0 && fstat(fd, &own) == 0 &&
          fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == own.st_ino &&
          named.st_dev == own.st_dev) {
        hidden = name;
        return fd;
      }
      close(fd);
      continue;
    }
    if (errno != EEXIST) return -errno;
  }
  return -EEXIST;
}

// Gives an unnamed file (or one under the hidden name `hidden`) the name
// `name` in dir; a name that is taken is never replaced. 0, or the error.
int NameFile(int fd, int dir, const std::string& hidden, const std::string& name) {
  if (!hidden.empty()) {
    if (linkat(dir, hidden.c_str(), dir, name.c_str(), 0) != 0) return errno;
    unlinkat(dir, hidden.c_str(), 0);
    return 0;
  }
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, proc, dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  return linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

// The same file open anew with other flags (through /proc: the very file,
// whatever its names are now). The descriptor, or minus the error.
int Reopen(int fd, int flags) {
  char proc[64];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const int again = ::open(proc, flags | O_CLOEXEC | O_NONBLOCK);
  return again >= 0 ? again : -errno;
}

// The value of an extended attribute, by path or by descriptor; errno on failure.
int GetAttribute(const char* path, int fd, const char* name, std::vector<char>& value) {
  for (int tries = 0; tries < 8; ++tries) {
    const ssize_t size = path ? getxattr(path, name, nullptr, 0) : fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return errno;
    value.resize(static_cast<size_t>(size));
    const ssize_t got = path ? getxattr(path, name, value.data(), value.size())
                             : fgetxattr(fd, name, value.data(), value.size());
    if (got >= 0) {
      value.resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return errno;
  }
  return ERANGE;
}

// Splits a path into its folder and its last name ("." for a bare name).
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = std::string(".");
    name = path;
  } else {
    folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    name = path.substr(slash + 1);
  }
}

// Opens the file at path for a save (flags: O_WRONLY or O_RDWR) and takes its
// save lock, waiting a bounded time for another save; the name must still
// lead to the locked file (a save that finished meanwhile may have put a new
// one there: the lock is then taken on that). A killed rewrite of the file
// is undone. The descriptor with st filled in, or minus the error.
int OpenLocked(const std::string& path, int flags, struct stat& st) {
  for (int tries = 0; tries < 16; ++tries) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return -errno;
    auto fail = [fd](int e) {
      close(fd);
      return -e;
    };
    if (fstat(fd, &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (const int e = Lock(fd, kSaveLock, F_WRLCK)) return fail(e);
    struct stat named;
    if (stat(path.c_str(), &named) != 0) return fail(errno);
    if (named.st_dev != st.st_dev || named.st_ino != st.st_ino) {
      close(fd);
      continue;
    }
    if (const int e = RecoverForSave(fd)) return fail(e);
    if (fstat(fd, &st) != 0) return fail(errno);
    return fd;
  }
  return -kErrBusy;  // the name changed with every look
}

}  // namespace detail

TestHooks& Hooks() {
  static TestHooks hooks;
  return hooks;
}

FileIdentity IdentityOf(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.length = static_cast<int64_t>(st.st_size);
  id.modifiedSec = static_cast<int64_t>(st.st_mtim.tv_sec);
  id.modifiedNsec = static_cast<int64_t>(st.st_mtim.tv_nsec);
  id.statusSec = static_cast<int64_t>(st.st_ctim.tv_sec);
  id.statusNsec = static_cast<int64_t>(st.st_ctim.tv_nsec);
  id.mode = static_cast<uint32_t>(st.st_mode);
  id.owner = static_cast<uint32_t>(st.st_uid);
  id.group = static_cast<uint32_t>(st.st_gid);
  return id;
}

bool SameButStatusTime(const FileIdentity& a, const FileIdentity& b) {
  FileIdentity x = a;
  x.statusSec = b.statusSec;
  x.statusNsec = b.statusNsec;
  return x == b;
}

bool SameContent(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.inode == b.inode && a.length == b.length && a.modifiedSec == b.modifiedSec &&
         a.modifiedNsec == b.modifiedNsec;
}

bool FitsOnePage(int64_t offset, size_t length) {
  if (offset < 0 || length == 0 || length > static_cast<size_t>(kPageSize)) return false;
  return offset / kPageSize == (offset + static_cast<int64_t>(length) - 1) / kPageSize;
}

ByteRange ChangedRange(const uint8_t* before, const uint8_t* after, size_t n) {
  size_t first = 0;
  while (first < n && before[first] == after[first]) ++first;
  if (first == n) return {};
  size_t last = n - 1;
  while (last > first && before[last] == after[last]) --last;
  return {static_cast<int64_t>(first), last - first + 1};
}

std::string ErrorText(int error) {
  switch (error) {
    case kErrHardLinked:
      return "The file has several names (hard links), and its folder or its file system does not allow the copy "
             "of its old content that keeps a rewrite safe";
    case kErrChanged: return "The file was changed by another program since it was read";
    case kErrUnfinished:
      return "An earlier save of the file was cut short and its earlier content could not be put back";
    case kErrBusy: return "Another save of the file is running";
    default: return std::strerror(error);
  }
}

int WriteWholeFile(const std::string& path, const void* data, size_t n) {
  Rewrite rewrite;
  if (!rewrite.Begin(path) || !rewrite.Write(data, n) || !rewrite.Commit()) return rewrite.Error();
  return 0;
}

}  // namespace safefile
