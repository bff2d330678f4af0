// CID3V2Tag: reading the tag into the frame table, writing it back, removing
// it, and the text and URL frames.
#include "ID3V2Tag.h"

#include "Analysis.h"
#include "Bytes.h"
#include "Codepage.h"
#include "ID3V1Tag.h"
#include "Module.h"
#include "SafeWrite.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace sonavex {

namespace {

// Tag header flags.
constexpr uint8_t kFlagUnsync = 0x80;
constexpr uint8_t kFlagExtended = 0x40;  // compression in version 2
constexpr uint8_t kFlagFooter = 0x10;

// Frame format flags of version 3 (low byte of ID3V2_FRAME::flags). The
// bytes they add lie in front of the frame's data in this order: the size
// of the inflated data (4 bytes), the encryption method, the group.
constexpr uint16_t kV3Compressed = 0x0080;
constexpr uint16_t kV3Encrypted = 0x0040;
constexpr uint16_t kV3Grouped = 0x0020;
// Frame format flags of version 4. The bytes they add, in this order: the
// group, the encryption method, the data length (4 bytes, syncsafe).
constexpr uint16_t kV4Grouped = 0x0040;
constexpr uint16_t kV4Compressed = 0x0008;
constexpr uint16_t kV4Encrypted = 0x0004;
constexpr uint16_t kV4Unsync = 0x0002;
constexpr uint16_t kV4DataLength = 0x0001;

// Largest body each version's size field can hold.
constexpr int64_t kMaxBodyV2 = 0xFFFFFF;
constexpr int64_t kMaxBodyV3 = INT32_MAX;
constexpr int64_t kMaxSyncsafe = 0x0FFFFFFF;

struct TagHeader {
  uint8_t version = 0;
  uint8_t revision = 0;
  uint8_t flags = 0;
  int64_t framesEnd = 0;  // header + frames + padding, without a footer
  int64_t size = 0;       // the whole tag, footer included
};

// A valid header begins with "ID3" and has four 7-bit size bytes; a size
// byte with its top bit set is no valid tag.
bool ParseHeader(const uint8_t* h, TagHeader& out) {
  if (h[0] != 'I' || h[1] != 'D' || h[2] != '3') return false;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return false;
  out.version = h[3];
  out.revision = h[4];
  out.flags = h[5];
  out.framesEnd = 10 + static_cast<int64_t>(bytes::Syncsafe32(h + 6));
  out.size = out.framesEnd + ((h[5] & kFlagFooter) ? 10 : 0);
  return true;
}

// Undoes the unsynchronisation scheme: every FF 00 becomes FF.
std::vector<uint8_t> Resync(const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(p[i]);
    if (p[i] == 0xFF && i + 1 < n && p[i + 1] == 0x00) ++i;
  }
  return out;
}

// Inflates the compressed frames of one tag, one after the other, through
// one zlib stream state (reset between frames, so that a tag of thousands
// of small frames does not set one up for each).
class Inflater {
 public:
  Inflater() : ready_(inflateInit(&z_) == Z_OK) {}
  ~Inflater() {
    if (ready_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates the zlib stream src into out. True, with the bytes in out,
  // when the stream is complete and inflates to no more than `stated`
  // bytes (the size the frame gives; -1 when it gives none), or to exactly
  // `exact` bytes (another reading of that size; -1 when there is none),
  // and to no more than `budget`. Every byte inflated is taken from the
  // budget, whatever becomes of the frame, and inflation stops as soon as
  // it passes these bounds: one byte past the larger size given tells that
  // the frame goes beyond it, and the budget is never passed. A frame that
  // is not read leaves out empty.
  bool Run(const uint8_t* src, size_t n, int64_t stated, int64_t exact, int64_t& budget, CByteBuffer& out) {
    // A frame that gives more than is left of the budget cannot be read
    // within it: it is not inflated.
    if (!ready_ || budget <= 0 || stated > budget || n > UINT_MAX || inflateReset(&z_) != Z_OK) return false;
    // The other reading counts only where the budget holds it.
    if (exact <= stated || exact > budget) exact = -1;
    const int64_t most = std::max(stated, exact);
    const bool byBudget = stated < 0 || most >= budget;
    const size_t cap = static_cast<size_t>(byBudget ? budget : most + 1);
    // A frame that gives its size inflates straight into its payload, whose
    // pages are only touched as bytes are inflated into them. One that
    // gives none may make anything up to the budget: it inflates into one
    // block shared by such frames, and only what it made is kept.
    uint8_t* dst;
    if (byBudget) {
      if (capacity_ < cap) {
        block_.reset();
        block_ = std::make_unique_for_overwrite<uint8_t[]>(cap);
        capacity_ = cap;
      }
      dst = block_.get();
    } else {
      // A payload holds less than 2 GB.
      if (cap > static_cast<size_t>(INT32_MAX - 2)) return false;
      dst = out.Prepare(static_cast<int32_t>(cap));
      if (!dst) return false;
    }
    z_.next_in = const_cast<Bytef*>(src);
    z_.avail_in = static_cast<uInt>(n);
    int rc = Z_OK;
    size_t size = 0;
    // In steps, so that the output stays in the cache while zlib copies it
    // into its window.
    constexpr size_t kStep = 1 << 16;
    while (rc == Z_OK && size < cap) {
      const size_t room = std::min(kStep, cap - size);
      z_.next_out = dst + size;
      z_.avail_out = static_cast<uInt>(room);
      rc = inflate(&z_, Z_NO_FLUSH);
      const size_t got = room - z_.avail_out;
      budget -= static_cast<int64_t>(got);
      size += got;
    }
    if (rc == Z_OK && byBudget) {
      // The budget is spent: the stream may still end here, which makes no
      // more bytes.
      z_.next_out = dst + size;
      z_.avail_out = 0;
      rc = inflate(&z_, Z_NO_FLUSH);
    }
    // An error, a stream cut short (zlib reports that it can make no
    // progress), or more than the bounds: the frame does not inflate.
    const auto made = static_cast<int64_t>(size);
    if (rc != Z_STREAM_END || (stated >= 0 && made > stated && made != exact)) {
      out = CByteBuffer();  // its memory goes at once
      return false;
    }
    if (byBudget) {
      out.AppendBytes(dst, static_cast<int32_t>(size));
    } else if (cap - size > std::max<size_t>(size, kStep)) {
      // A frame far short of the size it gives keeps no more memory than
      // its content needs.
      CByteBuffer content;
      content.AppendBytes(dst, static_cast<int32_t>(size));
      out = std::move(content);
    } else {
      out.Prepare(static_cast<int32_t>(size));
    }
    return true;
  }

 private:
  z_stream z_{};
  bool ready_;
  std::unique_ptr<uint8_t[]> block_;
  size_t capacity_ = 0;
};

}  // namespace

// The bytes of a tag's frames (behind its header): in memory, or read from
// the file as the walk needs them (position 0 is the file's offset base).
struct CID3V2Tag::FrameBytes {
  const uint8_t* memory = nullptr;
  TagFile* file = nullptr;
  int64_t base = 10;
  int64_t length = 0;
  bool Copy(int64_t pos, void* dst, size_t n) const {
    if (pos < 0 || pos > length || static_cast<int64_t>(n) > length - pos) return false;
    if (memory) {
      std::memcpy(dst, memory + pos, n);
      return true;
    }
    return file->Seek(base + pos) && file->ReadExact(dst, n);
  }
};

namespace {

// Whether a frame walk may stop or go on at pos: the end of the frames,
// padding, or a frame header with an id of capitals and digits.
bool IsFrameBoundary(const CID3V2Tag::FrameBytes& tag, int64_t pos) {
  if (pos == tag.length) return true;
  if (pos > tag.length) return false;
  uint8_t h[4];
  if (!tag.Copy(pos, h, 1)) return false;
  if (h[0] == 0) return true;
  if (pos + 10 > tag.length || !tag.Copy(pos, h, 4)) return false;
  for (int i = 0; i < 4; ++i) {
    const uint8_t c = h[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

int32_t ClampToInt32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// The frame ids of the table's fields, by version.
template <size_t N4, size_t N2>
int32_t FieldId(uint8_t version, const char (&id34)[N4], const char (&id2)[N2]) {
  return version == 2 ? ID3V2FrameId(id2) : ID3V2FrameId(id34);
}
template <size_t N4>
int32_t FieldId(uint8_t version, const char (&id34)[N4], std::nullptr_t) {
  return version == 2 ? kNoFrameId : ID3V2FrameId(id34);
}

}  // namespace

// ---- reading ---------------------------------------------------------------

void CID3V2Tag::Clear() {
  for (int i = 0; i < m_used; ++i) FreeSlot(i);
  if (State().deferredOwner == this) {
    State().loadDeferred = nullptr;
    State().deferredOwner = nullptr;
  }
  m_used = 0;
  m_found = {};
  // Slots beyond what a usual tag needs give their memory back.
  if (m_frames.size() > kKeptSlots) {
    m_frames.resize(kKeptSlots);
    m_frames.shrink_to_fit();
  }
  m_framesLeftOut = false;
  m_toInflate.clear();
  m_inflated = 0;
  m_inflateBudget = 0;
  m_rewrite = false;
  m_version = 0;
  m_padding = 0;
  m_build.Empty();
  std::memset(m_oldHeader, 0, sizeof m_oldHeader);
  std::memset(m_newHeader, 0, sizeof m_newHeader);
  State().id3v2Size = 0;
}

namespace {
// Empties a buffer: its block is kept for the next analysis; only a very
// large one gives its memory back.
void EmptyKeepingBlock(CByteBuffer& b) {
  if (b.GetCapacity() > CID3V2Tag::kKeptBlock) {
    std::destroy_at(&b);
    std::construct_at(&b);
  } else {
    b.Empty();
  }
}
}  // namespace

void CID3V2Tag::FreeSlot(int slot) {
  m_found = {};
  ID3V2_FRAME& f = m_frames[static_cast<size_t>(slot)];
  f.id = 0;
  f.flags = 0;
  f.deferredAt = -1;
  f.deferredLength = 0;
  EmptyKeepingBlock(f.payload);
  EmptyKeepingBlock(f.stored);
}

void CID3V2Tag::ReadSize(TagFile& file) {
  State().id3v2Size = 0;
  uint8_t h[10];
  TagHeader hdr;
  if (!file.Seek(0) || file.Read(h, sizeof h) != sizeof h || !ParseHeader(h, hdr)) return;
  // A tag that claims more than the file ends where the file ends.
  State().id3v2Size = ClampToInt32(std::min<int64_t>(hdr.size, std::max<int64_t>(file.Length(), 0)));
}

bool CID3V2Tag::Read(TagFile& file) {
  Clear();
  uint8_t h[10];
  TagHeader hdr;
  if (!file.Seek(0) || file.Read(h, sizeof h) != sizeof h || !ParseHeader(h, hdr)) return false;
  std::memcpy(m_oldHeader, h, sizeof h);
  m_version = hdr.version;
  const int64_t length = std::max<int64_t>(file.Length(), 0);
  State().id3v2Size = ClampToInt32(std::min(hdr.size, length));

  if (m_version < 2 || m_version > 4) return true;  // the size counts, no frame is read
  if (m_version == 2 && (hdr.flags & kFlagExtended)) return true;  // compressed version-2 tag
  const int64_t end = std::min(hdr.framesEnd, length);
  if (end <= 10) return true;
  FrameBytes tag;
  tag.length = end - 10;
  std::vector<uint8_t> resynced;
  if (m_version != 4 && (hdr.flags & kFlagUnsync)) {
    // Versions 2 and 3 unsynchronise the whole tag: it is read whole and
    // the scheme undone before the frames can be found.
    const size_t want = static_cast<size_t>(tag.length);
    if (m_readCapacity < want) {
      m_readBuffer = std::make_unique_for_overwrite<uint8_t[]>(want);
      m_readCapacity = want;
    }
    const size_t got = file.Read(m_readBuffer.get(), want);
    resynced = Resync(m_readBuffer.get(), got);
    tag.memory = resynced.data();
    tag.length = static_cast<int64_t>(resynced.size());
  } else {
    // The frames are read from the file as the walk reaches them; a large
    // body (a cover picture) only when it is asked for.
    tag.file = &file;
    if (file.Identify(m_source)) m_sourcePath = file.Path();
  }
  ParseFrames(tag, hdr.flags);
  InflateFrames();
  m_found = {};
  return true;
}

void CID3V2Tag::ParseFrames(const FrameBytes& tag, uint8_t headerFlags) {
  const int64_t length = tag.length;
  int64_t pos = 0;
  if (m_version != 2 && (headerFlags & kFlagExtended)) {
    // Skip the extended header: its size excludes itself in version 3 and
    // includes itself in version 4.
    uint8_t e[4];
    if (!tag.Copy(0, e, 4)) return;
    const int64_t ext = m_version == 3 ? 4 + int64_t(bytes::BE32(e)) : int64_t(bytes::Syncsafe32(e));
    if (ext < 4 || ext > length) return;
    pos = ext;
  }
  const int headerLength = m_version == 2 ? 6 : 10;
  uint8_t h[10];
  while (pos + headerLength <= length && tag.Copy(pos, h, static_cast<size_t>(headerLength))) {
    if (h[0] < 'A' || h[0] > 'Z') break;  // padding, or anything else, ends the walk
    int32_t id;
    int64_t size;
    uint16_t flags = 0;
    if (m_version == 2) {
      id = static_cast<int32_t>((uint32_t(h[0]) << 24) | (uint32_t(h[1]) << 16) | (uint32_t(h[2]) << 8) | 0x20u);
      size = bytes::BE24(h + 3);
    } else {
      id = static_cast<int32_t>(bytes::BE32(h));
      // Version 4 sizes are syncsafe; some writers put plain numbers there,
      // which shows as a size byte with its top bit set.
      const bool plain = m_version == 3 || ((h[4] | h[5] | h[6] | h[7]) & 0x80);
      size = plain ? int64_t(bytes::BE32(h + 4)) : int64_t(bytes::Syncsafe32(h + 4));
      if (!plain) {
        // The same mistake without a telling byte: keep the syncsafe size
        // unless only the plain one lands on a frame, padding or the end.
        const int64_t asPlain = bytes::BE32(h + 4);
        const int64_t start = pos + headerLength;
        if (asPlain != size && !IsFrameBoundary(tag, start + size) && IsFrameBoundary(tag, start + asPlain))
          size = asPlain;
      }
      flags = bytes::BE16(h + 8);
    }
    const int64_t bodyStart = pos + headerLength;
    // A body never reaches past the tag.
    size = std::min(size, length - bodyStart);
    if (m_used >= kMaxFrames) {
      m_framesLeftOut = true;
      break;
    }
    const bool unsync = m_version == 4 && ((flags & kV4Unsync) || (headerFlags & kFlagUnsync));
    if (!StoreFrame(id, tag, bodyStart, static_cast<int32_t>(size), flags, unsync)) break;
    pos = bodyStart + size;
  }
}

bool CID3V2Tag::StoreFrame(int32_t id, const FrameBytes& tag, int64_t at, int32_t size, uint16_t flags, bool unsync) {
  if (m_frames.size() <= static_cast<size_t>(m_used)) m_frames.emplace_back();
  ID3V2_FRAME& f = m_frames[static_cast<size_t>(m_used)];
  f.id = id;
  f.payload.Empty();
  f.stored.Empty();
  f.deferredAt = -1;
  f.deferredLength = 0;
  // Flags that add bytes in front of the data or change it: such a body is
  // taken apart once it is read.
  const uint16_t packed = m_version == 3   ? (kV3Compressed | kV3Encrypted | kV3Grouped)
                          : m_version == 4 ? (kV4Grouped | kV4Compressed | kV4Encrypted)
                                           : 0;
  // The data length indicator of a plain version-4 frame only repeats the
  // body size.
  const bool lengthIndicator = m_version == 4 && (flags & kV4DataLength) && !(flags & packed);
  if (tag.file && !unsync && !(flags & packed) && size >= kDeferredBody && !m_sourcePath.empty()) {
    // A large body stays in the file until it is used.
    const int skip = lengthIndicator ? 4 : 0;
    f.flags = lengthIndicator ? static_cast<uint16_t>(flags & ~kV4DataLength) : flags;
    f.deferredAt = tag.base + at + skip;
    f.deferredLength = size - skip;
    ++m_used;
    // Any save of this control reads it first.
    State().loadDeferred = [](void* owner) { return static_cast<CID3V2Tag*>(owner)->LoadAll(); };
    State().deferredOwner = this;
    return true;
  }
  uint8_t* body = f.payload.Prepare(size);
  if (!body || !tag.Copy(at, body, static_cast<size_t>(size))) {
    f.payload.Empty();
    return false;  // the walk ends where the bytes do
  }
  ++m_used;
  if (unsync) {
    // Version 4 unsynchronises a frame's whole body, the bytes its flags
    // add included; the frame is written back without the scheme.
    const std::vector<uint8_t> resynced = Resync(body, static_cast<size_t>(size));
    f.payload.Empty();
    f.payload.AppendBytes(resynced.data(), static_cast<int32_t>(resynced.size()));
    size = f.payload.GetLength();
    flags = static_cast<uint16_t>(flags & ~kV4Unsync);
  }
  f.flags = flags;
  if (flags & packed) {
    UnpackFrame(m_used - 1);
  } else if (lengthIndicator && size >= 4) {
    std::memmove(f.payload.GetData(), f.payload.GetData() + 4, static_cast<size_t>(size - 4));
    f.payload.Prepare(size - 4);
    f.flags = static_cast<uint16_t>(flags & ~kV4DataLength);
  }
  return true;
}

void CID3V2Tag::UnpackFrame(int slot) {
  ID3V2_FRAME& f = m_frames[static_cast<size_t>(slot)];
  f.stored = std::move(f.payload);  // written back as it is while untouched
  f.payload.Empty();
  const uint8_t* body = f.stored.GetData();
  const int64_t size = f.stored.GetLength();
  const uint16_t flags = f.flags;
  bool compressed, encrypted;
  int64_t at = 0;
  int64_t declared = -1;  // the inflated size the frame gives, when it does
  int64_t declaredPlain = -1;  // that size read as a plain number, where that differs
  if (m_version == 3) {
    compressed = flags & kV3Compressed;
    encrypted = flags & kV3Encrypted;
    if (compressed) {
      if (size < 4) return;
      declared = bytes::BE32(body);
      at = 4;
    }
    at += (encrypted ? 1 : 0) + ((flags & kV3Grouped) ? 1 : 0);
  } else {
    compressed = flags & kV4Compressed;
    encrypted = flags & kV4Encrypted;
    at = ((flags & kV4Grouped) ? 1 : 0) + (encrypted ? 1 : 0);
    if (flags & kV4DataLength) {
      if (size < at + 4) return;
      declared = bytes::Syncsafe32(body + at);
      // Some taggers write the data length as a plain 32-bit number. Read
      // 7 bits a byte, a length of 128 or more comes out smaller than the
      // frame's data, which would then never read; such a frame is read
      // when its data inflates to exactly the plain reading.
      if (bytes::BE32(body + at) != declared) declaredPlain = bytes::BE32(body + at);
      at += 4;
    }
  }
  // An encrypted frame, or one too short for the bytes its flags add, has
  // no content this library can read.
  if (encrypted || at > size) return;
  if (!compressed) {
    f.payload.AppendBytes(body + at, static_cast<int32_t>(size - at));
    return;
  }
  // Inflated once the walk has seen every compressed frame of the tag.
  m_toInflate.push_back({slot, at, declared, declaredPlain});
}

void CID3V2Tag::InflateFrames() {
  // The budget of the whole tag: the bytes its compressed frames take, plus
  // the allowance. Honest frames gain little by compression (pictures about
  // nothing, text a few times its size), so they fit; a deflate bomb
  // inflates to a thousand times its size, and its inflation stops at what
  // is left. What a read costs is then bounded by the file's size.
  int64_t budget = kInflateAllowance;
  for (const Compressed& c : m_toInflate)
    budget += m_frames[static_cast<size_t>(c.slot)].stored.GetLength() - c.at;
  m_inflateBudget = budget;
  if (!m_toInflate.empty()) {
    Inflater inflater;
    for (const Compressed& c : m_toInflate) {
      ID3V2_FRAME& f = m_frames[static_cast<size_t>(c.slot)];
      const CByteBuffer& body = f.stored;
      inflater.Run(body.GetData() + c.at, static_cast<size_t>(body.GetLength() - c.at), c.stated, c.exact, budget,
                   f.payload);
    }
  }
  m_inflated = m_inflateBudget - budget;
  m_toInflate.clear();
  if (m_toInflate.capacity() > kKeptSlots) m_toInflate.shrink_to_fit();
}

bool CID3V2Tag::Load(int slot) {
  ID3V2_FRAME& f = m_frames[static_cast<size_t>(slot)];
  if (f.deferredAt < 0) return true;
  // The body is read from the file the tag was read from, as it was then.
  TagFile file;
  TagFile::Identity now;
  if (!file.Open(m_sourcePath, TagFile::Mode::Read) || !file.Identify(now) || !(now == m_source)) {
    FileFailed(State(), file.Error() ? file.Error() : kErrFileChanged, m_sourcePath);
    return false;
  }
  uint8_t* body = f.payload.Prepare(f.deferredLength);
  if (!body || !file.Seek(f.deferredAt) || !file.ReadExact(body, static_cast<size_t>(f.deferredLength))) {
    f.payload.Empty();
    State().lastError = file.Error() ? file.Error() : EIO;
    return false;
  }
  f.deferredAt = -1;
  f.deferredLength = 0;
  return true;
}

const CByteBuffer& CID3V2Tag::Body(int slot) {
  static const CByteBuffer kNone;
  return Load(slot) ? m_frames[static_cast<size_t>(slot)].payload : kNone;
}

bool CID3V2Tag::LoadAll() {
  for (int i = 0; i < m_used; ++i)
    if (m_frames[static_cast<size_t>(i)].id != 0 && !Load(i)) return false;
  if (State().deferredOwner == this) {
    State().loadDeferred = nullptr;
    State().deferredOwner = nullptr;
  }
  return true;
}

WString CID3V2Tag::GetVersion() const {
  if (m_version == 0) return {};
  return u"2." + FromUtf8(std::to_string(m_version));
}

// ---- the frame table ---------------------------------------------------------

int CID3V2Tag::FindFrame(int32_t id, int n) const {
  if (n < 0) return -1;
  // A list read item by item (a playlist row reads the language of every
  // comment) goes on from the frame found last rather than from the first
  // slot, so that reading all of a list costs what its slots do.
  int from = 0, left = n;
  if (m_found.slot >= 0 && m_found.id == id && m_found.n <= n) {
    if (m_found.n == n) return m_found.slot;
    from = m_found.slot + 1;
    left = n - m_found.n - 1;
  }
  for (int i = from; i < m_used; ++i) {
    const ID3V2_FRAME& f = m_frames[static_cast<size_t>(i)];
    if (f.id == id && f.Length() > 0 && left-- == 0) {
      m_found = {id, n, i};
      return i;
    }
  }
  return -1;
}

int CID3V2Tag::CountFrames(int32_t id) const {
  int count = 0;
  for (int i = 0; i < m_used; ++i) {
    const ID3V2_FRAME& f = m_frames[static_cast<size_t>(i)];
    if (f.id == id && f.Length() > 0) ++count;
  }
  return count;
}

void CID3V2Tag::DeleteFrames(int32_t id) {
  for (int i = 0; i < m_used; ++i)
    if (m_frames[static_cast<size_t>(i)].id == id) FreeSlot(i);
}

int CID3V2Tag::AllocFrame() {
  for (int i = 0; i < m_used; ++i) {
    if (m_frames[static_cast<size_t>(i)].Free()) {
      FreeSlot(i);
      return i;
    }
  }
  if (m_used < kMaxFrames) {
    if (m_frames.size() <= static_cast<size_t>(m_used)) m_frames.emplace_back();
    FreeSlot(m_used);
    return m_used++;
  }
  State().lastError = kErrTooManyFrames;
  return -1;
}

void CID3V2Tag::SetPayload(int slot, int32_t id, const CByteBuffer& payload) {
  m_found = {};
  ID3V2_FRAME& f = m_frames[static_cast<size_t>(slot)];
  f.id = id;
  f.flags = 0;  // a rebuilt body has no frame flags
  f.deferredAt = -1;
  f.deferredLength = 0;
  f.payload = payload;
  f.stored.Empty();
}

// ---- writing -----------------------------------------------------------------

bool CID3V2Tag::BuildTag(const uint8_t* oldHeader, int64_t fileLength) {
  // Every body goes into the new tag: those still in the file are read now.
  if (!LoadAll()) return false;
  TagHeader old;
  const bool oldIsTag = ParseHeader(oldHeader, old);
  // Frames are written in the layout of the table's version; a table that
  // holds no tag takes the version of the tag it replaces (3 or 4), else 3.
  uint8_t version = m_version;
  if (version < 2 || version > 4) {
    version = (oldIsTag && (old.version == 3 || old.version == 4)) ? old.version : 3;
    if (version == 4) DatesToVersion4();
  }

  const int headerLength = version == 2 ? 6 : 10;
  const int64_t maxBody = version == 2 ? kMaxBodyV2 : version == 3 ? kMaxBodyV3 : kMaxSyncsafe;
  int64_t needed = 10;
  for (int i = 0; i < m_used; ++i) {
    const ID3V2_FRAME& f = m_frames[static_cast<size_t>(i)];
    if (f.id == 0) continue;
    const int32_t body = f.stored.GetLength() > 0 ? f.stored.GetLength() : f.payload.GetLength();
    if (body > maxBody) {
      State().lastError = EFBIG;
      return false;
    }
    needed += headerLength + body;
  }
  const int64_t oldSize = oldIsTag ? old.size : 0;
  // A tag of at most one page at the start of the file is overwritten in
  // place (the write cannot tear); anything larger is rewritten.
  static_assert(kPaddedSize <= kPageSize);
  const bool fits = oldIsTag && needed <= oldSize && oldSize <= kPaddedSize && oldSize <= fileLength;
  m_rewrite = !fits;
  const int64_t padding = m_rewrite ? kPaddedSize - needed : oldSize - needed;
  const int64_t total = needed + std::max<int64_t>(padding, 0);
  if (total - 10 > kMaxSyncsafe) {
    State().lastError = EFBIG;
    return false;
  }
  m_padding = static_cast<int32_t>(padding);
  m_version = version;

  m_newHeader[0] = 'I';
  m_newHeader[1] = 'D';
  m_newHeader[2] = '3';
  m_newHeader[3] = version;
  const bool sameVersion = oldIsTag && old.version == version;
  m_newHeader[4] = sameVersion ? old.revision : 0;
  // Neither an extended header nor a footer is written, and the frames are
  // written without unsynchronisation.
  m_newHeader[5] = sameVersion ? static_cast<uint8_t>(old.flags & ~(kFlagUnsync | kFlagExtended | kFlagFooter)) : 0;
  bytes::PutSyncsafe32(m_newHeader + 6, static_cast<uint32_t>(total - 10));

  m_build.Empty();
  m_build.AppendBytes(m_newHeader, 10);
  for (int i = 0; i < m_used; ++i) {
    const ID3V2_FRAME& f = m_frames[static_cast<size_t>(i)];
    if (f.id == 0) continue;
    // A frame kept in its own form goes back as it was read.
    const CByteBuffer& body = f.stored.GetLength() > 0 ? f.stored : f.payload;
    uint8_t h[10];
    const uint32_t size = static_cast<uint32_t>(body.GetLength());
    h[0] = uint8_t(uint32_t(f.id) >> 24);
    h[1] = uint8_t(uint32_t(f.id) >> 16);
    h[2] = uint8_t(uint32_t(f.id) >> 8);
    if (version == 2) {
      h[3] = uint8_t(size >> 16);
      h[4] = uint8_t(size >> 8);
      h[5] = uint8_t(size);
    } else {
      h[3] = uint8_t(uint32_t(f.id));
      if (version == 4) bytes::PutSyncsafe32(h + 4, size);
      else bytes::PutBE32(h + 4, size);
      bytes::PutBE16(h + 8, f.flags);
    }
    m_build.AppendBytes(h, headerLength);
    m_build.AppendBuffer(body);
  }
  if (m_padding > 0) m_build.AppendFill(0, m_padding);
  return true;
}

bool CID3V2Tag::SaveChangesToFile(const WString& path, bool fromID3V1) {
  if (!FormatAllowsID3V2(DetectFormatOfFile(path, State()))) {
    State().lastError = RefusedFormat(State());
    return false;
  }
  return WriteToFile(path, fromID3V1);
}

namespace {
// The payload of a text frame: UTF-16 with its byte-order mark. Several
// values (U+0000 between them) become strings ended by a zero character,
// each with its own byte-order mark (readers decode each string on its
// own). Version 2.3 tags get the same form as version 2.4 ones: a "/"
// between the values, which some writers use there, cannot be told from a
// "/" inside a value (AC/DC, a track of a total) and would not read back as
// the values.
CByteBuffer TextPayload(const WString& text) {
  CByteBuffer payload;
  payload.AppendByte(1);
  bool first = true;
  for (const WString& value : SplitValues(text)) {
    if (!first) payload.AppendFill(0, 2);
    first = false;
    payload.AppendByte(0xFF);
    payload.AppendByte(0xFE);
    payload.AppendWide(value);
  }
  return payload;
}
}  // namespace

void CID3V2Tag::TakeID3V1Fields(const CID3V1Record& v1) {
  const uint8_t version = m_version >= 2 && m_version <= 4 ? m_version : 3;
  struct Field {
    int32_t id;
    WString text;
  };
  std::vector<Field> fields;
  auto add = [&](int32_t id, const WString& text) {
    if (id != kNoFrameId && !text.empty() && FindFrame(id, 0) < 0) fields.push_back({id, text});
  };
  add(FieldId(version, "TIT2", "TT2"), v1.title);
  add(FieldId(version, "TPE1", "TP1"), v1.artist);
  add(FieldId(version, "TALB", "TAL"), v1.album);
  // Version 2.4 keeps the year in the recording time.
  add(version == 4 ? ID3V2FrameId("TDRC") : FieldId(version, "TYER", "TYE"), v1.year);
  add(FieldId(version, "TRCK", "TRK"), v1.GetTrack());
  add(FieldId(version, "TCON", "TCO"), v1.GetGenre());
  std::vector<CByteBuffer> payloads;
  for (const Field& f : fields) payloads.push_back(TextPayload(f.text));
  // The comment, in English without a description, unless the table holds
  // it already.
  const int32_t commentId = FieldId(version, "COMM", "COM");
  bool haveComment = v1.comment.empty();
  for (int n = 0; !haveComment; ++n) {
    const int slot = FindFrame(commentId, n);
    if (slot < 0) break;
    haveComment = ParseLangDescText(Body(slot), true, true, ItemText::kSeveral).text == v1.comment;
  }
  if (!haveComment) {
    CByteBuffer payload;
    payload.AppendByte(1);
    payload.AppendBytes("eng", 3);
    payload.AppendBytes("\xFF\xFE\0\0\xFF\xFE", 6);
    payload.AppendWide(v1.comment);
    payload.AppendFill(0, 2);
    fields.push_back({commentId, v1.comment});
    payloads.push_back(std::move(payload));
  }
  // In front of the table's frames, as many as the table has room for.
  const int n = std::min<int>(static_cast<int>(fields.size()), kMaxFrames - m_used);
  if (n <= 0) return;
  m_found = {};
  if (m_frames.size() < static_cast<size_t>(m_used + n)) m_frames.resize(static_cast<size_t>(m_used + n));
  for (int i = m_used - 1; i >= 0; --i) std::swap(m_frames[static_cast<size_t>(i + n)], m_frames[static_cast<size_t>(i)]);
  m_used += n;
  for (int i = 0; i < n; ++i) {
    ID3V2_FRAME& f = m_frames[static_cast<size_t>(i)];
    f.id = fields[static_cast<size_t>(i)].id;
    f.flags = 0;
    f.deferredAt = -1;
    f.deferredLength = 0;
    f.payload = std::move(payloads[static_cast<size_t>(i)]);
    f.stored.Empty();
  }
}

bool CID3V2Tag::WriteToFile(const WString& path, bool fromID3V1) {
  // A table that could not take every frame of its tag would lose the rest.
  if (m_framesLeftOut) {
    State().lastError = kErrTooManyFrames;
    return false;
  }
  std::memset(m_oldHeader, 0, sizeof m_oldHeader);
  TagFile src;
  if (!src.Open(path, TagFile::Mode::Read)) {
    OpenFailed(State(), src, path);
    return false;
  }
  const int64_t length = src.Length();
  if (length < 0) {
    State().lastError = src.Error();
    return false;
  }
  src.Read(m_oldHeader, sizeof m_oldHeader);
  TagHeader old;
  const bool oldIsTag = ParseHeader(m_oldHeader, old);
  // A tag that claims more than the file is damaged: replacing it would
  // throw away whatever the file holds.
  if (oldIsTag && old.size > length) {
    State().lastError = EINVAL;
    return false;
  }
  if (!oldIsTag && fromID3V1 && FileEndsWithID3V1(src, length)) {
    uint8_t tail[128];
    if (src.Seek(length - 128) && src.ReadExact(tail, sizeof tail)) {
      CID3V1Record v1;
      v1.Parse(tail);
      TakeID3V1Fields(v1);
    }
  }
  if (!BuildTag(m_oldHeader, length)) return false;

  if (!m_rewrite) {
    // The new tag has the old one's size, at most one page at the start of
    // the file: only the bytes that differ are written, in one write.
    std::vector<uint8_t> old(static_cast<size_t>(m_build.GetLength()));
    if (!src.Seek(0) || !src.ReadExact(old.data(), old.size())) {
      State().lastError = src.Error() ? src.Error() : EIO;
      return false;
    }
    const ByteRange change = ChangedRange(old.data(), m_build.GetData(), old.size());
    if (change.length == 0) return true;
    return WriteInPlace(State(), path, src, change.offset, m_build.GetData() + change.offset, change.length);
  }

  const int64_t oldSize = oldIsTag ? old.size : 0;
  SafeRewrite rewrite(State());
  if (!rewrite.Begin(path, src)) return false;
  if (!rewrite.Write(m_build.GetData(), static_cast<size_t>(m_build.GetLength()))) return false;
  if (!rewrite.CopyFrom(src, oldSize, length - oldSize)) return false;
  src.Close();
  return rewrite.Commit();
}

bool CID3V2Tag::RemoveTagFromFile(const WString& path) {
  TagFile src;
  if (!src.Open(path, TagFile::Mode::Read)) {
    OpenFailed(State(), src, path);
    return false;
  }
  const int64_t length = src.Length();
  if (length < 0) {
    State().lastError = src.Error();
    return false;
  }
  uint8_t h[10] = {};
  src.Read(h, sizeof h);
  TagHeader old;
  if (!ParseHeader(h, old)) {
    State().lastError = kErrTagMissing;
    return false;
  }
  if (old.size > length) {
    State().lastError = EINVAL;
    return false;
  }
  SafeRewrite rewrite(State());
  if (!rewrite.Begin(path, src)) return false;
  if (!rewrite.CopyFrom(src, old.size, length - old.size)) return false;
  src.Close();
  return rewrite.Commit();
}

// ---- generic strings ---------------------------------------------------------

GenericStrings CID3V2Tag::GetGenericStrings() {
  GenericStrings g;
  g.title = GetTitle();
  g.artist = GetArtist();
  g.album = GetAlbum();
  // Comment number 1, read without the range check so that an analysis of a
  // tag without frames leaves no error behind.
  const int slot = FindFrame(CommentId(), 0);
  if (slot >= 0) g.comment = ParseLangDescText(Body(slot), true, true, ItemText::kSeveral).text;
  g.genre = GetGenre();
  g.track = GetTrack();
  g.year = GetYear();
  return g;
}

void CID3V2Tag::SetGenericStrings(const GenericStrings& g) {
  // Only a field that differs from what the tag reads now is written; the
  // others stay as the tag holds them (their frames, encodings and flags,
  // and a frame this library reads as absent, such as an encrypted one).
  const GenericStrings now = GetGenericStrings();
  if (g.album != now.album) SetAlbum(g.album);
  if (g.artist != now.artist) SetArtist(g.artist);
  if (g.comment != now.comment) SetComment(1, u"ENG", u"Sonavex", g.comment);
  if (g.genre != now.genre) SetGenre(g.genre);
  if (g.title != now.title) SetTitle(g.title);
  if (g.track != now.track) SetTrack(g.track);
  if (g.year != now.year) SetYear(g.year);
}

// ---- text and URL frames -----------------------------------------------------

WString CID3V2Tag::GetTextFrame(int32_t id) {
  if (id == kNoFrameId) {
    State().lastError = kErrUnsupportedFrame;
    return {};
  }
  const int slot = FindFrame(id, 0);
  if (slot < 0) return {};
  const CByteBuffer& p = Body(slot);
  // All strings of the frame: a frame of several values reads as all of them.
  return DecodeTextList(p.GetData() + 1, static_cast<size_t>(p.GetLength() - 1), p.GetAt(0));
}

WString CID3V2Tag::GetURLFrame(int32_t id) {
  if (id == kNoFrameId) {
    State().lastError = kErrUnsupportedFrame;
    return {};
  }
  const int slot = FindFrame(id, 0);
  if (slot < 0) return {};
  const CByteBuffer& p = Body(slot);
  const char* data = reinterpret_cast<const char*>(p.GetData());
  const size_t n = static_cast<size_t>(p.GetLength());
  const void* zero = std::memchr(data, 0, n);
  return AnsiToWide(std::string_view(data, zero ? static_cast<size_t>(static_cast<const char*>(zero) - data) : n));
}

// Replaces the one frame of an id (a text or URL field) by the payload, or
// deletes the field's frames for an empty text.
bool CID3V2Tag::StoreSingleFrame(const WString& text, int32_t id, const CByteBuffer& payload) {
  if (id == kNoFrameId) {
    State().lastError = kErrUnsupportedFrame;
    return false;
  }
  if (text.empty()) {
    DeleteFrames(id);
    return true;
  }
  int slot = FindFrame(id, 0);
  if (slot < 0) {
    // Frames of the id that read as absent (kept in a form this library
    // cannot read) give way to the new value.
    DeleteFrames(id);
    slot = AllocFrame();
  }
  if (slot < 0) return false;
  SetPayload(slot, id, payload);
  return true;
}

bool CID3V2Tag::SetTextFrame(const WString& text, int32_t id) {
  // A text of zero characters alone holds no value: it deletes the field.
  const WString values = NormalValues(text);
  return StoreSingleFrame(values, id, TextPayload(values));
}

bool CID3V2Tag::SetURLFrame(const WString& text, int32_t id) {
  CByteBuffer payload;
  payload.AddStringA(text);
  return StoreSingleFrame(text, id, payload);
}

// The text and URL fields; the parts of the recording time are in
// ID3V2Dates.cpp.
#define SONAVEX_ID3V2_DEFINE_FRAME(Name, id34, id2, Kind)                                               \
  WString CID3V2Tag::Get##Name() { return Get##Kind##Frame(FieldId(m_version, id34, id2)); }            \
  bool CID3V2Tag::Set##Name(const WString& text) { return Set##Kind##Frame(text, FieldId(m_version, id34, id2)); }
#define SONAVEX_ID3V2_DEFINE_Text SONAVEX_ID3V2_DEFINE_FRAME
#define SONAVEX_ID3V2_DEFINE_URL SONAVEX_ID3V2_DEFINE_FRAME
#define SONAVEX_ID3V2_DEFINE_DatePart(Name, id34, id2, Kind)
#define SONAVEX_ID3V2_DEFINE(Name, id34, id2, Kind) SONAVEX_ID3V2_DEFINE_##Kind(Name, id34, id2, Kind)
SONAVEX_ID3V2_FIELDS(SONAVEX_ID3V2_DEFINE)
#undef SONAVEX_ID3V2_DEFINE
#undef SONAVEX_ID3V2_DEFINE_DatePart
#undef SONAVEX_ID3V2_DEFINE_URL
#undef SONAVEX_ID3V2_DEFINE_Text
#undef SONAVEX_ID3V2_DEFINE_FRAME

bool CID3V2Tag::PutTextFrames(const std::vector<std::pair<int32_t, WString>>& frames) {
  // Room first: a new frame takes a free slot or the slot of a frame that goes.
  int needed = 0, room = kMaxFrames - m_used;
  for (int i = 0; i < m_used; ++i)
    if (m_frames[static_cast<size_t>(i)].Free()) ++room;
  for (const auto& [id, text] : frames) {
    if (NormalValues(text).empty()) room += CountFrames(id);
    else if (FindFrame(id, 0) < 0) ++needed;
  }
  if (needed > room) {
    State().lastError = kErrTooManyFrames;
    return false;
  }
  for (const auto& [id, text] : frames)
    if (NormalValues(text).empty()) DeleteFrames(id);
  for (const auto& [id, text] : frames) {
    const WString values = NormalValues(text);
    if (!values.empty() && GetTextFrame(id) != values) SetTextFrame(values, id);
  }
  return true;
}

}  // namespace sonavex
