// The journal of a rewrite in place: the checksums of its contents and
// blocks, the mark on the file and its form, the journal's names, the room
// its writes need. See SafeFile.h for the rules.
#include "safefile/SafeFile.h"
#include "safefile/Internal.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/resource.h>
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
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(length, 1, 1 << 20)));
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

uint64_t BlockSum(const uint8_t* p, size_t n) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(n) * 0xC2B2AE3D27D4EB4Full);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    h ^= w * 0xC2B2AE3D27D4EB4Full;
    h = ((h << 31) | (h >> 33)) * 0x9E3779B97F4A7C15ull;
  }
  for (; i < n; ++i) h = ((h ^ p[i]) * 0x100000001b3ull) ^ (h >> 32);
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}


// Reads count bytes of fd from offset at into p (fewer only at its end).
// The bytes read, or minus the error.
int64_t ReadAt(int fd, uint8_t* p, int64_t count, int64_t at) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, p + done, static_cast<size_t>(count - done), at + done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -errno;
    if (got == 0) break;
    done += got;
  }
  return done;
}


int CutBlockSum(int fd, int64_t length, uint64_t& sum, bool& whole) {
  const int64_t start = CutBlockStart(length);
  std::vector<uint8_t> bytes(static_cast<size_t>(length - start));
  const int64_t got = ReadAt(fd, bytes.data(), length - start, start);
  if (got < 0) return static_cast<int>(-got);
  whole = got == length - start;
  sum = BlockSum(bytes.data(), bytes.size());
  return 0;
}

int BlockSums(int fd, int64_t length, std::vector<uint64_t>& sums) {
  sums.assign(static_cast<size_t>(BlockCount(length)), 0);
  std::vector<uint8_t> buffer(static_cast<size_t>(std::clamp<int64_t>(length, 1, kReadChunk)));
  for (int64_t at = 0; at < length; at += kReadChunk) {
    const int64_t want = std::min(kReadChunk, length - at);
    const int64_t got = ReadAt(fd, buffer.data(), want, at);
    if (got < 0) return static_cast<int>(-got);
    if (got != want) return EIO;
    for (int64_t b = 0; b < want; b += kBlock)
      sums[static_cast<size_t>((at + b) / kBlock)] =
          BlockSum(buffer.data() + b, static_cast<size_t>(std::min(kBlock, want - b)));
  }
  return 0;
}

std::string BootId() {
  if (Hooks().bootId) return Hooks().bootId;
  static const std::string id = [] {
    char text[64] = {};
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::string();
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    close(fd);
    std::string s(text, got > 0 ? static_cast<size_t>(got) : 0);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
  }();
  return id;
}

std::string MarkText(const Mark& m) {
  char fields[256];
  std::snprintf(fields, sizeof fields,
                "%c\n%s\n%" PRIx64 "\n%" PRIx64 "\n%" PRIx64 "\n%" PRIx64 "\n%" PRIx64 "\n%" PRIx64 "\n%s\n",
                static_cast<char>(m.phase), m.token.c_str(), m.device, m.inode,
                static_cast<uint64_t>(m.copyLength), m.copySum, static_cast<uint64_t>(m.newLength), m.tableSum,
                m.boot.empty() ? "-" : m.boot.c_str());
  std::string text = std::string(kMarkVersion) + "\n" + fields + m.folder;
  if (m.cutKnown || m.overOwn) {
    char more[64];
    std::snprintf(more, sizeof more, "c %" PRIx64 "\n", m.cutSum);
    text += '\0';
    if (m.cutKnown) text += more;
    if (m.overOwn) text += "s\n";
  }
  return text;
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
  auto hex = [](const std::string& field) { return std::strtoull(field.c_str(), nullptr, 16); };
  std::string version, phase, device, inode, length, sum, newLength, tableSum;
  if (!next(version)) return false;
  m = Mark{};
  if (version == kMarkVersion) {
    if (!next(phase) || !next(m.token) || !next(device) || !next(inode) || !next(length) || !next(sum) ||
        !next(newLength) || !next(tableSum) || !next(m.boot))
      return false;
    if (phase.size() != 1) return false;
    switch (phase[0]) {
      case static_cast<char>(Phase::kWhole):
      case static_cast<char>(Phase::kWriting):
      case static_cast<char>(Phase::kWritten):
      case static_cast<char>(Phase::kPuttingBack): m.phase = static_cast<Phase>(phase[0]); break;
      default: return false;
    }
    m.version = 3;
    m.checked = true;
    m.copyLength = static_cast<int64_t>(hex(length));
    m.copySum = hex(sum);
    m.newLength = static_cast<int64_t>(hex(newLength));
    m.tableSum = hex(tableSum);
    if (m.boot == "-") m.boot.clear();
  } else if (version == kMarkVersionTwo) {
    if (!next(phase) || !next(m.token) || !next(device) || !next(inode) || !next(length) || !next(sum)) return false;
    if (phase != "w" && phase != "k") return false;
    m.version = 2;
    m.phase = phase == "w" ? Phase::kWriting : Phase::kWhole;
    m.checked = true;
    m.copyLength = static_cast<int64_t>(hex(length));
    m.copySum = hex(sum);
  } else if (version == kMarkVersionOne) {
    if (!next(m.token) || !next(device) || !next(inode)) return false;
    m.version = 1;
    m.phase = Phase::kWriting;
  } else {
    return false;
  }
  if (m.token.size() != kTokenLength || !std::all_of(m.token.begin(), m.token.end(), IsLetterOrDigit)) return false;
  m.device = hex(device);
  m.inode = hex(inode);
  m.folder = text.substr(at);
  // The further fields after a zero byte (unknown ones are passed over).
  if (const size_t zero = m.folder.find('\0'); zero != std::string::npos) {
    const std::string more = m.folder.substr(zero + 1);
    m.folder.resize(zero);
    for (size_t from = 0; from < more.size();) {
      size_t lf = more.find('\n', from);
      if (lf == std::string::npos) lf = more.size();
      const std::string field = more.substr(from, lf - from);
      if (field.size() > 2 && field.compare(0, 2, "c ") == 0) {
        m.cutKnown = true;
        m.cutSum = hex(field.substr(2));
      } else if (field == "s") {
        m.overOwn = true;
      }
      from = lf + 1;
    }
  }
  return !m.folder.empty() && m.device == static_cast<uint64_t>(st.st_dev) &&
         m.inode == static_cast<uint64_t>(st.st_ino);
}

bool HasMark(int fd, const struct stat& st) {
  Mark m;
  return ReadMark(fd, st, m);
}

// Removes the journal's names from dir and syncs it; what cannot go is left
// for the next sweep (without the mark it is only removed there). The extra
// name goes only when it is the file song (when one is given).
void DropJournal(int dir, const std::string& token, const struct stat* song) {
  unlinkat(dir, CopyName(token).c_str(), 0);
  unlinkat(dir, NewName(token).c_str(), 0);
  struct stat ls;
  if (!song || (fstatat(dir, SongName(token).c_str(), &ls, AT_SYMLINK_NOFOLLOW) == 0 && ls.st_ino == song->st_ino &&
                ls.st_dev == song->st_dev))
    unlinkat(dir, SongName(token).c_str(), 0);
  Sync(dir);
}

int WithinSizeLimit(int64_t end) {
  rlimit limit{};
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return end > 0 && static_cast<uint64_t>(end) > static_cast<uint64_t>(limit.rlim_cur) ? EFBIG : 0;
}

int Reserve(int fd, int64_t length) {
  if (length <= 0) return 0;
  for (;;) {
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV) return 0;
    return errno;
  }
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
    SweepHidden(dir);
    close(dir);
  }
  if (fremovexattr(song, kMarkName) != 0 && errno != ENODATA) return errno;
  return 0;
}

}  // namespace detail

}  // namespace safefile
