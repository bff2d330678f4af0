// CWMA: Windows Media Audio files in the Advanced Systems Format (ASF). The
// reader walks the objects of the ASF header for the technical properties and
// the two description objects; the save rebuilds the header with new
// descriptions and a resized padding object, in place when the new header has
// exactly the old header's size, otherwise by a safe rewrite of the file.
// Offsets count from the ASF header, which begins at the ID3v2 size of the state (a WMA file
// may carry an ID3v2 tag in front; it is kept by every save).
#pragma once

#include "AudioFormat.h"
#include "ByteBuffer.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sonavex {

// A GUID in its ASF byte layout.
struct AsfGuid {
  uint8_t b[16];
  bool operator==(const AsfGuid& o) const;
};

// The Content Description object: five fixed UTF-16 strings.
class CASFContentDescription {
 public:
  void Clear();
  // Parses an object body (without the 24-byte object header). Lengths that
  // run past the body end the parse; what was read stays.
  void Read(const uint8_t* body, size_t size);
  // Appends the body; false (error = EFBIG) when a text is too long for
  // its 16-bit length field. A string whose slot is marked kept is written
  // with the bytes and the length it was read with (an empty string stored
  // with its terminator stays so).
  bool Serialize(CByteBuffer& out, int32_t& error);

  void SetTitle(const WString& s) { m_strTitle = s; }
  void SetAuthor(const WString& s) { m_strAuthor = s; }
  void SetCopyright(const WString& s) { m_strCopyright = s; }
  void SetDescription(const WString& s) { m_strDescription = s; }
  void SetRating(const WString& s) { m_strRating = s; }

  WString m_strTitle, m_strAuthor, m_strCopyright, m_strDescription, m_strRating;
  uint16_t m_nLengths[5] = {0, 0, 0, 0, 0};
  // The five strings' bytes as read, and which of them a save keeps.
  std::array<std::string, 5> m_Read;
  std::array<bool, 5> m_Keep{};
};

// The number of text fields of a WMA file (the output fields of CWMA).
constexpr int kWmaFieldCount = 36;

// The Extended Content Description object: the 35 attribute names the
// library knows, plus every other descriptor kept byte for byte.
//
// A field of several values is kept as several records of one name, as
// other taggers store it: the further values of a content description
// string as records named like it ("Title", "Author", "Copyright",
// "Description", "Rating") here or in the Metadata and Metadata Library
// objects, those of an attribute as records of the attribute's name.
// "WM/Title", "WM/Author" and "WM/Description" repeat three of the strings.
// A name that differs from a string's only in case ("title", "copyright";
// "date" for the year), as ffmpeg keeps a copy beside the description, is
// read where the field has no other value and is not written anew.
class CASFExtContentDescription {
 public:
  static constexpr int kKnownCount = 35;
  static const char16_t* const kNames[kKnownCount];
  // The strings of the content description by their record names.
  enum Named { kNamedTitle, kNamedAuthor, kNamedCopyright, kNamedDescription, kNamedRating, kNamedCount };
  static const char16_t* const kNamedNames[kNamedCount];

  // One descriptor kept as read: its bytes are written back unchanged.
  struct RawDescriptor {
    int known = -1;  // index of a known name whose value type has no text form, else -1
    int field = -1;  // output field it holds a value of, for which it may be kept
    bool named = false;  // a record of a description string's name, or a copy of one
    CByteBuffer bytes;
  };

  void Clear();
  // Adds the descriptors of an object body to those already held (a header
  // with a second such object loses none of its attributes on a save).
  void Read(const uint8_t* body, size_t size);
  // Appends the body; false with error set (EFBIG for a text too long for
  // its 16-bit length, 204 for more descriptors than the count holds). A
  // field of several values (U+0000 between them) is one descriptor per
  // value. Per output field: whether it is unchanged (its records of the
  // names of description strings are then written back as they were read),
  // and whether its known names' descriptors are (their values are then
  // left empty).
  bool Serialize(CByteBuffer& out, int32_t& error, const std::array<bool, kWmaFieldCount>& unchanged,
                 const std::array<bool, kWmaFieldCount>& kept);
  // Takes the records of known names of a type with a text form, and the
  // text records of the names above, from a Metadata or Metadata Library
  // object body; TakeElsewhere adds them to the
  // fields' values once the header is read, those of Metadata objects
  // first, each value once.
  void ReadRecords(const uint8_t* body, size_t size, bool library);
  void TakeElsewhere();
  // Index 0..34 of a known name (ASCII letters compared without case), or -1.
  static int FindName(const WString& name);
  // Index of one of the record names above (compared exactly), or -1.
  static int FindNamed(const WString& name);

  // Copies of fields under names of another case (see above).
  enum Alias { kAliasTitle, kAliasAuthor, kAliasCopyright, kAliasDescription, kAliasRating, kAliasDate, kAliasCount };
  static const char16_t* const kAliasNames[kAliasCount];
  static int FindAlias(const WString& name);

  // The values of each known name in file order, U+0000 between them.
  std::array<WString, kKnownCount> m_Values;
  // The values of the records named like a content description string, and
  // whether there was one (an empty value included).
  std::array<WString, kNamedCount> m_Named;
  std::array<bool, kNamedCount> m_NamedSeen{};
  std::array<WString, kAliasCount> m_Aliases;
  // A record of the known name was read, of any type and in any object; a
  // descriptor of it holds several values in one text as earlier saves of
  // this library wrote them (the name's values are then written anew, one
  // descriptor each).
  std::array<bool, kKnownCount> m_Seen{};
  std::array<bool, kKnownCount> m_Rewrite{};
  // The value type new values of each known name are written in: that of
  // its first record with a text form (0 string, 2 switch, 3, 4 and 5
  // numbers of 32, 64 and 16 bits), one of this object's before one of a
  // Metadata object's before one of a Metadata Library object's; a string
  // for a name the file did not have. A value that the type cannot hold as
  // it reads is written as a string.
  std::array<uint16_t, kKnownCount> m_Type{};
  // Where m_Type comes from: 0 nowhere, 1 Metadata Library, 2 Metadata, 3 this object.
  std::array<uint8_t, kKnownCount> m_TypeFrom{};
  std::vector<RawDescriptor> m_Raw;

 private:
  struct Record {
    int known = -1;
    int named = -1;
    WString values;
  };
  std::vector<Record> m_Metadata, m_Library;
};

class CWMA : public CAudioFormat {
 public:
  static constexpr int kFieldCount = kWmaFieldCount;

  int32_t GetChannels() override { return m_nChannels; }
  float GetDuration() override { return m_fDuration; }
  int32_t GetSampleRate() override { return m_nSampleRate; }
  int32_t GetBitrate() override { return m_nBitrate; }
  WString GetChannelMode() override;
  bool IsValid() override { return m_bValid; }

  void Clear() override;
  bool Read(TagFile& file) override;
  // The seven generic fields as this format's tags hold them.
  GenericStrings GetGenericStrings();
  // Stores the seven generic fields into the tags (memory only).
  void SetGenericStrings(const GenericStrings& g);
  // Writes the 36 fields into the file's descriptions. The file must be an
  // ASF file whose header begins at the ID3v2 size.
  bool SaveChangesToFile(const WString& path);

  // The 36 output fields, by the index of the member table.
  WString GetField(int index) const;
  void SetField(int index, const WString& value);

  // A header object kept for a save. A Header Extension is held as its
  // 18-byte preamble, its children and any bytes behind them.
  struct RawObject {
    AsfGuid guid{};
    uint64_t size = 0;
    CByteBuffer body;
    bool container = false;
    std::vector<RawObject> children;
    CByteBuffer tail;
  };

  // Figures of the last walk, for tests and the save.
  uint64_t HeaderSize() const { return m_nHeaderSize; }
  int64_t HeaderEnd() const { return m_nHeaderEnd; }
  const std::vector<RawObject>& RawObjects() const { return m_Objects; }

  CASFContentDescription m_ContentDescription;
  CASFExtContentDescription m_ExtContentDescription;

 private:
  struct Walk;
  // Walks the header at the ID3v2 size. keepRaw: keep every object for a save
  // (the descriptions are then not read). False when no header object is there.
  bool ReadHeader(TagFile& file, bool keepRaw);
  void ParseObject(Walk& walk, const uint8_t* p, uint64_t size, int depth, RawObject* raw);
  void ParseStreamProperties(const uint8_t* body, size_t size);
  void FillFields();
  // Puts the fields into the descriptions; a field unchanged since the read
  // keeps its records as they were.
  void ApplyFields();
  // Whether each field is as the last read gave it, and whether its records
  // are written back as they were read (unchanged, and none of them in a
  // form that is written anew).
  std::array<bool, kFieldCount> Unchanged() const;
  std::array<bool, kFieldCount> KeptAsRead() const;
  // Drops from the Metadata and Metadata Library objects (other taggers
  // write there) the copies of the fields that changed since the read, so
  // that no reader shows the old value beside the new one, and the text
  // records of known names, which the extended description now holds.
  void DropStaleCopies();
  // Adds the further values of the changed content description strings
  // as records of their names to a Metadata Library object (made, with a
  // Header Extension for it, where the header has none). False with the
  // error set when the object cannot take them.
  bool AddNamedRecords();
  bool BuildHeader(const CByteBuffer& cd, const CByteBuffer& ecd, uint32_t padding, std::vector<uint8_t>& out) const;
  void ClearProperties();

  std::vector<RawObject> m_Objects;
  std::array<WString, kFieldCount> m_Fields;
  // The fields as the last read gave them, to tell which a save changes.
  std::array<WString, kFieldCount> m_FieldsRead;
  bool m_bValid = false;
  bool m_bWalkComplete = false;
  uint16_t m_nChannels = 0;
  uint8_t m_nChannelByte = 0;
  int32_t m_nSampleRate = 0;
  int32_t m_nAudioSampleRate = 0;
  int32_t m_nAverageBytes = 0;
  int32_t m_nMaxBitrate = 0;
  int32_t m_nBitrate = 0;
  float m_fDuration = 0.0f;
  uint64_t m_nHeaderSize = 0;
  int64_t m_nHeaderStart = 0;
  int64_t m_nHeaderEnd = 0;
  uint8_t m_HeaderReserved[2] = {0, 0};
};

}  // namespace sonavex
