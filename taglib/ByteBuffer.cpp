/*
 * Implements the growable byte buffer and the decoding of ID3v2 text. Every allocation goes
 * through Reserve, which rounds the block up in 256-byte steps and always leaves two spare bytes
 * for Terminate. Each append first checks that the new length stays below INT32_MAX - 2, then
 * grows the block, then copies. Decode reads one string up to its first zero character.
 * DecodeTextList reads every string into one wide string with U+0000 between them, then drops the
 * empty values.
 */
#include "ByteBuffer.h"

#include "Codepage.h"
#include "Module.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace sonavex {

namespace {
// Only ConvertToUnicode applies this bound; DecodeText and DecodeTextList decode any length.
constexpr int32_t kMaxDecode = 32500;
}

CByteBuffer::CByteBuffer(const char* sz) { AppendSz(sz); }
CByteBuffer::CByteBuffer(const char16_t* wide) { AppendWide(wide); }

CByteBuffer::~CByteBuffer() {
  delete[] data_;
  data_ = nullptr;
  length_ = capacity_ = 0;
}

// An empty source keeps this block and only zeroes the length. If allocation fails, the target
// keeps its old content and length.
CByteBuffer& CByteBuffer::operator=(const CByteBuffer& other) {
  if (this == &other) return *this;
  if (other.length_ == 0) {
    length_ = 0;
    return *this;
  }
  if (AllocNewBuffer(other.length_)) {
    std::memcpy(data_, other.data_, static_cast<size_t>(other.length_));
    length_ = other.length_;
  }
  return *this;
}

// When the block already holds n plus two bytes it returns at once, leaving content and length as
// they are, even with keep false; callers set the length afterwards.
bool CByteBuffer::Reserve(int32_t n, bool keep, const char16_t* failText) {
  if (n < 0) return false;
  if (data_ && static_cast<int64_t>(n) + 2 <= capacity_) return true;
  // Rounds n+1 down to a multiple of 256 and adds 256, so the block always covers n+2. For
  // example, n=254 gives 256, n=255 gives 512 and n=300 gives 512.
  const int64_t want = (static_cast<int64_t>(n) + 1) / 256 * 256 + 256;
  if (want > std::numeric_limits<int32_t>::max()) {
    ShowMessage(u"", failText);
    return false;
  }
  // The nothrow form reports failure through the null check below instead of an exception.
  uint8_t* block = new (std::nothrow) uint8_t[static_cast<size_t>(want)];
  if (!block) {
    ShowMessage(u"", failText);
    return false;  // the old content stays as it was
  }
  if (keep && data_ && length_ > 0) std::memcpy(block, data_, static_cast<size_t>(length_));
  delete[] data_;
  data_ = block;
  capacity_ = static_cast<int32_t>(want);
  if (!keep) length_ = 0;
  return true;
}

bool CByteBuffer::GrowBuffer(int32_t n) { return Reserve(n, true, u"GrowBuffer:Not enough Memory"); }

// The INT32_MAX - 2 limit keeps the length plus the two spare bytes within int32.
bool CByteBuffer::ReserveMore(int64_t count) {
  if (count < 0) return false;
  const int64_t n = static_cast<int64_t>(length_) + count;
  if (n > std::numeric_limits<int32_t>::max() - 2) return false;
  return GrowBuffer(static_cast<int32_t>(n));
}
bool CByteBuffer::AllocNewBuffer(int32_t n) { return Reserve(n, false, u"AllocNewBuffer: Not enough Memory"); }

void CByteBuffer::Terminate() {
  // Writes two zero bytes behind the content into the spare room Reserve guarantees, ending a
  // UTF-16 string as well as an 8-bit one.
  if (data_) data_[length_] = data_[length_ + 1] = 0;
}

void CByteBuffer::ReadFromFile(int32_t count, TagFile& file) {
  length_ = 0;
  if (count <= 0) return;
  // Clamps to the bytes left in the file, so a size read from the file never allocates more than
  // the file holds.
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, file.Remaining()));
  if (n <= 0 || !AllocNewBuffer(n)) return;
  // The length is what Read actually returned, which may be fewer than n on a short read.
  length_ = static_cast<int32_t>(file.Read(data_, static_cast<size_t>(n)));
}

void CByteBuffer::AppendFromFile(int32_t count, TagFile& file) {
  if (count <= 0) return;
  const int32_t n = static_cast<int32_t>(std::min<int64_t>(count, file.Remaining()));
  if (n <= 0) return;
  if (static_cast<int64_t>(length_) + n > std::numeric_limits<int32_t>::max() - 2) return;
  if (!GrowBuffer(length_ + n)) return;
  length_ += static_cast<int32_t>(file.Read(data_ + length_, static_cast<size_t>(n)));
}

int32_t CByteBuffer::WriteToFile(int32_t count, TagFile& file) const {
  const int32_t n = std::min(count, length_);
  if (n <= 0) return 0;
  // Writes at most the content. It returns n only when the write succeeds and 0 otherwise, never a
  // partial count.
  return file.Write(data_, static_cast<size_t>(n)) ? n : 0;
}

uint8_t* CByteBuffer::Prepare(int32_t n) {
  // The bytes between the old length and n are left uninitialised for the caller to fill.
  if (n < 0 || n > std::numeric_limits<int32_t>::max() - 2 || !GrowBuffer(n)) return nullptr;
  length_ = n;
  return data_;
}

void CByteBuffer::AppendBytes(const void* bytes, int32_t count) {
  if (!bytes || count <= 0) return;
  if (static_cast<int64_t>(length_) + count > std::numeric_limits<int32_t>::max() - 2) return;
  if (!GrowBuffer(length_ + count)) return;
  std::memmove(data_ + length_, bytes, static_cast<size_t>(count));
  length_ += count;
}

void CByteBuffer::AppendByte(uint8_t byte) { AppendBytes(&byte, 1); }

void CByteBuffer::AppendFill(uint8_t byte, int32_t count) {
  if (count <= 0) return;
  if (static_cast<int64_t>(length_) + count > std::numeric_limits<int32_t>::max() - 2) return;
  if (!GrowBuffer(length_ + count)) return;
  std::memset(data_ + length_, byte, static_cast<size_t>(count));
  length_ += count;
}

void CByteBuffer::AppendBuffer(const CByteBuffer& other) {
  if (&other == this) {
    // Growing could free the block the source lies in, so a copy of the content is appended
    // instead.
    const CByteBuffer copy(other);
    AppendBytes(copy.data_, copy.length_);
  } else {
    AppendBytes(other.data_, other.length_);
  }
}

void CByteBuffer::AppendSz(const char* sz) {
  if (sz) AppendBytes(sz, static_cast<int32_t>(std::strlen(sz)));
}

void CByteBuffer::AppendWide(const char16_t* wide) {
  if (!wide) return;
  size_t n = 0;
  while (wide[n]) ++n;
  AppendWide(WString(wide, n));
}

void CByteBuffer::AppendWide(const WString& wide) {
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    // Each UTF-16 unit is stored low byte first, with no byte-order mark or terminator.
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  AppendBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void CByteBuffer::AddStringA(const WString& text) {
  const std::string bytes = WideToAnsi(text);
  if (bytes.empty()) return;
  // An empty conversion appends nothing. Otherwise the room for the whole text is reserved once
  // before the copy.
  if (static_cast<int64_t>(length_) + static_cast<int64_t>(bytes.size()) > std::numeric_limits<int32_t>::max() - 2 ||
      !Reserve(length_ + static_cast<int32_t>(bytes.size()), true, u"AddStringA: Not enough Memory"))
    return;
  AppendBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void CByteBuffer::AddAsUTF8(const WString& text) {
  const std::string bytes = ToUtf8(text);
  if (bytes.empty()) return;
  if (static_cast<int64_t>(length_) + static_cast<int64_t>(bytes.size()) > std::numeric_limits<int32_t>::max() - 2 ||
      !Reserve(length_ + static_cast<int32_t>(bytes.size()), true, u"AddAsUTF8:Not enough Memory"))
    return;
  AppendBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void CByteBuffer::AddStringAFixed(const WString& text, int32_t width) {
  if (width <= 0) return;
  // The text is cut to width characters and its bytes to width bytes, then zeros pad it. For
  // example, width 30 and "Abc" give 3 bytes and 27 zeros.
  std::string bytes = WideToAnsi(text.substr(0, static_cast<size_t>(width)));
  if (bytes.size() > static_cast<size_t>(width)) bytes.resize(static_cast<size_t>(width));
  AppendBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
  AppendFill(0, width - static_cast<int32_t>(bytes.size()));
}

const char* CByteBuffer::GetSz() {
  // A buffer without a block gets one, so even an empty buffer returns a terminated string of its
  // own; only a failed allocation returns the literal "".
  if (!data_ && !AllocNewBuffer(0)) return "";
  Terminate();
  return reinterpret_cast<const char*>(data_);
}

WString CByteBuffer::GetStringA() const {
  if (length_ <= 0) return {};
  const auto* begin = reinterpret_cast<const char*>(data_);
  // Stops at the first zero byte, so text after an embedded terminator is dropped.
  const auto* zero = static_cast<const char*>(std::memchr(begin, 0, static_cast<size_t>(length_)));
  return AnsiToWide(std::string_view(begin, zero ? static_cast<size_t>(zero - begin) : static_cast<size_t>(length_)));
}

WString CByteBuffer::MidA(int32_t position, int32_t count) const {
  // The count is clipped at the end of the content. For example, length 10, position 8 and count 5
  // read 2 bytes.
  if (length_ <= 0 || position < 0 || position >= length_ || count <= 0) return {};
  const int32_t n = std::min(count, length_ - position);
  return AnsiToWide(std::string_view(reinterpret_cast<const char*>(data_) + position, static_cast<size_t>(n)));
}

namespace {

WString DecodeUtf16(const uint8_t* p, size_t bytes, bool bigEndian) {
  WString out;
  // An odd last byte is ignored.
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const char16_t u = bigEndian ? static_cast<char16_t>((p[i] << 8) | p[i + 1])
                                 : static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (u == 0) break;
    out += u;
  }
  return out;
}

std::string_view UpToZero(const uint8_t* p, size_t bytes) {
  const auto* begin = reinterpret_cast<const char*>(p);
  const auto* zero = static_cast<const char*>(std::memchr(begin, 0, bytes));
  return std::string_view(begin, zero ? static_cast<size_t>(zero - begin) : bytes);
}

// Decodes bytes with one of the four text encodings of ID3v2.
WString Decode(const uint8_t* p, size_t bytes, int encoding) {
  switch (encoding) {
    // Encodings 0 and 3 end at the first zero byte; encoding 2 is taken as big-endian with no mark
    // check.
    case 0: return AnsiToWide(UpToZero(p, bytes));
    case 1:
      if (bytes >= 2 && p[0] == 0xFE && p[1] == 0xFF) return DecodeUtf16(p + 2, bytes - 2, true);
      if (bytes >= 2 && p[0] == 0xFF && p[1] == 0xFE) return DecodeUtf16(p + 2, bytes - 2, false);
      // Without a mark the text is read as little-endian, the order of the
      // writers that leave the mark out, as other readers take it.
      return DecodeUtf16(p, bytes, false);
    case 2: return DecodeUtf16(p, bytes, true);
    case 3: return FromUtf8(UpToZero(p, bytes));
    default: return {};
  }
}

}  // namespace

WString DecodeText(const uint8_t* bytes, size_t n, int encoding) {
  if (!bytes || n == 0) return {};
  return Decode(bytes, n, encoding);
}

namespace {

// Drops the empty values of a text of values (U+0000 between them): a run
// of U+0000 becomes one, and none stays at either end.
void DropEmptyValues(WString& text) {
  size_t kept = 0;
  for (const char16_t c : text) {
    // Works in place because kept never passes the read position. For example, "\0a\0\0b\0"
    // becomes "a\0b\0" here and "a\0b" after the trailing U+0000 is cut.
    if (c == 0 && (kept == 0 || text[kept - 1] == 0)) continue;
    text[kept++] = c;
  }
  if (kept > 0 && text[kept - 1] == 0) --kept;
  text.resize(kept);
}

}  // namespace

WString DecodeTextList(const uint8_t* bytes, size_t n, int encoding) {
  if (!bytes || n == 0) return {};
  // The whole text is decoded in one pass into one string, each terminator
  // becoming U+0000, so that a text of millions of short values costs a
  // small constant a value and no string of its own.
  WString out;
  switch (encoding) {
    // A zero byte is never part of another character in these two, so the
    // strings decode together as they would apart.
    case 0: out = AnsiToWide(std::string_view(reinterpret_cast<const char*>(bytes), n)); break;
    case 3: out = FromUtf8(std::string_view(reinterpret_cast<const char*>(bytes), n)); break;
    case 1:
    case 2: {
      out.reserve(n / 2);
      // The byte order carries over from one string to the next unless a later mark changes it.
      bool bigEndian = encoding == 2;
      size_t pos = 0;
      while (pos + 1 < n) {
        // In encoding 1 each string may begin with its own byte-order mark.
        if (encoding == 1) {
          if (bytes[pos] == 0xFE && bytes[pos + 1] == 0xFF) {
            bigEndian = true;
            pos += 2;
          } else if (bytes[pos] == 0xFF && bytes[pos + 1] == 0xFE) {
            bigEndian = false;
            pos += 2;
          }
        }
        // Stops at a zero pair, which is then skipped after the U+0000 separator is appended. A
        // text without a final terminator leaves a trailing separator that DropEmptyValues
        // removes.
        for (; pos + 1 < n && (bytes[pos] | bytes[pos + 1]) != 0; pos += 2)
          out += bigEndian ? static_cast<char16_t>((bytes[pos] << 8) | bytes[pos + 1])
                           : static_cast<char16_t>(bytes[pos] | (bytes[pos + 1] << 8));
        out += u'\0';
        pos += 2;
      }
      break;
    }
    // Unknown encodings decode to "".
    default: return {};
  }
  DropEmptyValues(out);
  return out;
}

WString CByteBuffer::ConvertToUnicode() {
  // The first byte selects the encoding and the rest is the text. For example, 03 41 42 reads as
  // UTF-8 "AB".
  if (length_ < 1 || length_ > kMaxDecode) return {};
  Terminate();
  return Decode(data_ + 1, static_cast<size_t>(length_ - 1), data_[0]);
}

WString CByteBuffer::ConvertToUnicode(int encoding) {
  if (length_ < 1 || length_ > kMaxDecode) return {};
  Terminate();
  return Decode(data_, static_cast<size_t>(length_), encoding);
}

}  // namespace sonavex
