#include "engine/decode/FrameMap.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

namespace engine::decode {

int64_t TrailingTagsStart(const SongBytes& bytes) {
  off_t end = bytes.size();
  auto bytesAt = [&bytes](off_t at, char* out, size_t n) {
    return at >= 0 && bytes.Read(out, n, at) == static_cast<ssize_t>(n);
  };
  char id3[3];
  if (bytesAt(end - 128, id3, 3) && std::memcmp(id3, "TAG", 3) == 0) end -= 128;
  for (int guard = 0; guard < 4; ++guard) {
    unsigned char ape[32];
    char lyrics[15];
    if (bytesAt(end - 32, reinterpret_cast<char*>(ape), 32) && std::memcmp(ape, "APETAGEX", 8) == 0) {
      const uint32_t size = ape[12] | (ape[13] << 8) | (ape[14] << 16) | (static_cast<uint32_t>(ape[15]) << 24);
      const bool header = (ape[23] & 0x80) != 0;
      const off_t start = end - static_cast<off_t>(size) - (header ? 32 : 0);
      if (size < 32 || start < 0) break;
      end = start;
    } else if (bytesAt(end - 15, lyrics, 15) && std::memcmp(lyrics + 6, "LYRICS200", 9) == 0) {
      off_t size = 0;
      for (int i = 0; i < 6; ++i) {
        if (lyrics[i] < '0' || lyrics[i] > '9') return end;
        size = size * 10 + (lyrics[i] - '0');
      }
      const off_t start = end - 15 - size;
      char begin[11];
      if (!bytesAt(start, begin, 11) || std::memcmp(begin, "LYRICSBEGIN", 11) != 0) break;
      end = start;
    } else if (bytesAt(end - 9, lyrics, 9) && std::memcmp(lyrics, "LYRICSEND", 9) == 0) {
      // The older kind has no size: its start is the last "LYRICSBEGIN"
      // within its 5100 bytes at most.
      const off_t from = std::max<off_t>(0, end - 9 - 5100 - 11);
      std::vector<char> area(static_cast<size_t>(end - from));
      if (!bytesAt(from, area.data(), area.size())) break;
      const std::string_view text(area.data(), area.size());
      const size_t at = text.rfind("LYRICSBEGIN");
      if (at == std::string_view::npos) break;
      end = from + static_cast<off_t>(at);
    } else {
      break;
    }
  }
  return end;
}

namespace {

bool ParseMpegHeader(const unsigned char* p, MpegHeader& h, int64_t freeBase = 0) {
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
  const int version = (p[1] >> 3) & 3, layerBits = (p[1] >> 1) & 3;
  const int bitrateIndex = p[2] >> 4, rateIndex = (p[2] >> 2) & 3;
  if (version == 1 || layerBits == 0 || (bitrateIndex == 0 && freeBase <= 0) || bitrateIndex == 15 ||
      rateIndex == 3 || (p[3] & 3) == 2)
    return false;
  static constexpr int kKbps[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr int kRates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  const int layer = 4 - layerBits;
  const bool mpeg1 = version == 3;
  const int64_t bitrate = int64_t{kKbps[mpeg1 ? 0 : 1][layer - 1][bitrateIndex]} * 1000;
  const int64_t rate = kRates[version][rateIndex];
  const int64_t padding = (p[2] >> 1) & 1;
  h.freeFormat = bitrateIndex == 0;
  if (h.freeFormat)
    h.size = freeBase + padding * (layer == 1 ? 4 : 1);
  else if (layer == 1)
    h.size = (12 * bitrate / rate + padding) * 4;
  else if (layer == 3 && !mpeg1)
    h.size = 72 * bitrate / rate + padding;
  else
    h.size = 144 * bitrate / rate + padding;
  h.version = version;
  h.layer = layer;
  h.crc = (p[1] & 1) == 0;
  h.mono = (p[3] >> 6) == 3;
  h.rateIndex = rateIndex;
  h.rate = static_cast<int>(rate);
  return h.size > 4;
}

// The bytes of a layer III frame's side information.
int SideInfoBytes(const MpegHeader& h) { return h.version == 3 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17); }

}  // namespace

// What a layer III frame's side information says of its sound data: how
// many bytes before the frame's own data it begins (in the bit reservoir
// the frames ahead of it fill), how many bytes it takes in all, and how
// many bytes of sound data the frame itself carries (from `data` on).
struct Layer3Data {
  bool valid = true;
  int reachBack = 0;
  int64_t bytes = 0;
  const unsigned char* data = nullptr;
  int64_t carries = 0;
};

Layer3Data Layer3DataOf(const unsigned char* frame, const MpegHeader& h) {
  Layer3Data d;
  const unsigned char* side = frame + 4 + (h.crc ? 2 : 0);
  const bool mpeg1 = h.version == 3;
  const int channels = h.mono ? 1 : 2;
  auto bits = [side](int at, int n) {
    int v = 0;
    for (int i = 0; i < n; ++i, ++at) v = v << 1 | ((side[at >> 3] >> (7 - (at & 7))) & 1);
    return v;
  };
  d.reachBack = bits(0, mpeg1 ? 9 : 8);
  // Each granule and channel's part2_3_length, the first field of its block.
  const int first = mpeg1 ? 9 + (h.mono ? 5 : 3) + 4 * channels : 8 + (h.mono ? 1 : 2);
  const int block = mpeg1 ? 59 : 63;
  int64_t total = 0;
  for (int k = 0; k < (mpeg1 ? 2 : 1) * channels; ++k) {
    total += bits(first + block * k, 12);
    // No more than 576 values in a granule: 288 pairs.
    if (bits(first + block * k + 12, 9) > 288) d.valid = false;
  }
  d.bytes = (total + 7) / 8;
  const int sideBytes = SideInfoBytes(h);
  d.data = side + sideBytes;
  d.carries = std::max<int64_t>(0, h.size - 4 - (h.crc ? 2 : 0) - sideBytes);
  return d;
}

namespace {

// Whether a layer III frame (all of it at p) is an Info frame: no sound,
// but the encoder's figures (frames, delay and padding) that libmpg123
// takes for the whole song.
bool InfoFrame(const unsigned char* p, const MpegHeader& h) {
  const int64_t info = 4 + (h.crc ? 2 : 0) + SideInfoBytes(h);
  return h.layer == 3 && info + 4 <= h.size &&
         (std::memcmp(p + info, "Xing", 4) == 0 || std::memcmp(p + info, "Info", 4) == 0);
}

// LAME's checksum of its tag (CRC-16, polynomial 0x8005, bits reflected).
unsigned Crc16(const unsigned char* p, int64_t n) {
  unsigned crc = 0;
  for (int64_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

// Whether an Info frame (all of it at p) carries an encoder's tag, the one
// libmpg123 takes the encoder's delay and padding from, that damage has
// made up: its checksum fails (over the frame up to it, or over the first
// 190 bytes, as encoders count it) and it names no encoder (four letters or
// digits, as "LAME" or "Lavc"). A tag whose only fault is its count of
// frames still names its encoder, and its delay and padding hold.
bool MadeUpEncoderTag(const unsigned char* p, const MpegHeader& h) {
  const int64_t info = 4 + (h.crc ? 2 : 0) + SideInfoBytes(h);
  if (info + 8 > h.size) return false;
  const int flags = p[info + 7];
  const int64_t tag = info + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
  if (tag + 36 > h.size || p[tag] == 0) return false;  // no encoder's tag follows
  const unsigned stored = static_cast<unsigned>(p[tag + 34] << 8 | p[tag + 35]);
  if (Crc16(p, tag + 34) == stored || (h.size >= 190 && Crc16(p, 190) == stored)) return false;
  return !std::all_of(p + tag, p + tag + 4, [](unsigned char c) { return std::isalnum(c) != 0; });
}

// Whether the n bytes at p are all zeros, eight at a time.
bool AllZeros(const unsigned char* p, size_t n) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    any |= word;
  }
  for (; i < n; ++i) any |= p[i];
  return any == 0;
}

// The size of an ID3v2 tag at p (n bytes available), 0 when none starts there.
int64_t Id3v2Size(const unsigned char* p, size_t n) {
  if (n < 10 || std::memcmp(p, "ID3", 3) != 0 || p[3] == 0xFF || p[4] == 0xFF) return 0;
  if ((p[6] | p[7] | p[8] | p[9]) & 0x80) return 0;
  const int64_t size = (int64_t{p[6]} << 21) | (int64_t{p[7]} << 14) | (int64_t{p[8]} << 7) | p[9];
  return 10 + size + ((p[5] & 0x10) ? 10 : 0);
}

}  // namespace

int64_t LeadingTagsEnd(const SongBytes& bytes, int64_t end) {
  int64_t at = 0;
  for (int guard = 0; guard < 16; ++guard) {
    unsigned char p[10];
    const int64_t size = bytes.Read(p, sizeof p, at) == static_cast<ssize_t>(sizeof p) ? Id3v2Size(p, sizeof p) : 0;
    if (size <= 0 || at + size >= end) break;
    at += size;
  }
  return at;
}

std::shared_ptr<FrameMap> FrameMap::Open(std::shared_ptr<SongBytes> bytes, OpenFailure* why) {
  auto map = std::shared_ptr<FrameMap>(new FrameMap);
  map->bytes_ = std::move(bytes);
  map->end_ = std::min<int64_t>(map->bytes_->size(), TrailingTagsStart(*map->bytes_));
  // Tags at the start are passed over.
  map->start_ = LeadingTagsEnd(*map->bytes_, map->end_);
  return map->FindFirst(why) ? map : nullptr;
}

std::shared_ptr<FrameMap> FrameMap::OpenAt(std::shared_ptr<SongBytes> bytes, int64_t start, int64_t end) {
  auto map = std::shared_ptr<FrameMap>(new FrameMap);
  map->bytes_ = std::move(bytes);
  map->start_ = start;
  map->end_ = end;
  return map->FindFirst(nullptr) ? map : nullptr;
}

bool FrameMap::FindFirst(OpenFailure* why) {
  Search(start_, -1, MpegHeader{});
  std::lock_guard<std::mutex> lock(m_);
  // The first run of frames is looked for only so far past the tags: a file
  // with more junk before it is not taken for sound.
  int64_t budget = kFirstFrameSearch;
  while (viewEnd_ == 0 && mode_ != Mode::kDone) {
    if (budget == 0 && mode_ == Mode::kSearch && held_ < 0) break;
    Step(budget);
  }
  if (viewEnd_ == 0) {
    Fail(why, OpenError::kFormat);
    return false;
  }
  return true;
}

bool FrameMap::Reach(int64_t viewEnd, int64_t budget) {
  std::lock_guard<std::mutex> lock(m_);
  while (viewEnd_ < viewEnd && mode_ != Mode::kDone) {
    if (budget == 0) return false;
    Step(budget);
  }
  return true;
}

void FrameMap::WalkAll() {
  while (!Reach(std::numeric_limits<int64_t>::max(), 1 << 20)) {
  }
}

bool FrameMap::Complete() {
  std::lock_guard<std::mutex> lock(m_);
  return mode_ == Mode::kDone;
}

bool FrameMap::Locate(int64_t at, Piece& piece) {
  std::lock_guard<std::mutex> lock(m_);
  while (at >= viewEnd_ && mode_ != Mode::kDone) {
    int64_t unlimited = -1;
    Step(unlimited);
  }
  if (at < 0 || at >= viewEnd_) return false;
  auto it = std::upper_bound(runs_.begin(), runs_.end(), at, [](int64_t v, const Run& r) { return v < r.view; });
  --it;
  piece.offset = at - it->view;
  piece.file = it->file < 0 ? -1 : it->file + piece.offset;
  piece.bytes = it->bytes - piece.offset;
  std::memcpy(piece.head, it->head, sizeof piece.head);
  return true;
}

int64_t FrameMap::ViewSize() {
  std::lock_guard<std::mutex> lock(m_);
  if (mode_ == Mode::kDone) return viewEnd_;
  return viewEnd_ + std::max<int64_t>(0, end_ - walked_);
}

bool FrameMap::EncoderFiguresDamaged() {
  std::lock_guard<std::mutex> lock(m_);
  return madeUpEncoderTag_;
}

int FrameMap::LowestRateBefore(int64_t end) {
  std::lock_guard<std::mutex> lock(m_);
  int lowest = std::numeric_limits<int>::max();
  for (const Part& part : parts_)
    if (part.view < end) lowest = std::min(lowest, part.rate);
  return lowest;
}

bool FrameMap::Dropped(int64_t at) {
  std::lock_guard<std::mutex> lock(m_);
  return std::binary_search(dropped_.begin(), dropped_.end(), at);
}

const unsigned char* FrameMap::Bytes(int64_t at, size_t n) {
  if (at < 0) return nullptr;
  if (at >= blockAt_ && at + static_cast<int64_t>(n) <= blockAt_ + static_cast<int64_t>(blockLen_))
    return block_.data() + (at - blockAt_);
  block_.resize(static_cast<size_t>(kBlock));
  blockAt_ = at;
  blockLen_ = 0;
  while (blockLen_ < block_.size()) {
    const ssize_t got = bytes_->Read(block_.data() + blockLen_, block_.size() - blockLen_,
                                     blockAt_ + static_cast<int64_t>(blockLen_));
    if (got <= 0) break;
    blockLen_ += static_cast<size_t>(got);
  }
  if (static_cast<int64_t>(n) > static_cast<int64_t>(blockLen_)) return nullptr;
  return block_.data();
}

bool FrameMap::HeaderAt(int64_t at, MpegHeader& h) {
  if (at + 4 > end_) return false;
  const unsigned char* p = Bytes(at, 4);
  return p && ParseMpegHeader(p, h, freeBase_) && at + h.size <= end_;
}

bool FrameMap::CutShortAt(int64_t at) {
  MpegHeader h;
  const unsigned char* p = at + 4 <= end_ ? Bytes(at, 4) : nullptr;
  return p && ParseMpegHeader(p, h, freeBase_) && h.Key() == key_ && at + h.size > end_;
}

int64_t FrameMap::FreeFormatBase(int64_t at) {
  constexpr int64_t kLargest = 2880;
  const auto n = static_cast<size_t>(std::min<int64_t>(end_ - at, kLargest + 5));
  const unsigned char* p = n >= 8 ? Bytes(at, n) : nullptr;
  if (!p) return 0;
  const int padding = ((p[2] >> 1) & 1) * (((p[1] >> 1) & 3) == 3 ? 4 : 1);
  for (size_t q = 5; q + 4 <= n; ++q)
    if (p[q] == p[0] && p[q + 1] == p[1] && (p[q + 2] & 0xFD) == (p[2] & 0xFD) && (p[q + 3] >> 6) == (p[3] >> 6))
      return static_cast<int64_t>(q) - padding;
  return 0;
}

int64_t FrameMap::TagAt(int64_t at) {
  const unsigned char* p = at + 10 <= end_ ? Bytes(at, 10) : nullptr;
  return p ? Id3v2Size(p, 10) : 0;
}

bool FrameMap::ChainAt(int64_t at, MpegHeader& first) {
  const unsigned char* p = Bytes(at, 4);
  if (p && p[0] == 0xFF && (p[2] >> 4) == 0) {
    // Free format: the size the stream's frames share, tried on the run.
    const int64_t before = freeBase_;
    freeBase_ = FreeFormatBase(at);
    if (freeBase_ > 0 && RunAt(at, first)) return true;
    freeBase_ = before;
    return false;
  }
  return RunAt(at, first);
}

bool FrameMap::RunAt(int64_t at, MpegHeader& first) {
  if (!HeaderAt(at, first)) return false;
  // Where the data's end comes before kFollowers frames have followed, it
  // vouches for the frames only when they go on with the stream walked so
  // far (or begin the file): a chance header in stray bytes after the
  // song's last frame, of another kind, whose size happens to reach the
  // end, is not a frame.
  const bool endVouches = parts_.empty() || first.Key() == key_;
  int64_t q = at;
  MpegHeader h = first;
  for (int n = 0; n < kFollowers; ++n) {
    const int64_t next = PastZeros(q + h.size);
    if (TagAt(next) > 0) return true;
    if (EndsAt(next)) return endVouches;
    MpegHeader following;
    const unsigned char* p = Bytes(next, 4);
    if (!p || !ParseMpegHeader(p, following, freeBase_) || following.Key() != first.Key()) return false;
    if (next + following.size > end_) return endVouches;  // a last frame cut short by the end
    q = next;
    h = following;
  }
  return true;
}

void FrameMap::Accept(int64_t at, const MpegHeader& h) {
  const int64_t view = viewEnd_;
  if (!runs_.empty() && runs_.back().file >= 0 && runs_.back().file + runs_.back().bytes == at)
    runs_.back().bytes += h.size;
  else
    runs_.push_back(Run{at, view, h.size, {}});
  viewEnd_ += h.size;
  walked_ = at + h.size;
  if (h.layer == 3) {
    const unsigned char* p = Bytes(at, static_cast<size_t>(h.size));
    bool fromDamage = !p;
    if (p && view == 0 && InfoFrame(p, h)) madeUpEncoderTag_ = MadeUpEncoderTag(p, h);
    if (p) {
      const Layer3Data d = Layer3DataOf(p, h);
      // Sound data that reaches back past damage into bytes that are
      // gone, that runs past the frame's end, or that counts more values
      // than a granule has comes from damage: the stream's structure is
      // broken there. What the bytes of whole sound data hold is the
      // encoder's affair (zeros included: scale factors of a quiet side
      // channel are all zero, and so can be long runs of Huffman codes).
      fromDamage = !d.valid || (sinceDamage_ >= 0 && d.reachBack > sinceDamage_) || d.bytes - d.reachBack > d.carries;
      if (sinceDamage_ >= 0) sinceDamage_ += d.carries;
    }
    // The two frames after one decoded from damage carry its sound on
    // (the transform's overlapping windows, then the synthesis filter's
    // history), so they go as well.
    if (fromDamage || afterDamage_ > 0) dropped_.push_back(view);
    afterDamage_ = fromDamage ? 2 : std::max(0, afterDamage_ - 1);
    if (sinceDamage_ > kMaxReachBack && afterDamage_ == 0) sinceDamage_ = -1;
  }
}

// A frame of the same kind and size as the one cut short, without sound
// data: every field after the header is zero (no bits allocated in layers
// I and II; in layer III no values, nothing reached back for), so that
// libmpg123 counts its samples where it stood. It is played as silence all
// the same (what the decoder carries into it from the frames before may
// come from damage), and the frames after it that reach back into it are
// after damage.
void FrameMap::AcceptSilent(int64_t at, const MpegHeader& h) {
  const unsigned char* p = Bytes(at, 4);
  if (!p) return;
  Run run{-1, viewEnd_, h.size, {p[0], static_cast<unsigned char>(p[1] | 1), p[2], p[3]}};  // without a CRC
  runs_.push_back(run);
  dropped_.push_back(viewEnd_);
  viewEnd_ += h.size;
  if (h.layer == 3) afterDamage_ = std::max(0, afterDamage_ - 1);
}

void FrameMap::Step(int64_t& budget) {
  auto spend = [&budget](int64_t bytes) {
    if (budget >= 0) budget = std::max<int64_t>(0, budget - std::max<int64_t>(bytes, 1));
  };
  if (mode_ == Mode::kChain) {
    MpegHeader h;
    if (!HeaderAt(next_, h)) {  // cannot happen: the header was checked
      mode_ = Mode::kDone;
      return;
    }
    spend(h.size);
    const int64_t end = next_ + h.size;
    MpegHeader following;
    if (EndsAt(end) || CutShortAt(end)) {
      // The data ends here, or with the next frame cut short: this frame
      // is the last whole one. What is left of the frame cut short is
      // never searched, so that a chance header in its sound data (that
      // the data's end makes look whole) is not taken for a frame.
      Accept(next_, h);
      mode_ = Mode::kDone;
    } else if (HeaderAt(end, following) && following.Key() == key_) {
      Accept(next_, h);
      next_ = end;
    } else if (const int64_t tag = TagAt(end); tag > 0) {
      // Files joined together, each with its tag.
      Accept(next_, h);
      Search(end + tag, -1, h);
    } else {
      // Damage, stray bytes, or a part in another format: what follows
      // decides whether this frame was whole.
      Search(end, next_, h);
    }
    return;
  }
  if (mode_ != Mode::kSearch) return;
  // The next run of frames, searched for a block at a time.
  const int64_t from = searchFrom_;
  const int64_t last = end_ - 4;  // the last place a header fits
  if (from > last) {
    Finish();
    return;
  }
  const int64_t stop = std::min(last + 1, from + kBlock - 1);
  int64_t at = from;
  while (at < stop) {
    const auto span = static_cast<size_t>(stop - at);
    const unsigned char* p = Bytes(at, span + 1);
    if (!p) {
      // The file holds less than at the open (another program cut or wrote
      // it since; its reads fail from then on), or cannot be read: the data
      // ends here.
      Finish();
      return;
    }
    const void* hit = std::memchr(p, 0xFF, span);
    const int64_t i = hit ? static_cast<const unsigned char*>(hit) - p : static_cast<int64_t>(span);
    if (onlyZeros_ && !AllZeros(p, static_cast<size_t>(i))) onlyZeros_ = false;
    if (!hit) {
      at = stop;
      break;
    }
    at += i;
    if ((p[i + 1] & 0xE0) == 0xE0) {
      MpegHeader h;
      if (ChainAt(at, h)) {
        spend(at - from);
        Found(at, h);
        return;
      }
    }
    onlyZeros_ = false;
    ++at;
  }
  spend(at - from);
  searchFrom_ = at;
  if (searchFrom_ > last) Finish();
}

void FrameMap::Found(int64_t at, const MpegHeader& h) {
  if (held_ >= 0 && onlyZeros_) {
    // A part in another format follows the frame held, or zeros do: it
    // was whole. Zeros may stand for frames that are gone (a download's
    // hole) as well as for padding: the frames after them are taken as
    // after damage.
    Accept(held_, heldHeader_);
    if (at > held_ + heldHeader_.size) DamageBefore();
  } else if (held_ >= 0 || at > searchStart_) {
    // Junk before it; a frame held was cut short by it, and keeps its time.
    if (held_ >= 0) AcceptSilent(held_, heldHeader_);
    DamageBefore();
  }
  held_ = -1;
  if (parts_.empty() || h.Key() != key_) parts_.push_back(Part{viewEnd_, h.rate});
  key_ = h.Key();
  next_ = at;
  mode_ = Mode::kChain;
}

void FrameMap::Search(int64_t from, int64_t held, const MpegHeader& h) {
  mode_ = Mode::kSearch;
  onlyZeros_ = true;
  searchFrom_ = searchStart_ = from;
  held_ = held;
  heldHeader_ = h;
}

int64_t FrameMap::PastZeros(int64_t at) {
  const auto n = static_cast<size_t>(std::clamp<int64_t>(end_ - at, 0, kBlock / 2));
  const unsigned char* p = n > 0 ? Bytes(at, n) : nullptr;
  if (!p || p[0] != 0) return at;
  return at + (std::find_if(p, p + n, [](unsigned char c) { return c != 0; }) - p);
}

void FrameMap::Finish() {
  if (held_ >= 0) Accept(held_, heldHeader_);
  held_ = -1;
  mode_ = Mode::kDone;
}

}  // namespace engine::decode
