#include "WMA.h"

#include "Bytes.h"
#include "Module.h"
#include "SafeWrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace sonavex {

namespace {

using bytes::LE16;
using bytes::LE32;
using bytes::LE64;

// Builds a GUID's ASF byte layout from its text form: the first three groups
// are stored least significant byte first, the last two as written.
constexpr int HexDigit(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : c - 'a' + 10;
}
constexpr AsfGuid MakeGuid(const char* t) {
  AsfGuid g{};
  uint8_t v[16]{};
  int n = 0;
  for (int i = 0; t[i] && n < 32; ++i) {
    if (t[i] == '-') continue;
    v[n / 2] = static_cast<uint8_t>(v[n / 2] * 16 + HexDigit(t[i]));
    ++n;
  }
  const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (int i = 0; i < 16; ++i) g.b[i] = v[order[i]];
  return g;
}

constexpr AsfGuid kHeaderObject = MakeGuid("75B22630-668E-11CF-A6D9-00AA0062CE6C");
constexpr AsfGuid kFileProperties = MakeGuid("8CABDCA1-A947-11CF-8EE4-00C00C205365");
constexpr AsfGuid kStreamProperties = MakeGuid("B7DC0791-A9B7-11CF-8EE6-00C00C205365");
constexpr AsfGuid kAudioMedia = MakeGuid("F8699E40-5B4D-11CF-A8FD-00805F5C442B");
constexpr AsfGuid kHeaderExtension = MakeGuid("5FBF03B5-A92E-11CF-8EE3-00C00C205365");
constexpr AsfGuid kContentDescription = MakeGuid("75B22633-668E-11CF-A6D9-00AA0062CE6C");
constexpr AsfGuid kExtContentDescription = MakeGuid("D2D0A440-E307-11D2-97F0-00A0C95EA850");
constexpr AsfGuid kPadding = MakeGuid("1806D474-CADF-4509-A4BA-9AABCB96AAE8");
constexpr AsfGuid kMetadata = MakeGuid("C5F8CBEA-5BAF-4877-8467-AA8C44FA4CCA");
constexpr AsfGuid kMetadataLibrary = MakeGuid("44231C94-9498-49D1-A141-1D134E457054");

// A header larger than this is not read whole (no real header comes near it).
constexpr uint64_t kMaxHeader = 64u << 20;
// Body of the padding object of a rewritten header (a 4096-byte object).
constexpr uint32_t kRewritePadding = 4072;
// Largest text a 16-bit byte length holds with its terminator.
constexpr size_t kMaxText = 32766;

// UTF-16LE up to the first zero character.
WString Utf16Le(const uint8_t* p, size_t n) {
  WString out;
  for (size_t i = 0; i + 1 < n; i += 2) {
    const char16_t c = static_cast<char16_t>(p[i] | (p[i + 1] << 8));
    if (c == 0) break;
    out += c;
  }
  return out;
}

// A text attribute's values: the whole declared length, parted at its zero
// characters (the terminator, and older saves of this library put several
// values into one attribute that way), U+0000 between the values.
WString Utf16LeValues(const uint8_t* p, size_t n) {
  WString out;
  for (size_t i = 0; i + 1 < n; i += 2) out += static_cast<char16_t>(p[i] | (p[i + 1] << 8));
  return NormalValues(out);
}

// A field's values with empty and repeated ones left out: a WMA field holds
// each value once (other programs keep copies of a value in several
// objects).
std::vector<WString> OnceValues(std::u16string_view text) {
  std::vector<WString> values;
  for (WString& v : SplitValues(text))
    if (std::find(values.begin(), values.end(), v) == values.end()) values.push_back(std::move(v));
  return values;
}
WString Once(std::u16string_view text) { return JoinValues(OnceValues(text)); }

// Adds values to a field's text (U+0000 between values).
void AddValues(WString& field, const WString& more) {
  if (!more.empty() && !field.empty()) field += u'\0';
  field += more;
}

void AppendLE16(CByteBuffer& b, uint32_t v) {
  uint8_t x[2];
  bytes::PutLE16(x, v);
  b.AppendBytes(x, 2);
}

void AppendUtf16z(CByteBuffer& b, const WString& s) {
  b.AppendWide(s);
  b.AppendFill(0, 2);
}

// The value of the decimal digits at the start of a text (after blanks and
// an optional sign); 0 when it does not start with digits.
int64_t LeadingNumber(const WString& s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) negative = s[i++] == u'-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    v = v * 10 + (s[i] - u'0');
    if (v > 0x7FFFFFFF) v = 0x7FFFFFFF;  // clamp, never overflow
  }
  return negative ? -v : v;
}

WString Decimal(int64_t v) {
  const std::string s = std::to_string(v);
  return WString(s.begin(), s.end());
}

// The text of an attribute value of a type that has one, taken at its
// declared length: a string's values, "true" or "false" for a switch (4
// bytes in the extended content description, 2 in the metadata objects),
// an unsigned number in decimal. False for a byte array or GUID; a number
// too short for its type reads as empty.
bool ValueText(unsigned type, const uint8_t* value, size_t n, WString& out) {
  out.clear();
  switch (type) {
    case 0: out = Utf16LeValues(value, n); return true;
    case 2: out = std::any_of(value, value + n, [](uint8_t b) { return b != 0; }) ? u"true" : u"false"; return true;
    case 3:
      if (n >= 4) out = Decimal(LE32(value));
      return true;
    case 4:
      if (n >= 8) {
        const std::string s = std::to_string(LE64(value));
        out.assign(s.begin(), s.end());
      }
      return true;
    case 5:
      if (n >= 2) out = Decimal(LE16(value));
      return true;
    default: return false;
  }
}

// The bytes of a value in a number or switch type when the text is one that
// reads back the same from it (a decimal without sign or leading zeros in
// the type's range; "true" or "false"); false for any other text or type,
// which is then written as a string.
bool TypedValue(unsigned type, const WString& text, CByteBuffer& out) {
  out.Empty();
  if (type == 2) {
    if (text != u"true" && text != u"false") return false;
    uint8_t b[4] = {static_cast<uint8_t>(text == u"true" ? 1 : 0), 0, 0, 0};
    out.AppendBytes(b, 4);
    return true;
  }
  const int bytesOf = type == 3 ? 4 : type == 4 ? 8 : type == 5 ? 2 : 0;
  if (bytesOf == 0 || text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == u'0')) return false;
  uint64_t v = 0;
  for (const char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - u'0');
    if (v > (UINT64_MAX - digit) / 10) return false;
    v = v * 10 + digit;
  }
  if (bytesOf < 8 && v >> (8 * bytesOf) != 0) return false;
  uint8_t b[8];
  bytes::PutLE64(b, v);
  out.AppendBytes(b, bytesOf);
  return true;
}

// The longer of two texts; on equal length the attribute's.
const WString& Longer(const WString& cd, const WString& attribute) {
  return cd.size() > attribute.size() ? cd : attribute;
}

void PutHeader(std::vector<uint8_t>& out, const AsfGuid& g, uint64_t size) {
  out.insert(out.end(), g.b, g.b + 16);
  uint8_t s[8];
  bytes::PutLE64(s, size);
  out.insert(out.end(), s, s + 8);
}

void PutBytes(std::vector<uint8_t>& out, const CByteBuffer& b) {
  if (b.GetLength() > 0) out.insert(out.end(), b.GetData(), b.GetData() + b.GetLength());
}

AsfGuid GuidAt(const uint8_t* p) {
  AsfGuid g;
  std::memcpy(g.b, p, 16);
  return g;
}

// True when a Header Extension body holds a well-formed run of child objects
// that fills its declared data size exactly (a few bytes too few for another
// object may follow them).
bool ExtensionIsWellFormed(const uint8_t* body, uint64_t size) {
  if (size < 22) return false;
  const uint64_t dataSize = LE32(body + 18);
  if (22 + dataSize != size) return false;
  uint64_t off = 22;
  while (size - off >= 24) {
    const uint64_t child = LE64(body + off + 16);
    if (child < 24 || child > size - off) return false;
    off += child;
  }
  return true;
}

}  // namespace

bool AsfGuid::operator==(const AsfGuid& o) const { return std::memcmp(b, o.b, 16) == 0; }

// ---------------------------------------------------------------------------
// Content Description

void CASFContentDescription::Clear() {
  m_strTitle.clear();
  m_strAuthor.clear();
  m_strCopyright.clear();
  m_strDescription.clear();
  m_strRating.clear();
  std::fill(std::begin(m_nLengths), std::end(m_nLengths), 0);
  for (auto& r : m_Read) r.clear();
  m_Keep.fill(false);
}

void CASFContentDescription::Read(const uint8_t* body, size_t size) {
  Clear();
  if (size < 10) return;
  for (int i = 0; i < 5; ++i) m_nLengths[i] = LE16(body + 2 * i);
  WString* fields[5] = {&m_strTitle, &m_strAuthor, &m_strCopyright, &m_strDescription, &m_strRating};
  size_t off = 10;
  for (int i = 0; i < 5; ++i) {
    const size_t n = m_nLengths[i];
    if (n > size - off) return;  // runs past the object: stop here
    *fields[i] = Utf16Le(body + off, n);
    m_Read[static_cast<size_t>(i)].assign(reinterpret_cast<const char*>(body + off), n);
    off += n;
  }
}

bool CASFContentDescription::Serialize(CByteBuffer& out, int32_t& error) {
  const WString* fields[5] = {&m_strTitle, &m_strAuthor, &m_strCopyright, &m_strDescription, &m_strRating};
  for (int i = 0; i < 5; ++i) {
    if (!m_Keep[static_cast<size_t>(i)] && fields[i]->size() > kMaxText) {
      error = EFBIG;
      return false;
    }
  }
  for (int i = 0; i < 5; ++i) {
    const size_t k = static_cast<size_t>(i);
    m_nLengths[i] = m_Keep[k] ? static_cast<uint16_t>(m_Read[k].size())
                              : fields[i]->empty() ? 0 : static_cast<uint16_t>(2 * fields[i]->size() + 2);
    AppendLE16(out, m_nLengths[i]);
  }
  for (int i = 0; i < 5; ++i) {
    const size_t k = static_cast<size_t>(i);
    if (m_Keep[k])
      out.AppendBytes(m_Read[k].data(), static_cast<int32_t>(m_Read[k].size()));
    else if (!fields[i]->empty())
      AppendUtf16z(out, *fields[i]);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Extended Content Description

const char16_t* const CASFExtContentDescription::kNames[kKnownCount] = {
    u"WM/Title",        u"WM/Author",          u"WM/AlbumTitle",   u"WM/Track",
    u"WM/Year",         u"WM/Genre",           u"WM/Description",  u"WM/TrackNumber",
    u"WM/AlbumArtist",  u"WM/Category",        u"WM/Composer",     u"WM/Conductor",
    u"WM/EncodingTime", u"WM/Language",        u"WM/Lyrics",       u"WM/Provider",
    u"WM/Publisher",    u"WM/ContentDistributor", u"WM/ParentalRating", u"WM/Producer",
    u"WM/ToolName",     u"WM/ToolVersion",     u"WM/Writer",       u"WM/AuthorURL",
    u"WM/BeatsPerMinute", u"WM/ContentGroupDescription", u"WM/EncodedBy", u"WM/EncodingSettings",
    u"WM/InitialKey",   u"WM/Mood",            u"WM/PartOfSet",    u"WM/Period",
    u"WM/PromotionURL", u"WM/UserWebURL",      u"WM/ISRC",
};

const char16_t* const CASFExtContentDescription::kNamedNames[kNamedCount] = {u"Title", u"Author", u"Copyright",
                                                                              u"Description", u"Rating"};

const char16_t* const CASFExtContentDescription::kAliasNames[kAliasCount] = {
    u"Title", u"Author", u"Copyright", u"Description", u"Rating", u"Date"};

namespace {
// The output field of each record name and alias (in the order of their
// tables) and of each known name.
constexpr int kAliasField[CASFExtContentDescription::kAliasCount] = {0, 1, 2, 3, 4, 7};
int FieldOfKnown(int known) {
  // Title, author, album, track (from 0), year, genre, description, track
  // number; the others follow the output fields from 9.
  static const int kKnownField[8] = {0, 1, 5, 6, 7, 8, 3, 6};
  return known < 8 ? kKnownField[known] : known + 1;
}
// The known names that repeat a description string: written only where a
// file has them.
bool Repeats(int known) { return known == 0 || known == 1 || known == 6; }
}  // namespace

void CASFExtContentDescription::Clear() {
  for (auto& v : m_Values) v.clear();
  for (auto& v : m_Named) v.clear();
  m_NamedSeen.fill(false);
  for (auto& v : m_Aliases) v.clear();
  m_Seen.fill(false);
  m_Rewrite.fill(false);
  m_Type.fill(0);
  m_TypeFrom.fill(0);
  m_Raw.clear();
  m_Metadata.clear();
  m_Library.clear();
}

int CASFExtContentDescription::FindAlias(const WString& name) {
  const WString upper = UpperAscii(name);
  for (int i = 0; i < kAliasCount; ++i)
    if (UpperAscii(kAliasNames[i]) == upper) return i;
  return -1;
}

int CASFExtContentDescription::FindNamed(const WString& name) {
  for (int i = 0; i < kNamedCount; ++i)
    if (name == kNamedNames[i]) return i;
  return -1;
}

int CASFExtContentDescription::FindName(const WString& name) {
  const WString upper = UpperAscii(name);
  for (int i = 0; i < kKnownCount; ++i)
    if (UpperAscii(kNames[i]) == upper) return i;
  return -1;
}

void CASFExtContentDescription::Read(const uint8_t* body, size_t size) {
  if (size < 2) return;
  const unsigned count = LE16(body);
  size_t off = 2;
  for (unsigned d = 0; d < count; ++d) {
    const size_t start = off;
    if (size - off < 2) return;
    const size_t nameLength = LE16(body + off);
    off += 2;
    if (size - off < nameLength + 4) return;  // the descriptor runs past the object
    const WString name = Utf16Le(body + off, nameLength);
    off += nameLength;
    const unsigned type = LE16(body + off);
    const size_t valueLength = LE16(body + off + 2);
    off += 4;
    if (size - off < valueLength) return;
    const uint8_t* value = body + off;
    off += valueLength;

    RawDescriptor raw;
    raw.bytes.AppendBytes(body + start, static_cast<int32_t>(off - start));
    const int index = FindName(name);
    if (index >= 0) m_Seen[static_cast<size_t>(index)] = true;
    const int named = index < 0 && type == 0 ? FindNamed(name) : -1;
    const int alias = index < 0 && named < 0 && type == 0 ? FindAlias(name) : -1;
    if (named >= 0) {
      // A further value of a description string.
      AddValues(m_Named[static_cast<size_t>(named)], Utf16LeValues(value, valueLength));
      m_NamedSeen[static_cast<size_t>(named)] = true;
      raw.field = named;
      raw.named = true;
      m_Raw.push_back(std::move(raw));
      continue;
    }
    if (alias >= 0) {
      // A later copy of the same field wins.
      m_Aliases[static_cast<size_t>(alias)] = Utf16Le(value, valueLength);
      raw.field = kAliasField[alias];
      raw.named = true;
      m_Raw.push_back(std::move(raw));
      continue;
    }
    WString v;
    const bool text = index >= 0 && ValueText(type, value, valueLength, v);
    if (text) {
      // Each descriptor of a name is one more value of its field, in file
      // order (U+0000 between values). It stays as it is, in its type, while
      // its field does; several values in one text are written anew. The
      // first descriptor's type is the one new values of the name take.
      const size_t k = static_cast<size_t>(index);
      AddValues(m_Values[k], v);
      raw.field = FieldOfKnown(index);
      if (type == 0 && v.find(u'\0') != WString::npos) m_Rewrite[k] = true;
      if (m_TypeFrom[k] < 3) {
        m_Type[k] = static_cast<uint16_t>(type);
        m_TypeFrom[k] = 3;
      }
    } else {
      raw.known = index;
    }
    m_Raw.push_back(std::move(raw));
  }
}

void CASFExtContentDescription::ReadRecords(const uint8_t* body, size_t size, bool library) {
  // Only a body whose counted records are all there is read: a save carries
  // any other as it is, and its records could not follow a change of their
  // fields. Bytes after the counted records belong to no record (other
  // readers pass over them too; a save leaves them out).
  if (size < 2) return;
  const unsigned count = LE16(body);
  std::vector<Record> records;
  std::array<bool, kNamedCount> named{};
  std::array<bool, kKnownCount> seen{};
  std::array<std::pair<bool, uint16_t>, kKnownCount> types{};
  size_t off = 2;
  for (unsigned r = 0; r < count; ++r) {
    // Language list index or reserved (2), stream (2), name length (2),
    // data type (2), data length (4), name, data.
    if (size - off < 12) return;
    const size_t nameLength = LE16(body + off + 4);
    const unsigned type = LE16(body + off + 6);
    const size_t dataLength = LE32(body + off + 8);
    if (size - off - 12 < nameLength || size - off - 12 - nameLength < dataLength) return;
    const WString name = Utf16Le(body + off + 12, nameLength);
    Record record;
    record.known = FindName(name);
    record.named = record.known < 0 && type == 0 ? FindNamed(name) : -1;
    if (record.named >= 0) named[static_cast<size_t>(record.named)] = true;
    if (record.known >= 0) seen[static_cast<size_t>(record.known)] = true;
    if ((record.known >= 0 || record.named >= 0) &&
        ValueText(type, body + off + 12 + nameLength, dataLength, record.values)) {
      if (record.known >= 0 && !types[static_cast<size_t>(record.known)].first)
        types[static_cast<size_t>(record.known)] = {true, static_cast<uint16_t>(type)};
      records.push_back(std::move(record));
    }
    off += 12 + nameLength + dataLength;
  }
  for (size_t i = 0; i < named.size(); ++i) m_NamedSeen[i] = m_NamedSeen[i] || named[i];
  for (size_t i = 0; i < seen.size(); ++i) m_Seen[i] = m_Seen[i] || seen[i];
  // The extended description's type comes first, then a Metadata object's,
  // then a Metadata Library object's, as the values do.
  const uint8_t from = library ? 1 : 2;
  for (size_t i = 0; i < types.size(); ++i) {
    if (types[i].first && m_TypeFrom[i] < from) {
      m_Type[i] = types[i].second;
      m_TypeFrom[i] = from;
    }
  }
  auto& list = library ? m_Library : m_Metadata;
  list.insert(list.end(), records.begin(), records.end());
}

void CASFExtContentDescription::TakeElsewhere() {
  // In the order other readers take them: the Metadata objects' records,
  // then the Metadata Library's (repeated values go when the fields are
  // filled).
  for (const auto* list : {&m_Metadata, &m_Library})
    for (const Record& r : *list)
      AddValues(r.known >= 0 ? m_Values[static_cast<size_t>(r.known)] : m_Named[static_cast<size_t>(r.named)], r.values);
  m_Metadata.clear();
  m_Library.clear();
}

bool CASFExtContentDescription::Serialize(CByteBuffer& out, int32_t& error,
                                          const std::array<bool, kWmaFieldCount>& unchanged,
                                          const std::array<bool, kWmaFieldCount>& keptFields) {
  // A known name kept in a form without text gives way to a new text value;
  // the records of a changed field's other names go with its old values.
  auto kept = [&](const RawDescriptor& r) {
    if (r.field >= 0) return (r.named ? unchanged : keptFields)[static_cast<size_t>(r.field)];
    return r.known < 0 || m_Values[static_cast<size_t>(r.known)].empty();
  };
  size_t count = 0;
  for (const auto& r : m_Raw)
    if (kept(r)) ++count;
  // A field of several values is written as one descriptor per value, as
  // every reader of the format expects them.
  std::array<std::vector<WString>, kKnownCount> values;
  for (int i = 0; i < kKnownCount; ++i) {
    values[static_cast<size_t>(i)] = OnceValues(m_Values[static_cast<size_t>(i)]);
    for (const WString& v : values[static_cast<size_t>(i)]) {
      if (v.size() > kMaxText) {
        error = EFBIG;
        return false;
      }
      ++count;
    }
  }
  if (count > 0xFFFF) {
    error = kErrTooManyFrames;
    return false;
  }
  AppendLE16(out, static_cast<uint32_t>(count));
  for (const auto& r : m_Raw)
    if (kept(r)) out.AppendBuffer(r.bytes);
  // A value goes in its name's type when that type holds it as it reads.
  CByteBuffer typed;
  for (int i = 0; i < kKnownCount; ++i) {
    const WString name = kNames[i];
    const unsigned type = m_Type[static_cast<size_t>(i)];
    for (const WString& v : values[static_cast<size_t>(i)]) {
      AppendLE16(out, static_cast<uint32_t>(2 * name.size() + 2));
      AppendUtf16z(out, name);
      if (TypedValue(type, v, typed)) {
        AppendLE16(out, type);
        AppendLE16(out, static_cast<uint32_t>(typed.GetLength()));
        out.AppendBuffer(typed);
        continue;
      }
      AppendLE16(out, 0);
      AppendLE16(out, static_cast<uint32_t>(2 * v.size() + 2));
      AppendUtf16z(out, v);
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// CWMA

struct CWMA::Walk {
  bool keepRaw = false;
};

void CWMA::ClearProperties() {
  m_bValid = false;
  m_bWalkComplete = false;
  m_nChannels = 0;
  m_nChannelByte = 0;
  m_nSampleRate = 0;
  m_nAudioSampleRate = 0;
  m_nAverageBytes = 0;
  m_nMaxBitrate = 0;
  m_nBitrate = 0;
  m_fDuration = 0.0f;
  m_nHeaderSize = 0;
  m_nHeaderStart = 0;
  m_nHeaderEnd = 0;
  m_Objects.clear();
}

void CWMA::Clear() {
  ClearProperties();
  m_ContentDescription.Clear();
  m_ExtContentDescription.Clear();
  for (auto& f : m_Fields) f.clear();
  for (auto& f : m_FieldsRead) f.clear();
}

namespace {

// The output field an attribute name stands for (a known name or one of the
// names that repeat a description field), or -1.
int FieldOfName(const WString& name) {
  using E = CASFExtContentDescription;
  const int known = E::FindName(name);
  if (known >= 0) return FieldOfKnown(known);
  const int alias = E::FindAlias(name);
  return alias >= 0 ? kAliasField[alias] : -1;
}

// Rebuilds the body of a Metadata or Metadata Library object without the
// records for which drop(name) holds, and without any bytes after its
// counted records (which no reader takes for a record, and which records
// added behind them would follow). A body whose counted records are not all
// there is left as it is, and the answer is false.
bool DropRecords(CByteBuffer& body, const std::function<bool(const WString&, unsigned)>& drop) {
  const uint8_t* p = body.GetData();
  const size_t size = static_cast<size_t>(body.GetLength());
  if (size < 2) return false;
  const unsigned count = LE16(p);
  CByteBuffer kept;
  unsigned left = 0;
  size_t off = 2;
  kept.AppendFill(0, 2);
  for (unsigned r = 0; r < count; ++r) {
    // Language list index or reserved (2), stream (2), name length (2),
    // data type (2), data length (4), name, data.
    if (size - off < 12) return false;
    const size_t nameLength = LE16(p + off + 4);
    const size_t dataLength = LE32(p + off + 8);
    if (size - off - 12 < nameLength || size - off - 12 - nameLength < dataLength) return false;
    const size_t whole = 12 + nameLength + dataLength;
    if (!drop(Utf16Le(p + off + 12, nameLength), LE16(p + off + 6))) {
      kept.AppendBytes(p + off, static_cast<int32_t>(whole));
      ++left;
    }
    off += whole;
  }
  if (left == count && off == size) return true;
  bytes::PutLE16(kept.GetData(), left);
  body = kept;
  return true;
}

// Appends a Metadata Library record of a text: language list index and
// stream 0 (the whole file, any language), the name, the text.
void AppendTextRecord(CByteBuffer& out, const WString& name, const WString& text) {
  uint8_t head[12];
  bytes::PutLE16(head, 0);
  bytes::PutLE16(head + 2, 0);
  bytes::PutLE16(head + 4, static_cast<uint32_t>(2 * name.size() + 2));
  bytes::PutLE16(head + 6, 0);
  bytes::PutLE32(head + 8, static_cast<uint32_t>(2 * text.size() + 2));
  out.AppendBytes(head, sizeof head);
  AppendUtf16z(out, name);
  AppendUtf16z(out, text);
}

// The reserved GUID and field that begin a Header Extension's body.
constexpr AsfGuid kExtensionReserved = MakeGuid("ABD3D211-A9BA-11CF-8EE6-00C00C205365");

}  // namespace

std::array<bool, CWMA::kFieldCount> CWMA::Unchanged() const {
  std::array<bool, kFieldCount> same{};
  for (size_t i = 0; i < same.size(); ++i) same[i] = Once(m_Fields[i]) == Once(m_FieldsRead[i]);
  return same;
}

std::array<bool, CWMA::kFieldCount> CWMA::KeptAsRead() const {
  std::array<bool, kFieldCount> kept = Unchanged();
  for (int i = 0; i < CASFExtContentDescription::kKnownCount; ++i)
    if (m_ExtContentDescription.m_Rewrite[static_cast<size_t>(i)]) kept[static_cast<size_t>(FieldOfKnown(i))] = false;
  return kept;
}

void CWMA::DropStaleCopies() {
  const auto unchanged = Unchanged();
  const auto kept = KeptAsRead();
  auto drop = [&](const WString& name, unsigned type) {
    const int field = FieldOfName(name);
    if (field < 0) return false;
    // A record of a known name in a type with a text form was read as a
    // value of its field: it stays while the field's records do, else the
    // extended description holds the field's values anew (in the record's
    // type). Other records of a field go when it changes.
    if (type <= 5 && type != 1 && CASFExtContentDescription::FindName(name) >= 0)
      return !kept[static_cast<size_t>(field)];
    return !unchanged[static_cast<size_t>(field)];
  };
  // The objects belong in a Header Extension; the reader takes them where
  // they stand, and so does this.
  for (RawObject& o : m_Objects) {
    if (o.guid == kMetadata || o.guid == kMetadataLibrary) DropRecords(o.body, drop);
    for (RawObject& child : o.children)
      if (child.guid == kMetadata || child.guid == kMetadataLibrary) DropRecords(child.body, drop);
  }
}

bool CWMA::AddNamedRecords() {
  using E = CASFExtContentDescription;
  const auto unchanged = Unchanged();
  // The content description holds the first value of a string; the others
  // become records of its name, as other taggers keep them.
  CByteBuffer records;
  uint32_t added = 0;
  for (int i = 0; i < E::kNamedCount; ++i) {
    if (unchanged[static_cast<size_t>(i)]) continue;
    const std::vector<WString> values = OnceValues(m_Fields[static_cast<size_t>(i)]);
    for (size_t j = 1; j < values.size(); ++j, ++added) AppendTextRecord(records, E::kNamedNames[i], values[j]);
  }
  if (added == 0) return true;
  RawObject* extension = nullptr;
  RawObject* library = nullptr;
  bool unwalkedExtension = false;
  for (RawObject& o : m_Objects) {
    unwalkedExtension |= o.guid == kHeaderExtension && !o.container;
    if (!o.container) continue;
    if (!extension) extension = &o;
    for (RawObject& child : o.children) {
      // A body that does not parse whole is carried as it is, not added to.
      if (child.guid == kMetadataLibrary && DropRecords(child.body, [](const WString&, unsigned) { return false; })) {
        library = &child;
        break;
      }
    }
    if (library) break;
  }
  if (!library) {
    if (!extension) {
      // An extension whose objects cannot be walked is carried as it is;
      // a second one beside it would leave the header ambiguous.
      if (unwalkedExtension) {
        State().lastError = EINVAL;
        return false;
      }
      RawObject made;
      made.guid = kHeaderExtension;
      made.container = true;
      made.body.AppendBytes(kExtensionReserved.b, 16);
      AppendLE16(made.body, 6);
      m_Objects.push_back(std::move(made));
      extension = &m_Objects.back();
    }
    RawObject made;
    made.guid = kMetadataLibrary;
    made.body.AppendFill(0, 2);
    extension->children.push_back(std::move(made));
    library = &extension->children.back();
  }
  const uint32_t count = LE16(library->body.GetData()) + added;
  if (count > 0xFFFF) {
    State().lastError = kErrTooManyFrames;
    return false;
  }
  bytes::PutLE16(library->body.GetData(), count);
  library->body.AppendBuffer(records);
  return true;
}

WString CWMA::GetChannelMode() {
  switch (m_nChannelByte) {
    case 1: return u"Mono";
    case 2: return u"Stereo";
    default: return u"Unknown";
  }
}

WString CWMA::GetField(int index) const {
  if (index < 0 || index >= kFieldCount) return {};
  return m_Fields[static_cast<size_t>(index)];
}

void CWMA::SetField(int index, const WString& value) {
  if (index >= 0 && index < kFieldCount) m_Fields[static_cast<size_t>(index)] = value;
}

GenericStrings CWMA::GetGenericStrings() {
  GenericStrings g;
  g.title = m_Fields[0];
  g.artist = m_Fields[1];
  g.album = m_Fields[5];
  g.comment = m_Fields[3];
  g.genre = m_Fields[8];
  g.track = m_Fields[6];
  g.year = m_Fields[7];
  return g;
}

void CWMA::SetGenericStrings(const GenericStrings& g) {
  m_Fields[0] = g.title;
  m_Fields[1] = g.artist;
  m_Fields[5] = g.album;
  m_Fields[3] = g.comment;
  m_Fields[8] = g.genre;
  m_Fields[6] = g.track;
  m_Fields[7] = g.year;
}

void CWMA::ParseStreamProperties(const uint8_t* body, size_t size) {
  if (size < 54) return;
  const size_t typeLength = LE32(body + 40);
  if (!(GuidAt(body) == kAudioMedia) || typeLength < 12 || typeLength > size - 54) return;
  const uint8_t* wave = body + 54;
  m_nChannels = LE16(wave + 2);
  m_nAudioSampleRate = static_cast<int32_t>(LE32(wave + 4));
  m_nAverageBytes = static_cast<int32_t>(LE32(wave + 8));
}

void CWMA::ParseObject(Walk& walk, const uint8_t* p, uint64_t size, int depth, RawObject* raw) {
  const AsfGuid guid = GuidAt(p);
  const uint8_t* body = p + 24;
  const size_t bodySize = static_cast<size_t>(size - 24);
  if (raw) {
    raw->guid = guid;
    raw->size = size;
  }
  bool keepBody = true;
  if (guid == kFileProperties) {
    if (bodySize >= 80) {
      const double play = static_cast<double>(LE64(body + 40));
      const double preroll = static_cast<double>(LE64(body + 56));
      const double seconds = play * 0.0000001 - preroll * 0.001;
      m_fDuration = seconds > 0 ? static_cast<float>(seconds) : 0.0f;
      m_nMaxBitrate = static_cast<int32_t>(LE32(body + 76));
      m_nBitrate = m_nMaxBitrate / 1000;
    }
  } else if (guid == kStreamProperties) {
    ParseStreamProperties(body, bodySize);
  } else if (guid == kHeaderExtension && depth == 0 && ExtensionIsWellFormed(body, bodySize)) {
    // The children are walked (and kept one by one); the extension keeps its
    // preamble, and any bytes too few for another object stay as its tail.
    if (raw) {
      raw->container = true;
      raw->body.AppendBytes(body, 18);
    }
    size_t off = 22;
    while (bodySize - off >= 24) {
      const uint64_t child = LE64(body + off + 16);
      RawObject* kept = nullptr;
      if (raw) kept = &raw->children.emplace_back();
      ParseObject(walk, body + off, child, depth + 1, kept);
      off += static_cast<size_t>(child);
    }
    if (raw && off < bodySize) raw->tail.AppendBytes(body + off, static_cast<int32_t>(bodySize - off));
    keepBody = false;
  } else if (guid == kContentDescription) {
    if (!walk.keepRaw) m_ContentDescription.Read(body, bodySize);
  } else if (guid == kExtContentDescription) {
    if (!walk.keepRaw) m_ExtContentDescription.Read(body, bodySize);
  } else if (guid == kMetadata || guid == kMetadataLibrary) {
    if (!walk.keepRaw) m_ExtContentDescription.ReadRecords(body, bodySize, guid == kMetadataLibrary);
  }
  if (raw && keepBody) raw->body.AppendBytes(body, static_cast<int32_t>(bodySize));
}

bool CWMA::ReadHeader(TagFile& file, bool keepRaw) {
  m_Objects.clear();
  m_bWalkComplete = false;
  m_nHeaderSize = 0;
  m_nHeaderStart = 0;
  m_nHeaderEnd = 0;
  const int64_t length = file.Length();
  if (length < 0) return false;
  const int64_t start = std::clamp<int64_t>(State().id3v2Size, 0, length);
  uint8_t head[30];
  if (!file.Seek(start) || !file.ReadExact(head, sizeof head)) return false;
  if (!(GuidAt(head) == kHeaderObject)) return false;
  m_bValid = true;
  m_nHeaderStart = start;
  m_HeaderReserved[0] = head[28];
  m_HeaderReserved[1] = head[29];

  const uint64_t declared = LE64(head + 16);
  const uint32_t count = LE32(head + 24);
  const uint64_t available = static_cast<uint64_t>(length - start);
  m_nHeaderSize = declared;
  bool complete = declared >= 30 && declared <= available && declared <= kMaxHeader;
  const uint64_t span = std::min({std::max<uint64_t>(declared, 30), available, kMaxHeader}) - 30;
  std::vector<uint8_t> children(static_cast<size_t>(span));
  const size_t got = children.empty() ? 0 : file.Read(children.data(), children.size());
  if (got != children.size()) {
    children.resize(got);
    complete = false;
  }

  Walk walk;
  walk.keepRaw = keepRaw;
  size_t off = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (children.size() - off < 24) {
      complete = false;
      break;
    }
    const uint64_t size = LE64(children.data() + off + 16);
    if (size < 24 || size > children.size() - off) {
      complete = false;  // an object running past the header ends the walk
      break;
    }
    RawObject* raw = keepRaw ? &m_Objects.emplace_back() : nullptr;
    ParseObject(walk, children.data() + off, size, 0, raw);
    off += static_cast<size_t>(size);
  }
  // The count and the size must agree for the header to be rebuilt safely.
  if (off != children.size()) complete = false;
  m_nHeaderEnd = start + 30 + static_cast<int64_t>(off);
  m_bWalkComplete = complete;
  return true;
}

void CWMA::FillFields() {
  using E = CASFExtContentDescription;
  const auto& cd = m_ContentDescription;
  const auto& e = m_ExtContentDescription;
  const auto& v = e.m_Values;
  const auto& a = e.m_Aliases;
  // A description string's values: its own and those of the records of its
  // name; a copy under a name of another case only where the file holds
  // neither (an empty string that is there says the field is empty).
  auto named = [&](int i, const WString& own) {
    const size_t k = static_cast<size_t>(i);
    WString values = own;
    AddValues(values, e.m_Named[k]);
    if (cd.m_Read[k].empty() && !e.m_NamedSeen[k]) return Once(a[k]);
    return Once(values);
  };
  m_Fields[0] = Longer(named(E::kNamedTitle, cd.m_strTitle), Once(v[0]));
  m_Fields[1] = Longer(named(E::kNamedAuthor, cd.m_strAuthor), Once(v[1]));
  m_Fields[2] = named(E::kNamedCopyright, cd.m_strCopyright);
  m_Fields[3] = Longer(named(E::kNamedDescription, cd.m_strDescription), Once(v[6]));
  m_Fields[4] = named(E::kNamedRating, cd.m_strRating);
  m_Fields[5] = Once(v[2]);
  // "WM/Track" counts from 0, "WM/TrackNumber" from 1.
  const WString track = Once(v[3]), trackNumber = Once(v[7]);
  m_Fields[6] = track.size() > trackNumber.size() ? Decimal(LeadingNumber(track) + 1) : trackNumber;
  m_Fields[7] = Longer(a[E::kAliasDate], Once(v[4]));
  m_Fields[8] = Once(v[5]);
  for (int i = 9; i < kFieldCount; ++i) m_Fields[static_cast<size_t>(i)] = Once(v[static_cast<size_t>(i - 1)]);
}

void CWMA::ApplyFields() {
  const auto unchanged = Unchanged();
  const auto kept = KeptAsRead();
  auto& cd = m_ContentDescription;
  auto& e = m_ExtContentDescription;
  auto& v = e.m_Values;
  // The content description holds one string per field: a changed field
  // gives it its first value (AddNamedRecords keeps the others); an
  // unchanged one keeps the string as it was read.
  auto first = [](const WString& values) {
    const std::vector<WString> all = OnceValues(values);
    return all.empty() ? WString() : all[0];
  };
  void (CASFContentDescription::*setters[5])(const WString&) = {
      &CASFContentDescription::SetTitle, &CASFContentDescription::SetAuthor, &CASFContentDescription::SetCopyright,
      &CASFContentDescription::SetDescription, &CASFContentDescription::SetRating};
  for (size_t i = 0; i < 5; ++i) {
    cd.m_Keep[i] = unchanged[i];
    if (!unchanged[i]) (cd.*setters[i])(first(m_Fields[i]));
  }
  // The attributes of a field kept as read are not written anew; the others
  // get the field's values. "WM/Title", "WM/Author" and "WM/Description" are
  // written only in a file that has them.
  for (int i = 0; i < CASFExtContentDescription::kKnownCount; ++i) {
    const size_t known = static_cast<size_t>(i), field = static_cast<size_t>(FieldOfKnown(i));
    v[known] = kept[field] || (Repeats(i) && !e.m_Seen[known]) ? WString() : Once(m_Fields[field]);
  }
  // "WM/Track" counts from 0: the number of the track number less one.
  // Both are written anew when the track number changes, and both are kept
  // as they were read while it does not.
  const int64_t track = LeadingNumber(v[7]) - 1;
  v[3] = track < 0 ? WString() : Decimal(track);
}

bool CWMA::Read(TagFile& file) {
  Clear();
  if (!ReadHeader(file, false)) {
    Clear();
    return false;
  }
  m_Objects.clear();
  m_nChannelByte = static_cast<uint8_t>(m_nChannels & 0xFF);
  m_nSampleRate = m_nAudioSampleRate;
  if (m_nMaxBitrate > 0 && m_fDuration == 0.0f)
    m_fDuration = static_cast<float>(static_cast<double>(State().fileSize) * 8.0 / m_nMaxBitrate);
  // A header whose figures no real file has: the tags are read, the figures
  // are not reported and the format is not valid.
  if (!PlausibleFigures(m_nSampleRate, m_nChannels, 0, m_fDuration)) {
    m_bValid = false;
    m_nChannels = 0;
    m_nChannelByte = 0;
    m_nSampleRate = m_nAudioSampleRate = m_nAverageBytes = m_nMaxBitrate = m_nBitrate = 0;
    m_fDuration = 0.0f;
  }
  m_ExtContentDescription.TakeElsewhere();
  FillFields();
  m_FieldsRead = m_Fields;
  return true;
}

bool CWMA::BuildHeader(const CByteBuffer& cd, const CByteBuffer& ecd, uint32_t padding,
                       std::vector<uint8_t>& out) const {
  struct Seen {
    bool cd = false, ecd = false, padding = false;
  } seen;
  // Emits a list of objects; the first description and padding objects take
  // the new bodies, further ones are dropped (their room counts as padding).
  auto emit = [&](auto& self, const std::vector<RawObject>& list, std::vector<uint8_t>& dst) -> uint32_t {
    uint32_t count = 0;
    for (const RawObject& o : list) {
      if (o.guid == kContentDescription) {
        if (seen.cd) continue;
        seen.cd = true;
        PutHeader(dst, o.guid, 24u + static_cast<uint64_t>(cd.GetLength()));
        PutBytes(dst, cd);
      } else if (o.guid == kExtContentDescription) {
        if (seen.ecd) continue;
        seen.ecd = true;
        PutHeader(dst, o.guid, 24u + static_cast<uint64_t>(ecd.GetLength()));
        PutBytes(dst, ecd);
      } else if (o.guid == kPadding) {
        if (seen.padding) continue;
        seen.padding = true;
        PutHeader(dst, o.guid, 24u + padding);
        dst.insert(dst.end(), padding, 0);
      } else if (o.container) {
        std::vector<uint8_t> inner;
        self(self, o.children, inner);
        PutBytes(inner, o.tail);
        PutHeader(dst, o.guid, 24u + 18u + 4u + inner.size());
        PutBytes(dst, o.body);
        uint8_t d[4];
        bytes::PutLE32(d, static_cast<uint32_t>(inner.size()));
        dst.insert(dst.end(), d, d + 4);
        dst.insert(dst.end(), inner.begin(), inner.end());
      } else {
        PutHeader(dst, o.guid, 24u + static_cast<uint64_t>(o.body.GetLength()));
        PutBytes(dst, o.body);
      }
      ++count;
    }
    return count;
  };

  std::vector<uint8_t> children;
  uint32_t count = emit(emit, m_Objects, children);
  if (!seen.padding) {
    PutHeader(children, kPadding, 24u + padding);
    children.insert(children.end(), padding, 0);
    ++count;
  }
  if (!seen.cd) {
    PutHeader(children, kContentDescription, 24u + static_cast<uint64_t>(cd.GetLength()));
    PutBytes(children, cd);
    ++count;
  }
  if (!seen.ecd) {
    PutHeader(children, kExtContentDescription, 24u + static_cast<uint64_t>(ecd.GetLength()));
    PutBytes(children, ecd);
    ++count;
  }
  out.clear();
  PutHeader(out, kHeaderObject, 30u + children.size());
  uint8_t c[4];
  bytes::PutLE32(c, count);
  out.insert(out.end(), c, c + 4);
  out.push_back(m_HeaderReserved[0]);
  out.push_back(m_HeaderReserved[1]);
  out.insert(out.end(), children.begin(), children.end());
  return true;
}

bool CWMA::SaveChangesToFile(const WString& path) {
  TagFile file;
  if (!file.Open(path, TagFile::Mode::Read)) {
    OpenFailed(State(), file, path);
    return false;
  }
  if (!ReadHeader(file, true)) {
    State().lastError = kErrTagNotAllowed;
    return false;
  }
  if (!m_bWalkComplete) {
    // Objects that cannot be walked whole cannot be carried over safely.
    State().lastError = EINVAL;
    return false;
  }
  ApplyFields();
  DropStaleCopies();
  if (!AddNamedRecords()) return false;
  CByteBuffer cd, ecd;
  if (!m_ContentDescription.Serialize(cd, State().lastError) ||
      !m_ExtContentDescription.Serialize(ecd, State().lastError, Unchanged(), KeptAsRead()))
    return false;

  const int64_t length = file.Length();
  const int64_t start = m_nHeaderStart;
  std::vector<uint8_t> header;
  BuildHeader(cd, ecd, 0, header);
  if (header.size() <= m_nHeaderSize) {
    // The new header fits the old one exactly once padding fills the rest:
    // the data does not move. The bytes that differ are written in place
    // when they lie in one page; otherwise the file is rewritten around the
    // header of the same size.
    BuildHeader(cd, ecd, static_cast<uint32_t>(m_nHeaderSize - header.size()), header);
    if (header.size() != m_nHeaderSize) {
      State().lastError = EINVAL;
      return false;
    }
    std::vector<uint8_t> old(header.size());
    if (!file.Seek(start) || !file.ReadExact(old.data(), old.size())) {
      State().lastError = file.Error() ? file.Error() : EIO;
      return false;
    }
    const ByteRange change = ChangedRange(old.data(), header.data(), header.size());
    if (change.length == 0) return true;
    if (FitsOnePage(start + change.offset, change.length)) {
      return WriteInPlace(State(), path, file, start + change.offset, header.data() + change.offset, change.length);
    }
  } else {
    BuildHeader(cd, ecd, kRewritePadding, header);
  }

  SafeRewrite rewrite(State());
  if (!rewrite.Begin(path, file)) return false;
  if (!rewrite.CopyFrom(file, 0, start)) return false;  // a tag in front stays
  if (!rewrite.Write(header.data(), header.size())) return false;
  if (!rewrite.CopyFrom(file, m_nHeaderEnd, length - m_nHeaderEnd)) return false;
  return rewrite.Commit();
}

}  // namespace sonavex
