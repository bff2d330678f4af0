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
#include <linux/falloc.h>
#include <mutex>
#include <pthread.h>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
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

namespace {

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

constexpr int64_t kReadChunk = 256 * kBlock;

}  // namespace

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

namespace {

// Puts length bytes of copy back into song (from its start), cuts song to
// that length, gives it a change time of its own and syncs it. before is
// song as it was found. A longer song is cut first, so that no block holds
// the old content's bytes followed by others (a state a recovery could not
// tell from another program's write). 0, or the error.
int CopyBack(int copy, int song, int64_t length, const struct stat& before) {
  const Step piece = Step::kPuttingBack;
  struct stat now;
  if (fstat(song, &now) != 0) return errno;
  if (now.st_size > length && ftruncate(song, length) != 0) return errno;
  if (const int e = CopyRange(copy, 0, song, 0, length, &piece)) return e;
  if (ftruncate(song, length) != 0) return errno;
  MarkChanged(song, before);
  return Sync(song);
}

}  // namespace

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

namespace {

// What stands in a marked file after its rewrite was killed (or met another
// program's change), against its journal.
enum class Standing {
  kOurs,         // each block the old or the new content's, the length the old or the new: the old content goes back
  kOthersWhole,  // another program's save, over a file that the killed save had not torn: it stays
  kOthersUnsure  // another program's save, over a file that the killed save may have torn: refused
};

// What a block of the file shows: the old content's bytes, the new
// content's (by its checksum), both (the two agree there) or neither; or,
// in place, a block that a write of the killed save or of its put-back
// wrote in part (a power cut, or a kill amid the write): each byte the old
// content's or the new content's there, or a zero of the lengthening (told
// by the new content's own bytes, which the journal keeps beside the copy).
constexpr uint8_t kShowsOld = 1, kShowsNew = 2, kShowsMix = 4;
// What a byte of the file is, byte by byte (see Evidence::BytesOf).
constexpr uint8_t kOldByte = 1, kNewByte = 2;
// The most a power cut writes of a block at once.
constexpr size_t kSector = 512;

// Reads the table of the new content's checksums that follows the copy's
// old content, when the copy is what the mark records (its length, the
// checksums of the old content and of the table). 0, kErrUnfinished when
// it is not, or the error of a read.
int ReadTable(int copy, const struct stat& cs, const Mark& m, std::vector<uint64_t>& table) {
  const int64_t blocks = BlockCount(m.newLength);
  if (m.copyLength < 0 || m.newLength < 0 || cs.st_size != m.copyLength + blocks * 8) return kErrUnfinished;
  // A copy that cannot be read (a failing disk) gives the system's error:
  // the next read tries again.
  uint64_t sum = 0;
  if (const int e = Checksum(copy, m.copyLength, sum)) return e;
  if (sum != m.copySum) return kErrUnfinished;
  std::vector<uint8_t> bytes(static_cast<size_t>(blocks * 8));
  const int64_t got = ReadAt(copy, bytes.data(), blocks * 8, m.copyLength);
  if (got < 0) return static_cast<int>(-got);
  if (got != blocks * 8) return kErrUnfinished;
  if (BlockSum(bytes.data(), bytes.size()) != m.tableSum) return kErrUnfinished;
  table.resize(static_cast<size_t>(blocks));
  for (size_t k = 0; k < table.size(); ++k) {
    uint64_t v = 0;
    for (int b = 7; b >= 0; --b) v = v << 8 | bytes[k * 8 + static_cast<size_t>(b)];
    table[k] = v;
  }
  return 0;
}

// What a block of a file shows, seen at some shift: the bytes of the old
// content's block, the new content's (by its checksum), both, or neither.
class Evidence {
 public:
  // newFile: the journal's file of the new content (-1 where there is none:
  // a journal of an earlier version, or one whose file was removed).
  Evidence(int song, int copy, int newFile, int64_t songLength, const Mark& m, const std::vector<uint64_t>& table)
      : song_(song), copy_(copy), newFile_(newFile), songLength_(songLength), oldLength_(m.copyLength),
        newLength_(m.newLength), table_(table), songBytes_(static_cast<size_t>(kBlock)),
        oldBytes_(static_cast<size_t>(kBlock)), newBytes_(static_cast<size_t>(kBlock)) {}

  // The blocks' length: as many as the longer content has.
  int64_t Blocks() const { return BlockCount(std::max(oldLength_, newLength_)); }

  // What the file shows of each block when block i of the contents stands
  // at i * kBlock + shift in it (0 where the file has no bytes there). The
  // old content counts as followed by zeros up to the new content's length
  // (a longer new content lengthens the file first); a block the file ends
  // within shows the old or the new content only when that ends there too.
  // The new content's last block, when the file goes on past it, shows the
  // new content by the bytes it holds; `exact` also wants the bytes after
  // them to be the old content's, as a save that made the file shorter
  // leaves them until its cut. In place, a block that shows neither shows
  // kShowsMix where its bytes are those of a block written in part.
  int At(int64_t shift, std::vector<uint8_t>& shows, bool exact = false) {
    shows.assign(static_cast<size_t>(Blocks()), 0);
    for (int64_t block = 0; block < Blocks(); ++block) {
      const int64_t at = block * kBlock + shift;
      if (at < 0 || at >= songLength_) continue;
      const int64_t avail = std::min(kBlock, songLength_ - at);
      if (ReadAt(song_, songBytes_.data(), avail, at) != avail) return EIO;
      const bool endsHere = at + avail == songLength_;
      const int64_t oldLen = std::clamp<int64_t>(oldLength_ - block * kBlock, 0, kBlock);
      const int64_t paddedLen = std::clamp<int64_t>(std::max(oldLength_, newLength_) - block * kBlock, 0, kBlock);
      const int64_t newLen = std::clamp<int64_t>(newLength_ - block * kBlock, 0, kBlock);
      uint8_t what = 0;
      if (avail <= paddedLen && (avail == kBlock || endsHere)) {
        const int64_t fromOld = std::min(avail, oldLen);
        if (fromOld > 0 && ReadAt(copy_, oldBytes_.data(), fromOld, block * kBlock) != fromOld) return kErrUnfinished;
        if (std::memcmp(songBytes_.data(), oldBytes_.data(), static_cast<size_t>(fromOld)) == 0 &&
            std::all_of(songBytes_.begin() + fromOld, songBytes_.begin() + avail, [](uint8_t b) { return b == 0; }))
          what |= kShowsOld;
      }
      if (newLen > 0 && avail >= newLen && (newLen == kBlock || endsHere || avail > newLen) &&
          BlockSum(songBytes_.data(), static_cast<size_t>(newLen)) == table_[static_cast<size_t>(block)]) {
        bool after = true;
        if (exact && avail > newLen) {
          const int64_t fromOld = std::clamp<int64_t>(oldLen - newLen, 0, avail - newLen);
          if (fromOld > 0 && ReadAt(copy_, oldBytes_.data(), fromOld, block * kBlock + newLen) != fromOld)
            return kErrUnfinished;
          after = std::memcmp(songBytes_.data() + newLen, oldBytes_.data(), static_cast<size_t>(fromOld)) == 0 &&
                  std::all_of(songBytes_.begin() + newLen + fromOld, songBytes_.begin() + avail,
                              [](uint8_t b) { return b == 0; });
        }
        if (after) what |= kShowsNew;
      }
      if (what == 0 && shift == 0) {
        std::vector<uint8_t> kind;
        if (const int e = BytesOf(block, avail, kind)) return e;
        if (!kind.empty() && std::all_of(kind.begin(), kind.end(), [](uint8_t k) { return k != 0; }))
          what = kShowsMix;
      }
      shows[static_cast<size_t>(block)] = what;
    }
    return 0;
  }

  // Whether block `block` of the file, in place, holds whole sectors (512
  // bytes, the most a power cut writes at once) of the old content and
  // others of the new one beside whatever else it holds: a block that a
  // write of the killed save wrote in part, beneath another program's
  // change. False where the new content's bytes there are not known.
  int TornBeneath(int64_t block, bool& torn) {
    torn = false;
    const int64_t at = block * kBlock;
    if (at >= songLength_) return 0;
    const int64_t avail = std::min(kBlock, songLength_ - at);
    if (ReadAt(song_, songBytes_.data(), avail, at) != avail) return EIO;
    std::vector<uint8_t> kind;
    if (const int e = BytesOf(block, avail, kind)) return e;
    bool oldSector = false, newSector = false;
    for (size_t from = 0; from < kind.size(); from += kSector) {
      const auto begin = kind.begin() + static_cast<std::ptrdiff_t>(from);
      const auto end = kind.begin() + static_cast<std::ptrdiff_t>(std::min(kind.size(), from + kSector));
      if (std::all_of(begin, end, [](uint8_t k) { return k & kOldByte; }) &&
          std::any_of(begin, end, [](uint8_t k) { return k == kOldByte; }))
        oldSector = true;
      if (std::all_of(begin, end, [](uint8_t k) { return k & kNewByte; }) &&
          std::any_of(begin, end, [](uint8_t k) { return k == kNewByte; }))
        newSector = true;
    }
    torn = oldSector && newSector;
    return 0;
  }

  // For each block of the new content, whether the old one (followed by
  // zeros, cut at the new length) holds the same bytes there.
  int Same(std::vector<bool>& same) {
    same.assign(static_cast<size_t>(Blocks()), false);
    for (int64_t block = 0; block < BlockCount(newLength_); ++block) {
      const int64_t newLen = std::clamp<int64_t>(newLength_ - block * kBlock, 0, kBlock);
      const int64_t fromOld = std::clamp<int64_t>(oldLength_ - block * kBlock, 0, newLen);
      if (fromOld > 0 && ReadAt(copy_, oldBytes_.data(), fromOld, block * kBlock) != fromOld) return kErrUnfinished;
      std::fill(oldBytes_.begin() + fromOld, oldBytes_.begin() + newLen, 0);
      same[static_cast<size_t>(block)] =
          BlockSum(oldBytes_.data(), static_cast<size_t>(newLen)) == table_[static_cast<size_t>(block)];
    }
    return 0;
  }

 private:
  // What each byte of block `block` in songBytes_ (avail of them) is: a
  // byte of the old content there (kOldByte), of the new one (kNewByte),
  // both, or neither; empty where the new content's bytes there are not
  // known. Past the old content come the zeros of the lengthening (where
  // the new content is the longer, the save lengthened the file with zeros
  // up to one byte past it); past a shorter new content, the old content's
  // tail that the save cuts last.
  int BytesOf(int64_t block, int64_t avail, std::vector<uint8_t>& kind) {
    kind.clear();
    const int64_t start = block * kBlock;
    const int64_t oldLen = std::clamp<int64_t>(oldLength_ - start, 0, kBlock);
    const int64_t newLen = std::clamp<int64_t>(newLength_ - start, 0, kBlock);
    if (newLen > 0 && !NewBytes(block, newLen)) return 0;
    if (oldLen > 0 && ReadAt(copy_, oldBytes_.data(), oldLen, start) != oldLen) return kErrUnfinished;
    const bool grows = newLength_ >= oldLength_;
    kind.resize(static_cast<size_t>(avail));
    for (int64_t k = 0; k < avail; ++k) {
      const int64_t pos = start + k;
      const uint8_t b = songBytes_[static_cast<size_t>(k)];
      const bool isOld = (k < oldLen && b == oldBytes_[static_cast<size_t>(k)]) ||
                         (grows && pos >= oldLength_ && pos <= newLength_ && b == 0);
      const bool isNew = (k < newLen && b == newBytes_[static_cast<size_t>(k)]) ||
                         (!grows && k >= newLen && k < oldLen && b == oldBytes_[static_cast<size_t>(k)]) ||
                         (grows && pos == newLength_ && b == 0);
      kind[static_cast<size_t>(k)] = static_cast<uint8_t>((isOld ? kOldByte : 0) | (isNew ? kNewByte : 0));
    }
    return 0;
  }

  // The new content's bytes of block `block` (newLen of them) into
  // newBytes_, where the journal's file of the new content holds what the
  // table records there.
  bool NewBytes(int64_t block, int64_t newLen) {
    if (newFile_ < 0) return false;
    return ReadAt(newFile_, newBytes_.data(), newLen, block * kBlock) == newLen &&
           BlockSum(newBytes_.data(), static_cast<size_t>(newLen)) == table_[static_cast<size_t>(block)];
  }

  int song_, copy_, newFile_;
  int64_t songLength_, oldLength_, newLength_;
  const std::vector<uint64_t>& table_;
  std::vector<uint8_t> songBytes_, oldBytes_, newBytes_;
};

// Whether the song's bytes within the old content's last, partial block
// (from its start to the old length) are those whose checksum the mark
// records: the new content's there (a rewrite's mark), or what the file
// held there when a put-back began. False where it records none.
int CutShowsOwn(int song, const Mark& m, bool& shows) {
  shows = false;
  if (!m.cutKnown || CutBlockStart(m.copyLength) == m.copyLength) return 0;
  uint64_t sum = 0;
  bool whole = false;
  if (const int e = CutBlockSum(song, m.copyLength, sum, whole)) return e;
  shows = whole && sum == m.cutSum;
  return 0;
}

// Whether the file's bytes from `at` on (n of them) are the first n of
// those that only the killed save put past a content's end (`tail`: zeros,
// or the copy's bytes from tailFrom on). 0 with the answer, or the error.
int TailIs(int song, int copy, int64_t at, int64_t n, bool zeros, int64_t tailFrom, bool& is) {
  std::vector<uint8_t> mine(static_cast<size_t>(std::min<int64_t>(n, kReadChunk))),
      theirs(static_cast<size_t>(std::min<int64_t>(n, kReadChunk)));
  is = true;
  for (int64_t done = 0; done < n && is;) {
    const int64_t part = std::min<int64_t>(n - done, kReadChunk);
    if (ReadAt(song, mine.data(), part, at + done) != part) return EIO;
    if (zeros) {
      is = std::all_of(mine.begin(), mine.begin() + part, [](uint8_t b) { return b == 0; });
    } else {
      if (ReadAt(copy, theirs.data(), part, tailFrom + done) != part) return kErrUnfinished;
      is = std::memcmp(mine.data(), theirs.data(), static_cast<size_t>(part)) == 0;
    }
    done += part;
  }
  return 0;
}

// After another program's save over a state that the killed save had not
// torn (Standing::kOthersWhole): what only the killed save put past the end
// of the content that stands must not stay in the file (the zero byte past
// a longer new content, the zeros that lengthened the file past the old
// content, the old content's tail past a shorter new content that the save
// had not cut yet): the file keeps `keep` bytes, so that it ends where the
// other program's save left the content. The content stands where the
// blocks in which the two contents differ show it: in place (the file then
// keeps what the other program left past the content, unless it begins
// with those bytes: all of them, or the start of them where the other
// program cut the file, go), or moved by a tag of another length at the
// file's start (those bytes then end the file). Where they cannot be told
// from the other program's (the content shows nowhere, or those bytes are
// followed or changed by others), the file is refused: `out` becomes
// kOthersUnsure. 0, or the error.
template <class Differs>
int OwnTail(int song, int copy, const Mark& m, Evidence& real, const std::vector<uint8_t>& inPlace, Differs differs,
            Standing& out, int64_t& keep) {
  struct stat ss;
  if (fstat(song, &ss) != 0) return errno;
  const int64_t oldLength = m.copyLength, newLength = m.newLength, length = ss.st_size;
  keep = length;
  struct Side {
    uint8_t shows;     // the content that stands, as a block shows it
    int64_t end;       // its length
    int64_t tail;      // how many bytes the save put past it
    bool zeros;        // those bytes are zeros, else the copy's from `end` on
  };
  std::vector<Side> sides;
  if (newLength >= oldLength) {
    sides.push_back({kShowsNew, newLength, 1, true});
    sides.push_back({kShowsOld, oldLength, newLength + 1 - oldLength, true});
  } else {
    sides.push_back({kShowsNew, newLength, oldLength - newLength, false});
  }
  // Whether a block in which the contents differ shows this side (and only
  // it) when the contents stand at `shift` in the file.
  std::vector<uint8_t> at;
  const auto showsAt = [&](int64_t shift, uint8_t side, bool& shows) {
    shows = false;
    if (shift != 0)
      if (const int e = real.At(shift, at)) return e;
    const std::vector<uint8_t>& what = shift == 0 ? inPlace : at;
    for (int64_t block = 0; block < static_cast<int64_t>(what.size()) && !shows; ++block)
      shows = differs(block) && what[static_cast<size_t>(block)] == side;
    return 0;
  };
  int told = 0;
  bool unsure = false, maybe = false;
  int64_t cut = -1;
  const auto decide = [&](int64_t to) {
    if (cut >= 0 && cut != to) unsure = true;
    cut = to;
  };
  for (const Side& side : sides) {
    bool starts = false, ends = false, shows = false;
    if (length > side.end)
      if (const int e = TailIs(song, copy, side.end, 1, side.zeros, side.end, starts)) return e;
    if (length >= side.tail)
      if (const int e = TailIs(song, copy, length - side.tail, side.tail, side.zeros, side.end, ends)) return e;
    if (const int e = showsAt(0, side.shows, shows)) return e;
    if (shows) {
      ++told;
      if (length <= side.end || !starts) {
        decide(length);
        continue;
      }
      bool ours = false;
      if (length - side.end <= side.tail)
        if (const int e = TailIs(song, copy, side.end, length - side.end, side.zeros, side.end, ours)) return e;
      if (ours) decide(side.end);
      else unsure = true;
      continue;
    }
    const int64_t withTail = length - (side.end + side.tail), without = length - side.end;
    if (withTail != 0) {
      if (const int e = showsAt(withTail, side.shows, shows)) return e;
      if (shows) {
        ++told;
        if (ends) decide(length - side.tail);
        else unsure = true;
        continue;
      }
    }
    if (without != 0 && without != withTail) {
      if (const int e = showsAt(without, side.shows, shows)) return e;
      if (shows) {
        ++told;
        decide(length);
        continue;
      }
    }
    maybe = maybe || starts || ends;
  }
  if (unsure || (told == 0 && maybe)) out = Standing::kOthersUnsure;
  else if (cut >= 0) keep = cut;
  return 0;
}

// Tells what stands in song (open for reading) against the old content (the
// copy's first m.copyLength bytes) and the new one (table). The killed save
// wrote the new content's blocks in the order of FirstBlockWritten into a
// file as long as LengthWhileWriting says (a file it lengthened first, with
// zeros, or one as long as the old content when the new one is shorter) and
// then cut it to the new length; an earlier version of it first made the
// file as long as the new content. So within one boot of the system (a kill
// of the process) what it left is one of a few states: nothing done, or the
// first j blocks of that order written into a file of one of those lengths;
// once the mark said "written", the whole new content. After a restart of
// the system the blocks that reached the disk may be any of them. Another
// program's save is looked at where it leaves the blocks: in place, or
// moved by a tag of another length at the file's start (the blocks then
// stand where they do when the file's end is that of the state it was made
// from).
int Classify(int song, int copy, int newFile, const Mark& m, const std::vector<uint64_t>& table, Standing& out,
             int64_t& keep) {
  struct stat ss;
  if (fstat(song, &ss) != 0) return errno;
  const int64_t oldLength = m.copyLength, newLength = m.newLength, songLength = ss.st_size;
  keep = songLength;
  const int64_t newBlocks = BlockCount(newLength);
  const bool grows = newLength >= oldLength;  // the file was one byte longer than the new content while written
  // A file one byte longer than the new content whose last byte is zero:
  // the blocks are looked at as in a file as long as the new content.
  bool padded = false;
  if (grows && songLength == newLength + 1) {
    uint8_t last = 1;
    padded = ::pread(song, &last, 1, newLength) == 1 && last == 0;
  }
  const int64_t seen = padded ? newLength : songLength;
  Evidence evidence(song, copy, newFile, seen, m, table);
  std::vector<uint8_t> inPlace;
  std::vector<bool> same;
  if (const int e = evidence.At(0, inPlace, true)) return e;
  // A state the killed save left: each block of the file old or new (a
  // block the save wrote part of: that part new, the rest old, byte by byte
  // where the journal keeps the new content's bytes), no other length.
  if ((seen == oldLength || seen == newLength) && BlockCount(seen) <= evidence.Blocks() &&
      std::all_of(inPlace.begin(), inPlace.begin() + BlockCount(seen), [](uint8_t w) { return w != 0; })) {
    out = Standing::kOurs;
    return 0;
  }
  if (const int e = evidence.At(0, inPlace)) return e;
  if (const int e = evidence.Same(same)) return e;
  const bool sameBoot = !m.boot.empty() && m.boot == BootId();
  const auto differs = [&](int64_t block) { return block >= newBlocks || !same[static_cast<size_t>(block)]; };
  // After a restart: a lengthening save of an earlier version, which did
  // not sync the longer length before its writes, can have left the file at
  // its old length with some of its writes on the disk (and so could this
  // one, on a file system that lost the synced length). The last block, cut
  // at the old length, then holds the old content's bytes or the start of a
  // block of the new content, which only the mark's checksum of those bytes
  // tells (earlier versions recorded none: there only the old bytes count).
  // Every whole block old or new and the cut block old or new, the new
  // content showing somewhere it differs, is such a torn file: the old
  // content goes back. Any other byte, in the cut block too (an ID3v1 tag
  // edited after the restart), is another program's save over it, which
  // the rules below weigh. Within one boot the killed save lengthened the
  // file before any write, so there the rules below hold.
  if (grows && !sameBoot && m.phase != Phase::kPuttingBack && songLength == oldLength && oldLength % kBlock != 0) {
    const int64_t whole = oldLength / kBlock;
    bool each = true, someNew = false, cutNew = false;
    for (int64_t block = 0; block < whole; ++block) {
      const uint8_t what = inPlace[static_cast<size_t>(block)];
      if (what == 0) each = false;
      if (what == kShowsNew && differs(block)) someNew = true;
    }
    if (const int e = CutShowsOwn(song, m, cutNew)) return e;
    const bool cutOld = (inPlace[static_cast<size_t>(whole)] & kShowsOld) != 0;
    if (each && (cutOld || cutNew) && (someNew || (cutNew && !cutOld))) {
      out = Standing::kOurs;
      return 0;
    }
  }
  if (m.phase == Phase::kWritten && sameBoot) {
    // The whole new content was in, cut to its length: another program
    // saved over it.
    out = Standing::kOthersWhole;
    return 0;
  }
  // The lengths the killed save's states can have, each with the range of
  // the number of blocks written in it: the old length (nothing written, or
  // any number when the new content is shorter); the new length (any
  // number, as the earlier version wrote), or one byte more when the new
  // content is not shorter (the same states but for the zero byte at the
  // end, looked at together).
  struct Candidate {
    int64_t length, fewest, most;
    bool padded;
  };
  const std::vector<Candidate> candidates = {{oldLength, 0, grows ? 0 : newBlocks, false},
                                             {newLength, 0, newBlocks, grows}};
  // The blocks as they stand after another program's save that kept them in
  // place or moved them, for a state of each length. A block that the killed
  // save wrote in part, beside another program's change, leaves the file
  // torn beneath it.
  const int64_t blocks = evidence.Blocks();
  if (std::any_of(inPlace.begin(), inPlace.end(), [](uint8_t w) { return w == kShowsMix; })) {
    out = Standing::kOthersUnsure;
    return 0;
  }
  Evidence real(song, copy, newFile, songLength, m, table);
  std::vector<std::vector<uint8_t>> shown;
  for (const Candidate& c : candidates) {
    std::vector<uint8_t> at = inPlace, moved;
    for (const int64_t length : {c.length, c.length + 1}) {
      if (songLength == length || (length != c.length && !c.padded)) continue;
      if (const int e = real.At(songLength - length, moved)) return e;
      for (size_t b = 0; b < moved.size(); ++b) at[b] |= moved[b];
    }
    shown.push_back(std::move(at));
  }
  if (!sameBoot) {
    // Any blocks may have reached the disk: the file was not torn only when
    // the blocks in which old and new differ all still show one side, or
    // there is at most one of them, which a power cut may have written in
    // part (where the journal keeps the new content's bytes, the block must
    // not hold sectors of both beside the other program's change).
    int64_t differing = 0, unseenBlock = -1;
    bool unseen = false, sawOld = false, sawNew = false;
    for (int64_t block = 0; block < blocks; ++block) {
      if (!differs(block)) continue;
      ++differing;
      uint8_t what = 0;
      for (const auto& at : shown) what |= at[static_cast<size_t>(block)];
      if (what == 0) {
        unseen = true;
        unseenBlock = block;
      }
      if (what == kShowsOld) sawOld = true;
      if (what == kShowsNew) sawNew = true;
    }
    bool torn = false;
    if (differing == 1 && unseen)
      if (const int e = real.TornBeneath(unseenBlock, torn)) return e;
    out = (differing <= 1 && !torn) || (!unseen && !(sawOld && sawNew)) ? Standing::kOthersWhole
                                                                       : Standing::kOthersUnsure;
    if (out == Standing::kOthersWhole) return OwnTail(song, copy, m, real, inPlace, differs, out, keep);
    return 0;
  }
  // The states the killed save can have left, in order; the evidence must
  // allow only whole ones.
  const int64_t first = FirstBlockWritten(newBlocks);
  const auto position = [&](int64_t block) { return block >= first ? block - first : newBlocks - first + block; };
  std::vector<int64_t> differsBefore(static_cast<size_t>(newBlocks) + 1, 0);  // differing blocks among the first p written
  for (int64_t block = 0; block < newBlocks; ++block)
    differsBefore[static_cast<size_t>(position(block)) + 1] = differs(block) ? 1 : 0;
  for (size_t p = 1; p < differsBefore.size(); ++p) differsBefore[p] += differsBefore[p - 1];
  bool explained = false, maybeTorn = false;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const Candidate& c = candidates[k];
    const std::vector<uint8_t>& at = shown[k];
    // Blocks written (they show only the new content) and blocks not
    // written (only the old one) bound the number written; nothing may
    // show past the state's end.
    int64_t mustWrite = 0, mayWrite = newBlocks, lastShown = -1;
    for (int64_t block = 0; block < blocks; ++block) {
      const uint8_t what = at[static_cast<size_t>(block)];
      if (what == 0) continue;
      lastShown = block;
      if (!differs(block) || what == (kShowsOld | kShowsNew) || block >= newBlocks) continue;
      if (what == kShowsNew) mustWrite = std::max(mustWrite, position(block) + 1);
      if (what == kShowsOld) mayWrite = std::min(mayWrite, position(block));
    }
    if (lastShown >= 0 && lastShown * kBlock >= c.length + (c.padded ? 1 : 0)) continue;
    for (int64_t written = std::max(c.fewest, mustWrite); written <= std::min(c.most, mayWrite); ++written) {
      explained = true;
      // Whole: the old content (nothing written that differs from it, at
      // its length), or the new one (everything written that differs, at
      // its length); either followed by the zero byte of a file lengthened
      // by one.
      const bool isOld = c.length == oldLength && differsBefore[static_cast<size_t>(written)] == 0;
      const bool isNew = (c.length != oldLength || newLength == oldLength) &&
                         differsBefore[static_cast<size_t>(newBlocks)] == differsBefore[static_cast<size_t>(written)];
      if (!isOld && !isNew) maybeTorn = true;
    }
  }
  out = explained && !maybeTorn ? Standing::kOthersWhole : Standing::kOthersUnsure;
  if (out == Standing::kOthersWhole) return OwnTail(song, copy, m, real, inPlace, differs, out, keep);
  return 0;
}

// Whether song (open for reading) holds a state that the killed save can
// have left, each block the old content's or the new one's (as Classify's
// first rule finds), or, for `putBack`, one that a put-back of the old
// content begun over such a state can have left. The file is as long as the
// old or the new content (or one byte more than the new one, that byte
// zero); a put-back also cuts a longer file to the old length before its
// writes, and lengthens a shorter one by whole blocks. A block may be one
// that a write of the save or of the put-back wrote in part, byte by byte
// where the journal keeps the new content's bytes. Where it keeps none, the
// last block cut at the old length may hold the bytes whose checksum the
// mark records (the new content's; for a put-back what stood there when it
// began), and, in a put-back's file longer than that, those followed by
// zeros (the cut's, lengthened again by a power cut). Anything else is
// another program's change.
int OwnState(int song, int copy, int newFile, const Mark& m, const std::vector<uint64_t>& table, bool putBack,
             bool& own) {
  own = false;
  struct stat ss;
  if (fstat(song, &ss) != 0) return errno;
  const int64_t oldLength = m.copyLength, newLength = m.newLength, songLength = ss.st_size;
  const bool grows = newLength >= oldLength;
  int64_t seen = songLength;
  if (grows && songLength == newLength + 1) {
    uint8_t last = 1;
    if (::pread(song, &last, 1, newLength) == 1 && last == 0) seen = newLength;
  }
  if (seen != oldLength && seen != newLength &&
      (!putBack || grows || seen % kBlock != 0 || seen <= newLength || seen >= oldLength))
    return 0;
  Evidence evidence(song, copy, newFile, seen, m, table);
  std::vector<uint8_t> shows;
  if (const int e = evidence.At(0, shows, true)) return e;
  const int64_t cutBlock = CutBlockStart(oldLength) / kBlock;
  for (int64_t block = 0; block < BlockCount(seen); ++block) {
    if (shows[static_cast<size_t>(block)] != 0) continue;
    bool cut = false;
    if (block == cutBlock && (seen == oldLength || putBack)) {
      if (const int e = CutShowsOwn(song, m, cut)) return e;
      if (cut && seen > oldLength) {
        std::vector<uint8_t> rest(static_cast<size_t>(std::min(seen, (cutBlock + 1) * kBlock) - oldLength));
        if (ReadAt(song, rest.data(), static_cast<int64_t>(rest.size()), oldLength) != static_cast<int64_t>(rest.size()))
          return EIO;
        cut = std::all_of(rest.begin(), rest.end(), [](uint8_t b) { return b == 0; });
      }
    }
    if (!cut) return 0;
  }
  own = true;
  return 0;
}

}  // namespace

// Finishes a journal whose rewrite was killed while it overwrote the file,
// or whose put-back of the old content was stopped (open for reading and
// writing as song, its save and content locks held). Only a copy of the
// length and checksums the mark records is used. While the content was
// being overwritten, what stands in the file is looked at first (when the
// mark records the new content's table): a state the killed save can have
// left gets the copy's content back; another program's save stays, its
// journal and mark removed (and what only the killed save put past the
// content's end cut off) when the killed save provably had not torn the
// file, else kept (the file refused). A put-back that was under way is
// finished where the file holds a state of its own (see OwnState; whatever
// it holds where the put-back began over another program's bytes or its
// write failed). The put-back is a stage of its own: the space of the old
// content is reserved first (a full disk fails it before anything
// changes), then the mark says so and is synced, then the old content goes
// back; where it cannot finish (a full disk, an I/O error, a kill) the mark
// and the copy stay for the next read or save, which tries again. Then the
// journal and the mark go. 0, or the error (kErrUnfinished when the copy is
// gone, does not match, or another program's save may lie over a torn
// file; the mark then stays).
int Restore(int song, int dir, const Mark& m, bool force, int heldCopy) {
  const int copy = heldCopy >= 0 ? heldCopy
                                 : openat(dir, CopyName(m.token).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (copy < 0) return kErrUnfinished;
  // The new content as the save wrote it, where the journal keeps it (its
  // bytes are used only where the table's checksums vouch for them).
  int newFile = openat(dir, NewName(m.token).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  struct stat ns;
  if (newFile >= 0 && (fstat(newFile, &ns) != 0 || !S_ISREG(ns.st_mode) || ns.st_size != m.newLength)) {
    close(newFile);
    newFile = -1;
  }
  const auto done = [copy, heldCopy, &newFile](int e) {
    if (copy != heldCopy) close(copy);
    if (newFile >= 0) close(newFile);
    newFile = -1;
    return e;
  };
  struct stat cs, before;
  if (fstat(copy, &cs) != 0 || !S_ISREG(cs.st_mode) || fstat(song, &before) != 0) return done(kErrUnfinished);
  // The mark of the put-back: the journal as checked.
  Mark back = m;
  back.version = 3;
  back.phase = Phase::kPuttingBack;
  if (m.version >= 3) {
    std::vector<uint64_t> table;
    if (const int e = ReadTable(copy, cs, m, table)) return done(e);
    if (!force && m.phase != Phase::kPuttingBack) {
      Standing standing = Standing::kOurs;
      int64_t keep = 0;
      if (const int e = Classify(song, copy, newFile, m, table, standing, keep)) return done(e);
      if (standing == Standing::kOthersUnsure) return done(kErrUnfinished);
      if (standing == Standing::kOthersWhole) {
        // What the killed save put past the content goes first (synced
        // before the journal does: a power cut between the two leaves a
        // file that the next read finds the same, with nothing more to cut).
        if (keep < before.st_size) {
          if (ftruncate(song, keep) != 0) return done(errno);
          MarkChanged(song, before);
          if (const int e = Sync(song)) return done(e);
        }
        return done(DropMarkedJournal(song, m));
      }
    } else if (m.phase == Phase::kPuttingBack && m.overOwn) {
      // A put-back taken up again that began over a state of the killed
      // save's own: whatever stands in the file must be a state it left;
      // another program's change since it stopped (after a restart, say)
      // stays, the file refused with the mark and the copy kept.
      bool own = false;
      if (const int e = OwnState(song, copy, newFile, m, table, true, own)) return done(e);
      if (!own) return done(kErrUnfinished);
    }
    if (m.phase != Phase::kPuttingBack) {
      // The put-back begins. Over a state of the save's own (each block old
      // or new, or one the save wrote in part: always where the file was
      // classified as such, and where the save itself failed), its own
      // states are told from another program's change when it is taken up
      // again; over another program's bytes (met amid the save's writes), it
      // is finished whatever the file holds. What the file holds in the old
      // length's last, partial block is recorded.
      bool own = !force;
      if (force)
        if (const int e = OwnState(song, copy, newFile, m, table, false, own)) return done(e);
      back.overOwn = own;
      back.cutKnown = false;
      if (own && CutBlockStart(m.copyLength) < m.copyLength && before.st_size >= m.copyLength)
        if (const int e = CutBlockSum(song, m.copyLength, back.cutSum, back.cutKnown)) return done(e);
    }
  } else {
    // An earlier form without the table: the whole copy goes back, when it
    // has the length and checksum that the mark records (where it records
    // them).
    uint64_t sum = 0;
    if (Checksum(copy, cs.st_size, sum) != 0 || (m.checked && (cs.st_size != m.copyLength || sum != m.copySum)))
      return done(kErrUnfinished);
    back.checked = true;
    back.copyLength = cs.st_size;
    back.copySum = sum;
    back.newLength = 0;
    back.tableSum = BlockSum(nullptr, 0);
  }
  // The space first (also when a stopped put-back is taken up again), and
  // the process's leave to write a file that long, then the mark, then the
  // content. The mark is synced before the first write also when a stopped
  // put-back set it already: that put-back may have been stopped by the
  // failure of this very sync, and a power cut must never find the
  // put-back's writes on the disk beside the mark "w" (its half-restored
  // blocks would look like another program's save).
  if (const int e = Reserve(song, back.copyLength)) return done(e);
  if (const int e = WithinSizeLimit(back.copyLength)) return done(e);
  if (m.version < 3 || m.phase != Phase::kPuttingBack)
    if (const int e = SetMark(song, back)) return done(e);
  if (const int e = Sync(song)) return done(e);
  Report(Step::kPutBackMarked);
  if (const int e = CopyBack(copy, song, back.copyLength, before)) {
    // A write of the put-back that failed (a failing disk) may have left
    // bytes of neither content where it failed: the next read or save
    // finishes it whatever the file holds.
    if (back.overOwn) {
      back.overOwn = false;
      if (SetMark(song, back) == 0) Sync(song);
    }
    return done(e);
  }
  done(0);
  Report(Step::kPutBack);
  // The file is whole again: the mark only names the journal until it is
  // gone, so that a kill from here on leaves nothing that a read misses.
  Mark whole = back;
  whole.phase = Phase::kWhole;
  if (SetMark(song, whole) != 0 || Sync(song) != 0) {
    // The mark cannot change: it goes at once, and the journal once that
    // is synced (else it is left to the next sweep of its folder, which
    // finds no mark and only removes it).
    if (fremovexattr(song, kMarkName) != 0 && errno != ENODATA) return errno;
    if (const int e = Sync(song)) return e;
    DropJournal(dir, m.token, &before);
    return 0;
  }
  DropJournal(dir, m.token, &before);
  SweepHidden(dir);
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
  if (m.phase == Phase::kWhole) return DropMarkedJournal(song, m);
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
      else if ((result = Reserve(song, cs.st_size)) == 0) result = CopyBack(copy, song, cs.st_size, st);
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

namespace {

// The folders that readers of this process swept, by their paths: each is
// looked at once (a save in a folder sweeps it every time). A folder whose
// sweep met a leftover it could not finish (a save still running, a
// put-back the disk had no room for) is looked at again by the next read.
std::mutex g_sweptLock;
std::unordered_set<std::string> g_swept;
constexpr size_t kSweptKept = 1 << 16;
// The folders of the paths readers of this process opened files by: true
// where the first file read there was in that very folder (it was swept),
// false where it led elsewhere (through a symlink: such a folder is looked
// at through each file read).
std::unordered_map<std::string, bool> g_named;
// The folders this process's saves looked at, by their paths: which folder
// it was and its modification time as that look, or the last save of this
// process there, left it; when that look began; whether another is owed. A
// save looks at a folder again only when something else changed it since
// (another program, or a save of another process that may have been killed
// there), or when the last look met a leftover it could not take yet (a
// save of another process still running), and then at most once in
// kLookSpacingMs: a save costs the same whatever else the folder holds and
// whatever other programs do there.
struct FolderState {
  uint64_t device = 0, inode = 0;
  int64_t sec = 0, nsec = 0;
  bool operator==(const FolderState&) const = default;
};
struct FolderLook {
  FolderState state;
  int64_t at = 0;     // the monotonic clock's milliseconds
  bool due = false;   // a look is owed once kLookSpacingMs have passed since `at`
  bool own = false;   // state's time is one a save of this process gave the folder
};
std::unordered_map<std::string, FolderLook> g_saved;

FolderState StateOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_mtim.tv_sec),
          static_cast<int64_t>(st.st_mtim.tv_nsec)};
}


// A process made by fork is another process: it looks at its folders anew.
void ForgetSweptInChild() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_atfork([] { g_sweptLock.lock(); }, [] { g_sweptLock.unlock(); },
                   [] {
                     g_swept.clear();
                     g_named.clear();
                     g_saved.clear();
                     g_sweptLock.unlock();
                   });
  });
}

// Sweeps the folder in which the file open as fd was opened, unless a
// reader of this process swept it already. Whether the folder stands as
// swept; `real` (when given) gets its path.
bool SweepForReader(int fd, std::string* real = nullptr) {
  char proc[64], target[4096];
  std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(proc, target, sizeof target);
  if (n <= 0 || n >= static_cast<ssize_t>(sizeof target) || target[0] != '/') return false;
  std::string folder(target, static_cast<size_t>(n));
  constexpr char kDeleted[] = " (deleted)";
  if (folder.size() > sizeof kDeleted &&
      folder.compare(folder.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
    return false;
  folder.resize(std::max<size_t>(folder.rfind('/'), 1));
  if (real) *real = folder;
  ForgetSweptInChild();
  {
    std::lock_guard<std::mutex> hold(g_sweptLock);
    if (g_swept.count(folder)) return true;
  }
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened cannot be swept by a reader either.
  const int e = dir >= 0 ? SweepLeftovers(dir) : 0;
  if (dir >= 0) close(dir);
  if (e != 0) return false;
  std::lock_guard<std::mutex> hold(g_sweptLock);
  if (g_swept.size() >= kSweptKept) g_swept.clear();
  g_swept.insert(folder);
  return true;
}

// The same for a file opened by `path`: a folder named by paths is looked
// up by its name, without a system call.
void SweepForReader(int fd, const std::string& path) {
  if (path.empty() || path[0] != '/') {
    SweepForReader(fd);
    return;
  }
  const std::string given = path.substr(0, std::max<size_t>(path.rfind('/'), 1));
  ForgetSweptInChild();
  {
    std::lock_guard<std::mutex> hold(g_sweptLock);
    const auto known = g_named.find(given);
    if (known != g_named.end() && known->second) return;
  }
  std::string real;
  if (!SweepForReader(fd, &real)) return;
  bool same = real == given;
  if (!same) {
    if (char* resolved = realpath(given.c_str(), nullptr)) {
      same = real == resolved;
      std::free(resolved);
    }
  }
  std::lock_guard<std::mutex> hold(g_sweptLock);
  if (g_named.size() >= kSweptKept) g_named.clear();
  g_named.emplace(given, same);
}

}  // namespace

// A folder's modification time tells another program's change from the
// state recorded only where the change gets a time of its own. The system
// gives changes the time of its clock's last tick (a few milliseconds, or
// seconds on file systems that keep coarser times), so a state is recorded
// only when its time lies a while back; one that a save of ours left just
// now is given a time of its own instead (the clock to the nanosecond,
// which no change of another program's gets).
constexpr int64_t kSettledSeconds = 2;

bool Settled(const struct stat& st) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return st.st_mtim.tv_sec + kSettledSeconds < now.tv_sec;
}

// The monotonic clock to the millisecond (not its coarse form, which lags
// by a tick: two seconds between looks are two seconds).
int64_t MonotonicMs() {
  if (Hooks().clockMs) return Hooks().clockMs();
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void SweepForSave(int dir, const std::string& folder) {
  ForgetSweptInChild();
  struct stat st;
  const int64_t now = MonotonicMs();
  if (fstat(dir, &st) == 0) {
    std::lock_guard<std::mutex> hold(g_sweptLock);
    const auto known = g_saved.find(folder);
    // A folder looked at before (the same folder: a path that now names
    // another is looked at at once).
    if (known != g_saved.end() && known->second.state.device == static_cast<uint64_t>(st.st_dev) &&
        known->second.state.inode == static_cast<uint64_t>(st.st_ino)) {
      FolderLook& look = known->second;
      if (!(look.state == StateOf(st))) look.due = true;
      // (A clock that went back, as a test's may, counts as time passed.)
      if (!look.due || (now >= look.at && now - look.at < kLookSpacingMs)) return;
    }
  }
  if (Hooks().folderLook) Hooks().folderLook(folder);
  bool held = false;
  const int e = SweepLeftovers(dir, &held);
  const bool seen = fstat(dir, &st) == 0;
  std::lock_guard<std::mutex> hold(g_sweptLock);
  if (g_saved.size() >= kSweptKept) g_saved.clear();
  FolderLook& look = g_saved[folder];
  // The folder still has the time a save of this process gave it: any
  // later change gives it another.
  look.own = seen && look.own && look.state == StateOf(st);
  look.at = now;
  look.state = seen ? StateOf(st) : FolderState{};
  // Another look is owed where this one could not finish (a leftover of a
  // save still running, which goes once that save has ended), and where
  // the folder changed just now (another program's change within the same
  // tick would not show).
  look.due = e != 0 || held || !seen || (!look.own && !Settled(st));
}

void SavedIn(int dir, const std::string& folder) {
  {
    std::lock_guard<std::mutex> hold(g_sweptLock);
    if (!g_saved.count(folder)) return;
  }
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {{0, UTIME_OMIT}, now};
  struct stat st;
  // Where the folder keeps that time as given, it tells this state from
  // any later change; elsewhere (a folder of another owner, a file system
  // of coarse times) a later save looks at the folder again.
  const bool own = futimens(dir, times) == 0 && fstat(dir, &st) == 0 && st.st_mtim.tv_sec == now.tv_sec &&
                   st.st_mtim.tv_nsec == now.tv_nsec;
  std::lock_guard<std::mutex> hold(g_sweptLock);
  const auto known = g_saved.find(folder);
  if (known == g_saved.end()) return;
  known->second.own = own;
  if (own) known->second.state = StateOf(st);
  else known->second.due = true;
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

namespace {

// HoldForReading, the folder swept by `sweep`.
template <class Sweep>
int HoldForReadingAfter(int fd, Sweep sweep, bool* putBackStopped) {
  if (putBackStopped) *putBackStopped = false;
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return 0;
  sweep();
  // Only a file with several names is ever rewritten in place (and a
  // journal keeps a further name while it runs); the content of any other
  // changes only by a write within one page, which cannot tear. A file
  // with one name that still carries a mark lost the journal's names (its
  // folder was deleted, say): it is met as any marked file below.
  if (st.st_nlink < 2 && !HasMark(fd, st)) return 0;
  if (const int e = LockContent(fd, F_RDLCK)) return e;
  Mark m;
  if (fstat(fd, &st) != 0 || !ReadMark(fd, st, m)) return 0;
  if (m.phase == Phase::kWhole) {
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
  // The rewrite (or the put-back) that set the mark would hold the content
  // lock: it was killed or stopped. The old content goes back under both
  // locks; where it cannot, the read fails with the reason and the next
  // read tries again.
  Unlock(fd, kContentLock);
  const int song = Reopen(fd, O_RDWR);
  if (song < 0) return kErrUnfinished;
  int e = Lock(song, kSaveLock, F_WRLCK);
  if (e == 0) e = LockContent(song, F_WRLCK);
  if (e == 0) {
    e = RecoverLocked(song);
    // The system's reason (a full disk, an I/O error) that the next read
    // may no longer meet, as against a journal that cannot be used at all.
    if (putBackStopped) *putBackStopped = e != 0 && e != kErrUnfinished && e != kErrBusy;
  }
  close(song);
  if (e != 0) return e;
  return LockContent(fd, F_RDLCK);
}

}  // namespace

int HoldForReading(int fd) {
  return HoldForReadingAfter(fd, [fd] { SweepForReader(fd); }, nullptr);
}

int HoldForReading(int fd, const std::string& path, bool* putBackStopped) {
  return HoldForReadingAfter(fd, [fd, &path] { SweepForReader(fd, path); }, putBackStopped);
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
