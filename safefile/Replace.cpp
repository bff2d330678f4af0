#include "safefile/SafeFile.h"
#include "safefile/Internal.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace safefile {

using namespace detail;

// ---- Rewrite -----------------------------------------------------------------

bool Rewrite::Failed(int e) {
  error_ = e ? e : EIO;
  Abort();
  return false;
}

bool Rewrite::Begin(const std::string& given, const FileIdentity* expected) {
  Abort();
  error_ = 0;
  written_ = 0;
  result_ = {};
  seen_ = {};
  // The file a symlink names (through every link on the way) is the one
  // that is written; the link stays a link.
  std::string real;
  bool exists = false;
  if (char* resolved = realpath(given.c_str(), nullptr)) {
    real = resolved;
    std::free(resolved);
    exists = true;
  } else {
    const int e = errno;
    struct stat lst;
    // Only a name that does not exist at all becomes a new file: a broken
    // link or an unreachable folder is an error.
    if (e != ENOENT || lstat(given.c_str(), &lst) == 0) return Failed(e);
    // A file the caller read is gone: it is not made anew.
    if (expected) return Failed(kErrChanged);
    std::string folder, name;
    SplitPath(given, folder, name);
    char* folderReal = realpath(folder.c_str(), nullptr);
    if (!folderReal) return Failed(errno);
    real = std::string(folderReal) + "/" + name;
    std::free(folderReal);
  }

  struct stat st{};
  if (exists) {
    if (stat(real.c_str(), &st) != 0) return Failed(errno);
    if (S_ISDIR(st.st_mode)) return Failed(EISDIR);
    if (!S_ISREG(st.st_mode)) return Failed(EINVAL);
    // Opening it for writing also refuses a file the user may not write,
    // whatever the folder allows. The lock keeps other saves out until the
    // end of this one.
    lock_ = OpenLocked(real, O_WRONLY, st);
    if (lock_ < 0) {
      const int e = -lock_;
      lock_ = -1;
      return Failed(e);
    }
  }

  SplitPath(real, folder_, name_);
  dir_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_ < 0) return Failed(errno);
  // What killed saves left in the folder goes first (it may hold a further
  // name of this very file): looked for at the first save in the folder,
  // and again when another program changed it since.
  SweepForSave(dir_, folder_);
  if (exists) {
    if (fstat(lock_, &st) != 0) return Failed(errno);
    if (expected && !SameContent(IdentityOf(st), *expected)) return Failed(kErrChanged);
    seen_ = IdentityOf(st);
    // A rename would give the other names of a hard-linked file the old
    // content: the new content goes into the file itself.
    inPlace_ = st.st_nlink > 1;
  }

  const bool linked = inPlace_;
  if (!CreateNew(exists ? 0600 : 0666)) {
    // Where the copy of the old content cannot be made beside a file with
    // several names, neither way keeps the file safe and whole.
    if (linked && (error_ == EACCES || error_ == EPERM)) error_ = kErrHardLinked;
    return false;
  }
  // The new file of an in-place rewrite only carries the content.
  if (exists && !inPlace_ && !CopyAttributes(real, st)) return false;
  Report(Step::kTempCreated);
  return true;
}

bool Rewrite::CreateNew(mode_t mode) {
  // A file system without unnamed files gives the new file its hidden name
  // at once: a change of the folder.
  ChangingFolder(dir_, folder_);
  const int fd = NewLockedFile(dir_, mode, hidden_);
  if (!hidden_.empty()) SavedIn(dir_, folder_);
  if (fd < 0) return Failed(-fd);
  fd_ = fd;
  return true;
}

bool Rewrite::CopyAttributes(const std::string& from, const struct stat& st) {
  // Owner and group first (a change of owner clears the set-id bits), then
  // the mode, then the extended attributes: an access ACL sets the group
  // bits of the mode from its mask, as it did on the old file.
  struct stat now;
  if (fstat(fd_, &now) != 0) return Failed(errno);
  // Only what differs is set: file systems without owners and modes (FAT on
  // a memory stick) refuse any change, and there both already agree.
  if ((now.st_uid != st.st_uid || now.st_gid != st.st_gid) && fchown(fd_, st.st_uid, st.st_gid) != 0)
    return Failed(errno);  // the new file could not keep the owner or the group
  if (fstat(fd_, &now) != 0) return Failed(errno);
  if ((now.st_mode & 07777) != (st.st_mode & 07777) && fchmod(fd_, st.st_mode & 07777) != 0) return Failed(errno);

  std::vector<char> names(256);
  ssize_t size;
  for (;;) {
    size = listxattr(from.c_str(), names.data(), names.size());
    if (size >= 0) break;
    if (errno == ENOTSUP) return true;  // a file system without them
    if (errno != ERANGE) return Failed(errno);
    const ssize_t need = listxattr(from.c_str(), nullptr, 0);
    if (need < 0) return Failed(errno);
    names.resize(static_cast<size_t>(need) + 1);
  }
  std::vector<char> value, check;
  for (ssize_t at = 0; at < size;) {
    const char* name = names.data() + at;
    at += static_cast<ssize_t>(std::strlen(name)) + 1;
    // The mark of a rewrite in place belongs to the file it was set on.
    if (std::strcmp(name, kMarkName) == 0) continue;
    const int e = GetAttribute(from.c_str(), -1, name, value);
    if (e == ENODATA) continue;  // gone meanwhile
    if (e != 0) return Failed(e);
    if (fsetxattr(fd_, name, value.data(), value.size(), 0) == 0) continue;
    const int set = errno;
    // An attribute the system gave the new file already (a security label)
    // needs no setting.
    if (GetAttribute(nullptr, fd_, name, check) == 0 && check == value) continue;
    return Failed(set);
  }
  return true;
}

bool Rewrite::Write(const void* data, size_t n) {
  if (fd_ < 0) return false;
  if (n == 0) return true;
  // A write past the process's limit of file sizes would end it (SIGXFSZ)
  // or stop short: the save fails first, nothing changed.
  if (const int e = WithinSizeLimit(written_ + static_cast<int64_t>(n))) return Failed(e);
  if (const int e = WriteAllAt(fd_, static_cast<const uint8_t*>(data), n, written_)) return Failed(e);
  written_ += static_cast<int64_t>(n);
  return true;
}

bool Rewrite::CopyFrom(int src, int64_t offset, int64_t count) {
  if (fd_ < 0) return false;
  if (count <= 0) return true;
  if (offset < 0 || src < 0) return Failed(EINVAL);
  if (const int e = WithinSizeLimit(written_ + count)) return Failed(e);
  const Step chunk = Step::kCopied;
  if (const int e = CopyRange(src, offset, fd_, written_, count, &chunk)) return Failed(e);
  written_ += count;
  return true;
}

bool Rewrite::Commit() {
  if (fd_ < 0) return false;
  if (inPlace_) return CommitInPlace();
  Report(Step::kWritten);
  if (Hooks().written) Hooks().written(fd_);
  if (const int e = Sync(fd_)) return Failed(e);
  Report(Step::kSynced);
  // The new file must hold every byte written: a write that a full disk or
  // a size limit cut short without saying so never replaces the old file.
  struct stat st;
  if (fstat(fd_, &st) != 0) return Failed(errno);
  if (st.st_size != written_) return Failed(ENOSPC);
  // Each change of the folder is made as this process's own (see
  // ChangingFolder), with no step between it and its record.
  if (hidden_.empty()) {
    // Name the unnamed file: through /proc, or by its descriptor where the
    // process may do that.
    ChangingFolder(dir_, folder_);
    for (int tries = 0; tries < 100 && hidden_.empty(); ++tries) {
      const std::string name = HiddenName();
      const int e = NameFile(fd_, dir_, std::string(), name);
      if (e == 0) hidden_ = name;
      else if (e != EEXIST) return Failed(e);
    }
    if (hidden_.empty()) return Failed(EEXIST);
    SavedIn(dir_, folder_);
  }
  Report(Step::kLinked);
  ChangingFolder(dir_, folder_);
  if (const int e = Replace()) return Failed(e);
  SavedIn(dir_, folder_);
  Report(Step::kRenamed);
  const int dirSync = Sync(dir_);
  // The file as the save left it (the rename moved its status change time).
  if (fstat(fd_, &st) == 0) result_ = IdentityOf(st);
  close(fd_);
  fd_ = -1;
  Abort();
  if (dirSync != 0) {
    error_ = dirSync;
    return false;
  }
  return true;
}

namespace {
bool CannotSwap(int e) { return e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP; }
}  // namespace

int Rewrite::Replace() {
  if (lock_ < 0) {
    // A new file: it takes the name only while no file has it.
    if (renameat2(dir_, hidden_.c_str(), dir_, name_.c_str(), RENAME_NOREPLACE) != 0) {
      if (!CannotSwap(errno)) return errno == EEXIST ? kErrChanged : errno;
      if (renameat(dir_, hidden_.c_str(), dir_, name_.c_str()) != 0) return errno;
    }
    hidden_.clear();
    return 0;
  }
  // Other programs take no lock of ours: the old file is swapped out in one
  // step, and what came out must be the file locked at the beginning, in
  // the state seen then. Anything else (another program's file put there by
  // a rename, or this one changed in place, or given another mode or owner)
  // is swapped back at once. The exchange moves the status change time of
  // what it swaps: that of the file locked is compared right before it.
  struct stat locked;
  if (fstat(lock_, &locked) != 0) return errno;
  if (!(IdentityOf(locked) == seen_)) return kErrChanged;
  const bool swapped =
      !Hooks().noExchange && renameat2(dir_, hidden_.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE) == 0;
  if (swapped) {
    struct stat out;
    if (fstatat(dir_, hidden_.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 && SameButStatusTime(IdentityOf(out), seen_)) {
      unlinkat(dir_, hidden_.c_str(), 0);  // the old file
      hidden_.clear();
      return 0;
    }
    if (renameat2(dir_, hidden_.c_str(), dir_, name_.c_str(), RENAME_EXCHANGE) != 0) {
      // The other file goes back under the name all the same; ours is gone.
      if (renameat(dir_, hidden_.c_str(), dir_, name_.c_str()) != 0) {
        const int e = errno;
        hidden_.clear();  // holds the other program's file now: never removed by us
        return e;
      }
      hidden_.clear();
    }
    return kErrChanged;
  }
  if (!Hooks().noExchange) {
    if (errno == ENOENT) return kErrChanged;  // the old file lost its name
    if (!CannotSwap(errno)) return errno;
  }
  // A file system that cannot swap: the last check comes right before the
  // rename (a change between the two is not seen).
  struct stat named;
  if (fstatat(dir_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !(IdentityOf(named) == seen_))
    return kErrChanged;
  if (renameat(dir_, hidden_.c_str(), dir_, name_.c_str()) != 0) return errno;
  hidden_.clear();
  return 0;
}

void Rewrite::Abort() {
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (dir_ >= 0) {
    if (!hidden_.empty()) unlinkat(dir_, hidden_.c_str(), 0);
    close(dir_);
    dir_ = -1;
  }
  if (lock_ >= 0) {
    close(lock_);
    lock_ = -1;
  }
  hidden_.clear();
  name_.clear();
  folder_.clear();
  inPlace_ = false;
}

}  // namespace safefile
