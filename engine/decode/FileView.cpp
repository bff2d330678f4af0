#include "engine/decode/FileView.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

}  // namespace

FileView::FileView(int fd) : fd_(fd) {
  struct stat st{};
  if (fstat(fd_, &st) != 0) return;
  fileSize_ = st.st_size;
  std::vector<unsigned char> head;
  if (!FileBytes(0, 12, head) || head.size() < 12) return;
  if (std::memcmp(head.data(), "OggS", 4) == 0)
    HideOggComments();
  else if (std::memcmp(head.data() + 4, "ftyp", 4) == 0)
    HideMp4UserData();
  else if (std::memcmp(head.data(), "RIFF", 4) == 0 && std::memcmp(head.data() + 8, "WAVE", 4) == 0)
    HideWavId3();
}

bool FileView::FileBytes(int64_t at, size_t n, std::vector<unsigned char>& out) const {
  out.resize(n);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = pread(fd_, out.data() + done, n - done, static_cast<off_t>(at + static_cast<int64_t>(done)));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) break;
    done += static_cast<size_t>(got);
  }
  out.resize(done);
  return true;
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
  ssize_t got;
  do {
    got = pread(fd_, p + done, n - done, static_cast<off_t>(from));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
  for (const Patch& patch : patches_) {
    for (int64_t i = 0; i < 4; ++i) {
      const int64_t o = patch.at + i;
      if (o >= from && o < from + got) p[done + static_cast<size_t>(o - from)] = patch.bytes[i];
    }
  }
  return static_cast<ssize_t>(done) + got;
}

// Ogg Vorbis and Ogg Opus: the pages of the header packets (Vorbis: the
// identification, the comments, the setup; Opus: the head and the tags)
// are walked by their segment tables, without reading the comments; the
// view begins with the first page as it is and pages made here that hold
// an empty comment packet (and the setup packet), numbered as the file's
// were, so that the pages of sound that follow, read from the file, go on
// from them.
void FileView::HideOggComments() {
  constexpr int64_t kMostPages = 1 << 20;
  constexpr int64_t kLargestSetup = 16 << 20;
  std::vector<unsigned char> bytes;
  // The first page: the identification packet alone.
  if (!FileBytes(0, 27 + 255, bytes) || bytes.size() < 27 || !(bytes[5] & 0x02)) return;
  const uint32_t serial = Le32(&bytes[14]);
  size_t segments = bytes[26];
  if (bytes.size() < 27 + segments) return;
  int64_t body = 0;
  for (size_t i = 0; i < segments; ++i) body += bytes[27 + i];
  const int64_t firstSize = 27 + static_cast<int64_t>(segments) + body;
  std::vector<unsigned char> first;
  if (body > 4096 || !FileBytes(0, static_cast<size_t>(firstSize), first) ||
      static_cast<int64_t>(first.size()) != firstSize)
    return;
  const unsigned char* id = first.data() + 27 + segments;
  const bool vorbis = body >= 7 && std::memcmp(id, "\x01vorbis", 7) == 0;
  const bool opus = body >= 8 && std::memcmp(id, "OpusHead", 8) == 0;
  if (!vorbis && !opus) return;
  const int headers = vorbis ? 3 : 2;

  // The pages of the other header packets, up to the first page of sound.
  int packet = 1;           // the packet the segments belong to
  int64_t packetBytes = 0;  // of it so far
  int64_t commentBytes = 0;
  std::vector<unsigned char> setup;
  int64_t at = firstSize;
  uint32_t sequence = 0;
  // The pages' headers come from blocks of the file read whole: a header
  // in every few kilobytes costs a system call each otherwise.
  constexpr size_t kBlock = 64 * 1024;
  std::vector<unsigned char> block;
  int64_t blockAt = -1;
  auto header = [&](int64_t where) {
    const int64_t want = 27 + 255;
    if (blockAt < 0 || where < blockAt || where + want > blockAt + static_cast<int64_t>(block.size())) {
      if (!FileBytes(where, kBlock, block)) block.clear();
      blockAt = where;
    }
    const auto from = static_cast<size_t>(where - blockAt);
    bytes.assign(block.begin() + static_cast<std::ptrdiff_t>(std::min(from, block.size())),
                 block.begin() + static_cast<std::ptrdiff_t>(std::min(from + want, block.size())));
    return true;
  };
  for (int64_t pages = 0; packet < headers; ++pages) {
    if (pages >= kMostPages || !header(at) || bytes.size() < 27 ||
        std::memcmp(bytes.data(), "OggS", 4) != 0 || Le32(&bytes[14]) != serial ||
        Le32(&bytes[18]) != sequence + 1)
      return;  // another stream among them, or pages missing: left as it is
    sequence = Le32(&bytes[18]);
    segments = bytes[26];
    if (bytes.size() < 27 + segments) return;
    const int64_t bodyAt = at + 27 + static_cast<int64_t>(segments);
    int64_t offset = 0;
    for (size_t i = 0; i < segments; ++i) {
      const int lace = bytes[27 + i];
      if (packet >= headers) return;  // sound on a page of the headers
      if (packet == 2 && vorbis) {
        if (static_cast<int64_t>(setup.size()) + lace > kLargestSetup) return;
        std::vector<unsigned char> part;
        if (!FileBytes(bodyAt + offset, static_cast<size_t>(lace), part) || part.size() != static_cast<size_t>(lace))
          return;
        setup.insert(setup.end(), part.begin(), part.end());
      }
      packetBytes += lace;
      offset += lace;
      if (lace < 255) {
        if (packet == 1) commentBytes = packetBytes;
        ++packet;
        packetBytes = 0;
      }
    }
    at = bodyAt + offset;
  }
  if (commentBytes < kLargeTag || at > fileSize_) return;

  // The packets laced into pages, and pages without a packet before them
  // for the numbers the comments took.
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
  if (pages.size() > sequence) return;
  std::vector<unsigned char> head = std::move(first);
  uint32_t number = 1;
  for (; number + pages.size() <= sequence; ++number) AppendOggPage(head, 0, -1, serial, number, {}, {});
  for (const Page& page : pages)
    AppendOggPage(head, page.continued ? 0x01 : 0x00, page.ends ? 0 : -1, serial, number++, page.lacing, page.body);
  head_ = std::move(head);
  resume_ = at;
}

// MP4: the movie header's user data and metadata (where iTunes and other
// taggers keep the cover) read as free space, which the demuxer passes
// over; every other byte stays where it is, so that the sample tables'
// offsets hold.
void FileView::HideMp4UserData() {
  constexpr int kMostAtoms = 4096;
  std::vector<unsigned char> h;
  // An atom's header at `at`: its size (to the file's end for 0) and type.
  auto atom = [&](int64_t at, int64_t end, int64_t& size, int64_t& header) {
    if (at + 8 > end || !FileBytes(at, 16, h) || h.size() < 8) return false;
    size = Be32(h.data());
    header = 8;
    if (size == 1) {
      if (h.size() < 16) return false;
      size = static_cast<int64_t>(static_cast<uint64_t>(Be32(&h[8])) << 32 | Be32(&h[12]));
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    return size >= header && at + size <= end;
  };
  int64_t at = 0, size = 0, header = 0;
  for (int n = 0; n < kMostAtoms && atom(at, fileSize_, size, header); ++n, at += size) {
    if (std::memcmp(&h[4], "moov", 4) != 0) continue;
    const int64_t end = at + size;
    int64_t child = at + header, childSize = 0, childHeader = 0;
    for (int m = 0; m < kMostAtoms && atom(child, end, childSize, childHeader); ++m, child += childSize) {
      if ((std::memcmp(&h[4], "udta", 4) == 0 || std::memcmp(&h[4], "meta", 4) == 0) && childSize >= kLargeTag)
        patches_.push_back(Patch{child + 4, {'f', 'r', 'e', 'e'}});
    }
    return;
  }
}

// WAV: an ID3 chunk (where taggers keep the cover) reads as a junk chunk,
// which the demuxer passes over.
void FileView::HideWavId3() {
  constexpr int kMostChunks = 4096;
  std::vector<unsigned char> h;
  int64_t at = 12;
  for (int n = 0; n < kMostChunks && at + 8 <= fileSize_ && FileBytes(at, 8, h) && h.size() == 8; ++n) {
    const int64_t size = Le32(&h[4]);
    if ((std::memcmp(h.data(), "id3 ", 4) == 0 || std::memcmp(h.data(), "ID3 ", 4) == 0) && size >= kLargeTag)
      patches_.push_back(Patch{at, {'J', 'U', 'N', 'K'}});
    at += 8 + size + (size & 1);
  }
}

}  // namespace engine::decode
