#include "engine/decode/FileView.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>

#include "engine/decode/FrameMap.h"

namespace engine::decode {

namespace {

uint32_t Le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t Be32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

// The checksum of an Ogg page: CRC-32, polynomial 0x04C11DB7, bits not
// reflected, over the page with its checksum field zero.
uint32_t OggCrc(const unsigned char* p, size_t n) {
  static const auto table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t crc = 0;
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ p[i]) & 0xFF];
  return crc;
}

// An Ogg page of one logical stream, made whole with its checksum.
void AppendOggPage(std::vector<unsigned char>& out, unsigned char flags, int64_t granule, uint32_t serial,
                   uint32_t sequence, const std::vector<unsigned char>& lacing,
                   const std::vector<unsigned char>& body) {
  const size_t at = out.size();
  const unsigned char head[4] = {'O', 'g', 'g', 'S'};
  out.insert(out.end(), head, head + 4);
  out.push_back(0);  // version
  out.push_back(flags);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(static_cast<uint64_t>(granule) >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(serial >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(sequence >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(0);  // the checksum, below
  out.push_back(static_cast<unsigned char>(lacing.size()));
  out.insert(out.end(), lacing.begin(), lacing.end());
  out.insert(out.end(), body.begin(), body.end());
  const uint32_t crc = OggCrc(out.data() + at, out.size() - at);
  for (int i = 0; i < 4; ++i) out[at + 22 + static_cast<size_t>(i)] = static_cast<unsigned char>(crc >> (8 * i));
}

// The bytes [at, at + n) of the file at `fd` (fewer at its end); the count
// read, -1 on an error.
ssize_t PreadAll(int fd, unsigned char* out, size_t n, int64_t at) {
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd, out + done, n - done, static_cast<off_t>(at + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return got;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// Bytes all of one value (digital silence, padding) tell nothing of where
// they lie: a mark of them is not kept.
bool Telling(const unsigned char* b, size_t count) {
  return !std::all_of(b, b + count, [b](unsigned char c) { return c == b[0]; });
}

// The most times a read is made again after the song was found moved (the
// file changing again each time, as a file still being written does)
// before the song is taken to be gone.
constexpr int kMostReadsAgain = 16;

// The most held, the copy's call and the reads' call for tests
// (SetMostHeldForTest, SetCopyHookForTest, SetFileReadHookForTest).
std::atomic<int64_t> gMostHeld{-1};
std::mutex gCopyHookMutex;
std::function<void(int64_t, int64_t)>& CopyHook() {
  static auto* hook = new std::function<void(int64_t, int64_t)>;
  return *hook;
}
std::atomic<bool> gFileReadHooked{false};
std::mutex gFileReadHookMutex;
std::function<void()>& FileReadHook() {
  static auto* hook = new std::function<void()>;
  return *hook;
}

void CallFileReadHook() {
  if (!gFileReadHooked.load(std::memory_order_acquire)) return;
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(gFileReadHookMutex);
    hook = FileReadHook();
  }
  if (hook) hook();
}

}  // namespace

void SongBytes::SetMostHeldForTest(int64_t mostHeld) { gMostHeld.store(mostHeld); }

void SongBytes::SetCopyHookForTest(std::function<void(int64_t, int64_t)> hook) {
  std::lock_guard<std::mutex> lock(gCopyHookMutex);
  CopyHook() = std::move(hook);
}

void SongBytes::SetFileReadHookForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(gFileReadHookMutex);
  gFileReadHooked.store(static_cast<bool>(hook), std::memory_order_release);
  FileReadHook() = std::move(hook);
}

int64_t SongBytes::MostHeld() {
  const int64_t set = gMostHeld.load();
  return set >= 0 ? set : kMostHeld;
}

// The memory of a song's copy, in huge pages where the system gives them:
// a copy of megabytes then touches a few pages rather than thousands (each
// first touch of a page costs a fault, which adds up to milliseconds, and
// to most of the copy's time on a virtual machine).
struct SongBytes::Memory {
  static std::unique_ptr<Memory> Of(int64_t bytes) {
    constexpr size_t kHuge = size_t{2} << 20;
    void* data = nullptr;
    if (posix_memalign(&data, kHuge, static_cast<size_t>(bytes)) != 0) return nullptr;
    auto memory = std::make_unique<Memory>();
    memory->data = static_cast<unsigned char*>(data);
    // Not the last, partial huge page: it would hold memory the copy does
    // not use.
    const size_t whole = static_cast<size_t>(bytes) / kHuge * kHuge;
    if (whole > 0) madvise(data, whole, MADV_HUGEPAGE);
    return memory;
  }
  ~Memory() { std::free(data); }
  unsigned char* data = nullptr;
};

SongBytes::SongBytes() = default;
SongBytes::~SongBytes() = default;

bool SongBytes::Look::operator==(const Look& o) const {
  return size == o.size && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

SongBytes::Look SongBytes::LookNow() const {
  struct stat st{};
  if (fstat(fd_.get(), &st) != 0) return Look{};
  return Look{st.st_size, st.st_mtim};
}

bool SongBytes::ReadEnd(int64_t to, const Look& look, MarkBytes& out) const {
  to = std::clamp<int64_t>(to, 0, size_);
  const int64_t from = std::max<int64_t>(0, to - static_cast<int64_t>(kMark));
  out.bytes.resize(static_cast<size_t>(to - from));
  out.at = from;
  if (out.bytes.empty() ||
      PreadAll(fd_.get(), out.bytes.data(), out.bytes.size(), from) != static_cast<ssize_t>(out.bytes.size()))
    return false;
  CallFileReadHook();
  return LookNow() == look;
}

std::shared_ptr<SongBytes> SongBytes::Of(int fd) {
  std::shared_ptr<SongBytes> bytes(new SongBytes);
  bytes->fd_ = Duplicate(fd);
  if (bytes->fd_.get() < 0) return nullptr;
  // The file's first bytes are the song's first mark, so that a change
  // before the decoder's first read (a download appending, a touch) finds
  // the song where it was, and its last bytes are the song's end until the
  // decoder tells where its sound ends (SoundIn). They are kept only
  // where the file still looks as at the open after they were read (the
  // first bytes only where they tell where they lie); a file that changed
  // meanwhile (a download appending) is looked at anew, a few times at
  // most.
  constexpr int kTries = 3;
  for (int tries = 1;; ++tries) {
    bytes->opened_ = bytes->LookNow();
    if (bytes->opened_.size < 0) return nullptr;
    bytes->size_ = bytes->opened_.size;
    bytes->look_ = bytes->opened_;
    bytes->end_ = bytes->size_;
    std::vector<unsigned char> first(static_cast<size_t>(std::min<int64_t>(kMark, bytes->size_)));
    const bool firstRead =
        PreadAll(bytes->fd_.get(), first.data(), first.size(), 0) == static_cast<ssize_t>(first.size());
    MarkBytes ending;
    if (!firstRead || !bytes->ReadEnd(bytes->size_, bytes->opened_, ending)) {
      if (tries < kTries) continue;
      break;
    }
    bytes->ending_ = std::move(ending);
    if (first.size() >= kLeastMark && Telling(first.data(), first.size())) {
      bytes->last_.bytes = std::move(first);
      bytes->last_.at = 0;
    }
    break;
  }
  return bytes;
}

void SongBytes::SoundIn(int64_t from, int64_t at) {
  soundFrom_.store(std::max<int64_t>(0, from));
  at = std::clamp<int64_t>(at, 0, size_);
  std::lock_guard<std::mutex> lock(m_);
  if (ending_.at >= 0 && ending_.at + static_cast<int64_t>(ending_.bytes.size()) == at) return;
  // Read where the file is as at the open (no read has found it changed,
  // and it still looks so); else the file's last bytes at the open stay
  // the song's end.
  MarkBytes ending;
  if (changed() || !(look_ == opened_) || !(LookNow() == opened_) || !ReadEnd(at, opened_, ending)) return;
  ending_ = std::move(ending);
}

std::shared_ptr<SongBytes> SongBytes::Anew() const { return Of(fd_.get()); }

bool SongBytes::AsOpened() const { return LookNow() == opened_; }

namespace {
thread_local bool tReadsAside = false;
}  // namespace

SongBytes::ReadsAside::ReadsAside() : before_(tReadsAside) { tReadsAside = true; }
SongBytes::ReadsAside::~ReadsAside() { tReadsAside = before_; }

void SongBytes::Mark(const unsigned char* p, size_t n, int64_t at) const {
  if (n < kLeastMark || tReadsAside) return;
  const size_t keep = std::min(n, kMark);
  if (Telling(p + n - keep, keep)) {
    last_.bytes.assign(p + n - keep, p + n);
    last_.at = at + static_cast<int64_t>(n - keep);
  }
  if ((early_.at < 0 || at < early_.at) && at >= std::max(needFrom_.load(), soundFrom_.load()) + kEarly &&
      Telling(p, keep)) {
    early_.bytes.assign(p, p + keep);
    early_.at = at;
  }
}

bool SongBytes::MarkAt(const MarkBytes& mark, int64_t shift, int64_t size) const {
  const int64_t from = mark.at + shift;
  const auto n = mark.bytes.size();
  if (mark.at < 0 || from < 0 || from + static_cast<int64_t>(n) > size) return false;
  std::vector<unsigned char> there(n);
  return PreadAll(fd_.get(), there.data(), n, from) == static_cast<ssize_t>(n) && there == mark.bytes;
}

// The song's marks are looked for at their place in the file (nothing
// before them moved: a file made longer, touched, changed after them or in
// its tags), and moved by the change of the file's size since it was last
// looked at and since the open (a tag before the sound that grew or
// shrank). The song is found at a place where its last mark, its early
// mark (once there is one) and its end are all found, and only where that
// place is the one such place: bytes that repeat (digital silence in
// frames of one size, constant samples, a loop) where the marks and the
// end lie can match at a place moved by as many bytes as they repeat
// after, and the song's bytes could then be at either. Its end tells
// another version of the song that shares its beginning (and a cut) from
// it. At most 3 places, each a look at up to 3 times kMark bytes.
bool SongBytes::FindAgain(const Look& now) const {
  if (now.size < 0) return false;
  const int64_t places[] = {shift_, shift_ + now.size - look_.size, now.size - size_};
  int64_t found = 0;
  int count = 0;
  for (size_t i = 0; i < std::size(places); ++i) {
    const int64_t shift = places[i];
    if (std::find(places, places + i, shift) != places + i || !MarkAt(last_, shift, now.size) ||
        (early_.at >= 0 && !MarkAt(early_, shift, now.size)) || !MarkAt(ending_, shift, now.size))
      continue;
    if (++count > 1) return false;
    found = shift;
  }
  if (count == 0) return false;
  look_ = now;
  shift_ = found;
  end_ = std::min(size_, now.size - found);
  found_.fetch_add(1, std::memory_order_release);
  return true;
}

ssize_t SongBytes::FileRead(void* out, size_t n, int64_t at) const {
  auto* p = static_cast<unsigned char*>(out);
  for (int again = 0;; ++again) {
    if (changed()) {
      errno = ESTALE;
      return -1;
    }
    int64_t shift, end;
    {
      std::lock_guard<std::mutex> lock(m_);
      shift = shift_;
      end = end_;
    }
    if (at >= end) return 0;
    const auto want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), end - at));
    ssize_t got;
    do {
      got = pread(fd_.get(), p, want, static_cast<off_t>(at + shift));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return got;
    CallFileReadHook();
    // What was read after another program's write (or a read cut short by
    // its cut) may not be the song's. A write in the same tick of the clock
    // as the last look at the file, keeping its size, is not seen.
    const Look now = LookNow();
    std::lock_guard<std::mutex> lock(m_);
    if (!(now == look_) && (again >= kMostReadsAgain || !FindAgain(now))) {
      changed_.store(true, std::memory_order_release);
      errno = ESTALE;
      return -1;
    }
    // The song is still where this read found it (found there anew, by
    // this read or another): the read is the song's, to where the file
    // holds it. Where it was found moved, it is read again there.
    if (shift_ == shift) {
      got = std::min<ssize_t>(got, std::max<int64_t>(0, end_ - at));
      Mark(p, static_cast<size_t>(got), at);
      return got;
    }
  }
}

ssize_t SongBytes::Read(void* out, size_t n, int64_t at) const {
  if (at < 0) {
    errno = EINVAL;
    return -1;
  }
  if (at >= size_) return 0;
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), size_ - at));
  auto* p = static_cast<unsigned char*>(out);
  const unsigned char* held = held_.load(std::memory_order_acquire);
  if (!held || at + static_cast<int64_t>(n) <= heldFrom_) return FileRead(p, n, at);
  size_t done = 0;
  if (at < heldFrom_) {
    // The part before the copy, from the file (read only while opening).
    const auto before = static_cast<size_t>(heldFrom_ - at);
    const ssize_t got = FileRead(p, before, at);
    if (got < 0) return -1;
    if (static_cast<size_t>(got) < before) return got;
    done = before;
  }
  const int64_t from = at + static_cast<int64_t>(done);
  std::memcpy(p + done, held + (from - heldFrom_), n - done);
  return static_cast<ssize_t>(n);
}

bool SongBytes::ReadAll(int64_t at, size_t n, std::vector<unsigned char>& out) const {
  out.resize(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = Read(out.data() + done, n - done, at + static_cast<int64_t>(done));
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  out.resize(done);
  return true;
}

bool SongBytes::Still() const {
  return !changed() && found_.load(std::memory_order_acquire) == 0 && LookNow() == opened_;
}

bool SongBytes::Copy(int64_t from, int64_t count) {
  std::function<void(int64_t, int64_t)> hook;
  {
    std::lock_guard<std::mutex> lock(gCopyHookMutex);
    hook = CopyHook();
  }
  if (!Still()) return false;
  std::unique_ptr<Memory> copy = Memory::Of(count);
  if (!copy) return false;
  for (int64_t done = 0; done < count;) {
    if (hook) hook(done, count);
    // Pieces read before and after another program's change may be of two
    // versions of the file: the copy stops at the first change seen.
    if (!Still()) return false;
    const auto piece = static_cast<size_t>(std::min(kPiece, count - done));
    const ssize_t got = PreadAll(fd_.get(), copy->data + done, piece, from + done);
    if (got != static_cast<ssize_t>(piece)) return false;
    done += got;
  }
  if (hook) hook(count, count);
  if (!Still()) return false;
  copy_ = std::move(copy);
  heldFrom_ = from;
  held_.store(copy_->data, std::memory_order_release);
  return true;
}

void SongBytes::Hold() {
  if (holding_.exchange(true)) return;  // once
  const int64_t from = std::min(needFrom_.load(), size_);
  const int64_t count = size_ - from;
  if (count <= 0 || count > MostHeld() || changed()) return;
  Copy(from, count);
}

std::function<void()> SongBytes::HoldJob(const std::shared_ptr<SongBytes>& bytes) {
  if (!bytes || bytes->held()) return {};
  return [weak = std::weak_ptr<SongBytes>(bytes)] {
    if (auto b = weak.lock()) b->Hold();
  };
}

FileView::FileView(std::shared_ptr<SongBytes> bytes) : bytes_(std::move(bytes)) {
  fileSize_ = bytes_->size();
  soundEnd_ = fileSize_;
  std::vector<unsigned char> head;
  if (!FileBytes(0, 12, head) || head.size() < 12) return;
  // Formats whose sound lies in a chunk or an atom of its own find its end
  // as they walk them; the others end where the tags at the end begin.
  if (std::memcmp(head.data() + 4, "ftyp", 4) == 0) {
    HideMp4Cover();
    return;
  }
  if (std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WAVE", 4) == 0) {
    HideWavId3();
    return;
  }
  if (std::memcmp(head.data(), "FORM", 4) == 0 &&
      (std::memcmp(head.data() + 8, "AIFF", 4) == 0 || std::memcmp(head.data() + 8, "AIFC", 4) == 0)) {
    FindAiffSound();
    return;
  }
  soundEnd_ = TrailingTagsStart(*bytes_);
  static constexpr unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  std::vector<unsigned char> asf;
  if (FileBytes(0, 24, asf) && asf.size() == 24 && std::memcmp(asf.data(), kAsfHeader, 16) == 0) {
    // ASF (WMA): the header object, where the tags are, then the data.
    uint64_t size = 0;
    for (int i = 7; i >= 0; --i) size = size << 8 | asf[16 + static_cast<size_t>(i)];
    if (size <= static_cast<uint64_t>(fileSize_)) soundStart_ = static_cast<int64_t>(size);
    return;
  }
  if (std::memcmp(head.data(), "OggS", 4) == 0)
    HideOggComments();
  else if (std::memcmp(head.data(), "fLaC", 4) == 0)
    HideFlacBlocks(0);
  else if (std::memcmp(head.data(), "ID3", 3) == 0) {
    // ID3v2 tags before a FLAC stream (which libFLAC passes over).
    const int64_t tags = LeadingTagsEnd(*bytes_, fileSize_);
    std::vector<unsigned char> mark;
    if (tags > 0 && FileBytes(tags, 4, mark) && mark.size() == 4 && std::memcmp(mark.data(), "fLaC", 4) == 0)
      HideFlacBlocks(tags);
  }
}

bool FileView::FileBytes(int64_t at, size_t n, std::vector<unsigned char>& out) const {
  return bytes_->ReadAll(at, n, out);
}

ssize_t FileView::Read(void* out, size_t n, int64_t at) const {
  if (at < 0) {
    errno = EINVAL;
    return -1;
  }
  auto* p = static_cast<unsigned char*>(out);
  size_t done = 0;
  const auto headSize = static_cast<int64_t>(head_.size());
  if (at < headSize) {
    done = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), headSize - at));
    std::memcpy(p, head_.data() + at, done);
  }
  if (done == n) return static_cast<ssize_t>(done);
  const int64_t from = std::max(at, headSize) - headSize + resume_;
  const ssize_t got = bytes_->Read(p + done, n - done, from);
  if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
  for (const Patch& patch : patches_) {
    for (int64_t i = 0; i < 4; ++i) {
      const int64_t o = patch.at + i;
      if (o >= from && o < from + got) p[done + static_cast<size_t>(o - from)] = patch.bytes[i];
    }
  }
  return static_cast<ssize_t>(done) + got;
}

ssize_t ViewCursor::Read(void* out, size_t n) {
  const ssize_t got = view->Read(out, n, at);
  if (got > 0) at += got;
  return got;
}

int64_t ViewCursor::Seek(int64_t offset, int whence) {
  int64_t base = 0;
  switch (whence) {
    case SEEK_SET: break;
    case SEEK_CUR: base = at; break;
    case SEEK_END: base = view->size(); break;
    default: return -1;
  }
  if (offset < -base) return -1;
  at = base + offset;
  return at;
}

// Ogg Vorbis and Ogg Opus: the view begins with the file's first page (the
// identification header) as it is, then pages made here that hold an
// empty comment packet (and, for Vorbis, the setup packet), then goes on
// with the pages of sound, read from the file. Their numbers leave a gap
// where the comments were: neither library minds one there (libvorbisfile
// starts reading the sound anew once it has read the headers). The header
// pages are walked by their segment tables without reading the comments;
// past the first stretch of them, the first page of sound is found by
// probing the file instead (a check of a page at a time, halving the
// stretch it may lie in), and the setup packet in the pages just before it.
void FileView::HideOggComments() {
  std::vector<unsigned char> bytes;
  // The first page: the identification packet alone.
  if (!FileBytes(0, 27 + 255, bytes) || bytes.size() < 27 || !(bytes[5] & 0x02)) return;
  const uint32_t serial = Le32(&bytes[14]);
  const size_t firstSegments = bytes[26];
  if (bytes.size() < 27 + firstSegments) return;
  int64_t body = 0;
  for (size_t i = 0; i < firstSegments; ++i) body += bytes[27 + i];
  const int64_t firstSize = 27 + static_cast<int64_t>(firstSegments) + body;
  std::vector<unsigned char> first;
  if (body > 4096 || !FileBytes(0, static_cast<size_t>(firstSize), first) ||
      static_cast<int64_t>(first.size()) != firstSize)
    return;
  const unsigned char* id = first.data() + 27 + firstSegments;
  const bool vorbis = body >= 7 && std::memcmp(id, "\x01vorbis", 7) == 0;
  const bool opus = body >= 8 && std::memcmp(id, "OpusHead", 8) == 0;
  if (!vorbis && !opus) return;

  int64_t soundAt = -1;
  std::vector<unsigned char> setup;
  if (!WalkOggHeaders(firstSize, serial, vorbis, soundAt, setup) &&
      !ProbeOggHeaders(firstSize, serial, vorbis, soundAt, setup))
    return;
  if (soundAt - firstSize < kLargeTag || soundAt > fileSize_) return;

  // The packets laced into pages.
  std::vector<std::vector<unsigned char>> packets;
  if (vorbis)
    packets.push_back({3, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 0, 0, 0, 0, 1});
  else
    packets.push_back({'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 0, 0, 0, 0, 0, 0, 0, 0});
  if (vorbis) packets.push_back(std::move(setup));
  struct Page {
    std::vector<unsigned char> lacing, body;
    bool continued = false;
    bool ends = false;  // a packet ends on it
  };
  std::vector<Page> pages(1);
  for (const auto& p : packets) {
    size_t left = p.size();
    size_t from = 0;
    for (;;) {
      if (pages.back().lacing.size() == 255) {
        pages.emplace_back();
        pages.back().continued = from > 0;
      }
      const size_t lace = std::min<size_t>(left, 255);
      pages.back().lacing.push_back(static_cast<unsigned char>(lace));
      pages.back().body.insert(pages.back().body.end(), p.begin() + static_cast<std::ptrdiff_t>(from),
                               p.begin() + static_cast<std::ptrdiff_t>(from + lace));
      from += lace;
      left -= lace;
      if (lace < 255) {
        pages.back().ends = true;
        break;
      }
    }
  }
  std::vector<unsigned char> head = std::move(first);
  uint32_t number = 1;
  for (const Page& page : pages)
    AppendOggPage(head, page.continued ? 0x01 : 0x00, page.ends ? 0 : -1, serial, number++, page.lacing, page.body);
  head_ = std::move(head);
  resume_ = soundAt;
}

// Walks the header pages after the first (at `from`) by their segment
// tables, up to kWalk bytes of them: where the sound begins, and the setup
// packet. False when the headers go on further, or break off.
bool FileView::WalkOggHeaders(int64_t from, uint32_t serial, bool vorbis, int64_t& soundAt,
                              std::vector<unsigned char>& setup) const {
  constexpr int64_t kWalk = 256 * 1024;
  const int headers = vorbis ? 3 : 2;
  int packet = 1;  // the packet the segments belong to
  std::vector<unsigned char> head, part;
  uint32_t sequence = 0;
  for (int64_t at = from; packet < headers;) {
    if (at - from > kWalk || !FileBytes(at, 27 + 255, head) || head.size() < 27 ||
        std::memcmp(head.data(), "OggS", 4) != 0 || Le32(&head[14]) != serial || Le32(&head[18]) != sequence + 1)
      return false;  // further than a walk goes, another stream among them, or pages missing
    sequence = Le32(&head[18]);
    const size_t segments = head[26];
    if (head.size() < 27 + segments) return false;
    int64_t offset = at + 27 + static_cast<int64_t>(segments);
    for (size_t i = 0; i < segments; ++i) {
      const int lace = head[27 + i];
      if (packet >= headers) return false;  // sound on a page of the headers
      if (packet == 2 && vorbis) {
        if (!FileBytes(offset, static_cast<size_t>(lace), part) || part.size() != static_cast<size_t>(lace))
          return false;
        setup.insert(setup.end(), part.begin(), part.end());
      }
      offset += lace;
      if (lace < 255) ++packet;
    }
    at = offset;
    soundAt = at;
  }
  return true;
}

// The page of `serial` that begins at `at`, its checksum right.
bool FileView::OggPageAt(int64_t at, uint32_t serial, OggPageFound& page) const {
  std::vector<unsigned char> b;
  if (!FileBytes(at, 27 + 255, b) || b.size() < 27 || std::memcmp(b.data(), "OggS", 4) != 0 || b[4] != 0 ||
      b.size() < 27 + size_t{b[26]})
    return false;
  const size_t segments = b[26];
  size_t size = 27 + segments;
  for (size_t k = 0; k < segments; ++k) size += b[27 + k];
  if (!FileBytes(at, size, b) || b.size() != size) return false;
  const uint32_t stored = Le32(&b[22]);
  std::memset(&b[22], 0, 4);
  if (OggCrc(b.data(), size) != stored || Le32(&b[14]) != serial) return false;
  page.at = at;
  page.size = static_cast<int64_t>(size);
  uint64_t granule = 0;
  for (int i = 7; i >= 0; --i) granule = granule << 8 | b[6 + static_cast<size_t>(i)];
  page.granule = static_cast<int64_t>(granule);
  page.endsPacket = segments > 0 && b[26 + segments] < 255;
  return true;
}

// The first page of `serial` that begins at or after `at`, within kLook
// bytes.
bool FileView::OggPageAfter(int64_t at, uint32_t serial, OggPageFound& page) const {
  constexpr size_t kLook = 64 * 1024;
  std::vector<unsigned char> b;
  if (!FileBytes(at, kLook + 4, b)) return false;
  for (size_t i = 0; i + 4 <= b.size(); ++i)
    if (b[i] == 'O' && std::memcmp(&b[i], "OggS", 4) == 0 && OggPageAt(at + static_cast<int64_t>(i), serial, page))
      return true;
  return false;
}

// Finds the first page of sound by probing, after the page of the headers
// at `from`: pages of the headers have a granule position of 0 (or none,
// where no packet ends on them), pages of sound one past 0. The pages just
// before it give the setup packet (Vorbis) or the end of the comments.
bool FileView::ProbeOggHeaders(int64_t from, uint32_t serial, bool vorbis, int64_t& soundAt,
                               std::vector<unsigned char>& setup) const {
  constexpr int64_t kClose = 64 * 1024;
  OggPageFound page;
  int64_t headerAt = from;       // a page of the headers begins here
  int64_t soundFrom = fileSize_;  // a page of sound begins here (or the file ends)
  for (int64_t step = 1 << 20; headerAt + step < fileSize_; step *= 2) {
    if (!OggPageAfter(headerAt + step, serial, page)) return false;
    if (page.granule > 0) {
      soundFrom = page.at;
      break;
    }
    headerAt = page.at;
  }
  while (soundFrom - headerAt > kClose) {
    const int64_t mid = headerAt + (soundFrom - headerAt) / 2;
    if (!OggPageAfter(mid, serial, page)) {
      if (soundFrom < fileSize_) return false;
      soundFrom = mid;  // no page that far on: the file ends before
      continue;
    }
    if (page.at >= soundFrom) return false;
    if (page.granule > 0)
      soundFrom = page.at;
    else
      headerAt = page.at;
  }
  // Page by page from the last page of the headers found: the headers end
  // on a page of granule position 0.
  std::vector<OggPageFound> chain;
  for (int64_t at = headerAt;;) {
    if (!OggPageAt(at, serial, page) || at > soundFrom) return false;
    if (page.granule > 0) break;
    chain.push_back(page);
    at += page.size;
  }
  if (chain.empty() || chain.back().granule != 0 || !chain.back().endsPacket) return false;
  soundAt = page.at;
  if (!vorbis) return true;
  return SetupBefore(chain, serial, setup);
}

// The setup packet: the last packet of the headers, which ends on the last
// page of `chain`; pages before the chain are added, found from further
// back each time, until the packet begins on one of them.
bool FileView::SetupBefore(std::vector<OggPageFound> chain, uint32_t serial, std::vector<unsigned char>& setup) const {
  constexpr int64_t kLargestSetup = 16 << 20;
  std::vector<unsigned char> bytes;
  OggPageFound page;
  for (int64_t back = 64 * 1024; back <= 2 * kLargestSetup; back *= 2) {
    setup.clear();
    bool whole = false;  // a packet ended before the last one began
    for (const OggPageFound& p : chain) {
      if (!FileBytes(p.at, static_cast<size_t>(p.size), bytes) || static_cast<int64_t>(bytes.size()) != p.size)
        return false;
      const size_t segments = bytes[26];
      size_t offset = 27 + segments;
      for (size_t i = 0; i < segments; ++i) {
        const size_t lace = bytes[27 + i];
        if (static_cast<int64_t>(setup.size() + lace) > kLargestSetup) return false;
        setup.insert(setup.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                     bytes.begin() + static_cast<std::ptrdiff_t>(offset + lace));
        offset += lace;
        if (lace < 255 && !(&p == &chain.back() && i + 1 == segments)) {
          setup.clear();  // a packet before the last ends here
          whole = true;
        }
      }
    }
    if (whole) return setup.size() >= 7 && std::memcmp(setup.data(), "\x05vorbis", 7) == 0;
    // The pages before the chain, found from `back` bytes before it.
    const int64_t front = chain.front().at;
    if (front <= 0) return false;
    std::vector<OggPageFound> before;
    for (int64_t at = std::max<int64_t>(0, front - back); at < front;) {
      if (before.empty() ? !OggPageAfter(at, serial, page) : !OggPageAt(at, serial, page)) return false;
      if (page.at >= front) break;
      before.push_back(page);
      at = page.at + page.size;
    }
    if (before.empty() || before.back().at + before.back().size != front) return false;
    chain.insert(chain.begin(), before.begin(), before.end());
  }
  return false;
}

// FLAC (from `from`, past an ID3v2 tag in front): the view begins with the
// stream's mark and its metadata blocks but those of kLargeTag bytes or
// more other than the stream information (a picture, a large comment,
// padding), then goes on with the frames; a large tag in front is left out
// too. The last block kept is marked the last; the seek table counts from
// the first frame, so it stays right.
void FileView::HideFlacBlocks(int64_t from) {
  constexpr int kMostBlocks = 4096;
  std::vector<unsigned char> head = {'f', 'L', 'a', 'C'}, h, block;
  bool hid = from >= kLargeTag;
  int64_t at = from + 4;
  size_t lastKept = 0;
  for (int n = 0;; ++n) {
    if (n >= kMostBlocks || !FileBytes(at, 4, h) || h.size() != 4) return;
    const bool last = (h[0] & 0x80) != 0;
    const int type = h[0] & 0x7F;
    const int64_t size = int64_t{h[1]} << 16 | int64_t{h[2]} << 8 | h[3];
    if (type == 127 || (n == 0 && type != 0) || at + 4 + size > fileSize_) return;
    if (type != 0 && size >= kLargeTag) {
      hid = true;
    } else {
      if (!FileBytes(at, static_cast<size_t>(4 + size), block) || static_cast<int64_t>(block.size()) != 4 + size)
        return;
      lastKept = head.size();
      head.insert(head.end(), block.begin(), block.end());
    }
    at += 4 + size;
    if (last) break;
  }
  if (!hid) return;
  head[lastKept] |= 0x80;
  for (size_t i = 4; i < head.size();) {  // the blocks before it are not the last
    if (i != lastKept) head[i] &= 0x7F;
    i += 4 + (size_t{head[i + 1]} << 16 | size_t{head[i + 2]} << 8 | head[i + 3]);
  }
  head_ = std::move(head);
  resume_ = at;
}

// MP4: a cover atom in the movie header's metadata (moov, its user data,
// the metadata and its item list, where iTunes and other taggers keep it)
// reads as free space, which the demuxer passes over; every other byte
// stays as it is (the encoder's delay kept in the same list, the sample
// tables' offsets).
void FileView::HideMp4Cover() {
  constexpr int kMostAtoms = 4096;
  std::vector<unsigned char> h;
  int atoms = 0;
  // An atom's header at `at`: its size (to `end` for 0), type and header's size.
  auto atom = [&](int64_t at, int64_t end, int64_t& size, int64_t& header) {
    if (++atoms > kMostAtoms || at + 8 > end || !FileBytes(at, 16, h) || h.size() < 8) return false;
    size = Be32(h.data());
    header = 8;
    if (size == 1) {
      if (h.size() < 16) return false;
      size = static_cast<int64_t>(static_cast<uint64_t>(Be32(&h[8])) << 32 | Be32(&h[12]));
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    return size >= header && size <= end - at;
  };
  // The atoms inside [from, end) that lead to the item list, down to it.
  auto walk = [&](auto& self, int64_t from, int64_t end, int depth) -> void {
    int64_t size = 0, header = 0;
    for (int64_t at = from; atom(at, end, size, header); at += size) {
      char type[4];
      std::memcpy(type, &h[4], 4);
      if (depth == 0 && std::memcmp(type, "mdat", 4) == 0) {
        if (soundStart_ < 0) soundStart_ = at + header;
        soundEnd_ = at + size;
      }
      if (depth == 0 && std::memcmp(type, "moov", 4) != 0) continue;
      if (std::memcmp(type, "covr", 4) == 0 && depth == 4 && size >= kLargeTag) {
        patches_.push_back(Patch{at + 4, {'f', 'r', 'e', 'e'}});
      } else if (depth < 4 && (std::memcmp(type, "moov", 4) == 0 || std::memcmp(type, "udta", 4) == 0 ||
                               std::memcmp(type, "meta", 4) == 0 || std::memcmp(type, "ilst", 4) == 0)) {
        // The metadata atom carries a version and flags before its children.
        const int64_t inner = at + header + (std::memcmp(type, "meta", 4) == 0 ? 4 : 0);
        const int next = std::memcmp(type, "ilst", 4) == 0 ? 4 : depth + 1;
        self(self, inner, at + size, next);
      }
    }
  };
  walk(walk, 0, fileSize_, 0);
}

// WAV: an ID3 chunk (where taggers keep the cover) reads as a junk chunk,
// which the demuxer passes over. The sound ends with the data chunk (or
// the file, where it is cut short or still being written).
void FileView::HideWavId3() {
  constexpr int kMostChunks = 4096;
  std::vector<unsigned char> h;
  int64_t at = 12;
  for (int n = 0; n < kMostChunks && at + 8 <= fileSize_ && FileBytes(at, 8, h) && h.size() == 8; ++n) {
    const int64_t size = Le32(&h[4]);
    if ((std::memcmp(h.data(), "id3 ", 4) == 0 || std::memcmp(h.data(), "ID3 ", 4) == 0) && size >= kLargeTag)
      patches_.push_back(Patch{at, {'J', 'U', 'N', 'K'}});
    // (A size of all ones stands for one given elsewhere: the file's end.)
    if (std::memcmp(h.data(), "data", 4) == 0 && soundStart_ < 0) {
      soundStart_ = at + 8;
      if (size != 0xFFFFFFFF) soundEnd_ = std::min(fileSize_, at + 8 + size);
    }
    at += 8 + size + (size & 1);
  }
}

// AIFF: the sound ends with the sound data chunk (an ID3 chunk, where
// taggers keep tags, may follow it).
void FileView::FindAiffSound() {
  constexpr int kMostChunks = 4096;
  std::vector<unsigned char> h;
  int64_t at = 12;
  for (int n = 0; n < kMostChunks && at + 8 <= fileSize_ && FileBytes(at, 8, h) && h.size() == 8; ++n) {
    const int64_t size = Be32(&h[4]);
    if (std::memcmp(h.data(), "SSND", 4) == 0) {
      soundStart_ = at + 8;
      soundEnd_ = std::min(fileSize_, at + 8 + size);
      return;
    }
    at += 8 + size + (size & 1);
  }
}

}  // namespace engine::decode
