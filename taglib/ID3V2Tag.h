// CID3V2Tag: the ID3v2 tag at the start of an audio file (major versions 2, 3
// and 4). An analysis reads every frame of the tag into a table; the text,
// URL and list members read and change single frames in memory; a save
// writes the table back, in place when an existing small tag has room, else by
// a safe rewrite of the whole file.
#pragma once

#include "ByteBuffer.h"
#include "Module.h"
#include "TagFile.h"
#include "WString.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sonavex {

// One slot of the frame table.
struct ID3V2_FRAME {
  // The id characters packed with the first one in the most significant byte;
  // a three-character (version 2) id has a space in the lowest byte. 0 marks
  // a free slot.
  int32_t id = 0;
  // The frame's content as the members read it: the body as the file holds
  // it with unsynchronisation undone, and for a compressed or grouped frame
  // the content behind the bytes the flags add, inflated. Empty for a frame
  // whose content cannot be had (encrypted, or compressed data that does not
  // inflate): such a frame reads as absent and is kept as it is.
  CByteBuffer payload;
  // The body as the file holds it (unsynchronisation undone) when it is not
  // the payload itself: a compressed, encrypted or grouped frame. While the
  // frame is untouched a save writes these bytes back with its flags; empty
  // when the payload is written.
  CByteBuffer stored;
  // Status and format flag bytes of a version 3/4 frame as read, less the
  // unsynchronisation bit (and the data length indicator of a frame whose
  // payload is written, which no longer carries it); written back while the
  // body is untouched, zero for a rebuilt body.
  uint16_t flags = 0;
  // A large body that is still in the file the tag was read from: its
  // offset there (-1 when the payload holds the body) and its length. The
  // first use that needs its bytes reads it.
  int64_t deferredAt = -1;
  int32_t deferredLength = 0;
  // The payload's length, read or not.
  int32_t Length() const { return deferredAt >= 0 ? deferredLength : payload.GetLength(); }
  // Whether a new frame may take the slot: it holds no frame, or one with
  // neither content nor kept bytes.
  bool Free() const { return id == 0 || (Length() == 0 && stored.GetLength() == 0); }
};

// Packs a four-character frame id ("TIT2").
constexpr int32_t ID3V2FrameId(const char (&s)[5]) {
  return static_cast<int32_t>((uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
                              (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3])));
}
// Packs a three-character (version 2) frame id ("TT2") with its trailing space.
constexpr int32_t ID3V2FrameId(const char (&s)[4]) {
  return static_cast<int32_t>((uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
                              (uint32_t(uint8_t(s[2])) << 8) | 0x20u);
}
// The id of a field that has no frame in the table's version.
constexpr int32_t kNoFrameId = -1;

// The 44 single-valued fields: member name, id in versions 3 and 4, id in
// version 2 (nullptr when the field has none), text or URL frame, or a part
// of the recording time. Each version keeps the recording time in frames of
// its own: version 2.4 in one timestamp (TDRC, "2019-05-01T10:20"), versions
// 2.3 and 2.2 in a year, a date (day and month) and a time (hour and
// minute). For the parts the ids given are those of their own frames where
// a version has them; the four members read and write whichever frames the
// table's version keeps (ID3V2Dates.cpp).
#define SONAVEX_ID3V2_FIELDS(X)                          \
  X(Album, "TALB", "TAL", Text)                          \
  X(Artist, "TPE1", "TP1", Text)                         \
  X(ArtistURL, "WOAR", "WAR", URL)                       \
  X(AudiofileURL, "WOAF", "WAF", URL)                    \
  X(AudiosourceURL, "WOAS", "WAS", URL)                  \
  X(BeatsPerMinute, "TBPM", "TBP", Text)                 \
  X(Category, "TIT1", "TT1", Text)                       \
  X(CommercialURL, "WCOM", "WCM", URL)                   \
  X(Composer, "TCOM", "TCM", Text)                       \
  X(Conductor, "TPE3", "TP3", Text)                      \
  X(Copyright, "TCOP", "TCR", Text)                      \
  X(CopyrightURL, "WCOP", "WCP", URL)                    \
  X(Date, "TDAT", "TDA", DatePart)                       \
  X(Encoder, "TENC", "TEN", Text)                        \
  X(EncodingSettings, "TSSE", "TSS", Text)               \
  X(FileOwner, "TOWN", nullptr, Text)                    \
  X(FileType, "TFLT", "TFT", Text)                       \
  X(Genre, "TCON", "TCO", Text)                          \
  X(InetRadioName, "TRSN", nullptr, Text)                \
  X(InetRadioOwner, "TRSO", nullptr, Text)               \
  X(InitialKey, "TKEY", "TKE", Text)                     \
  X(Interpreted, "TPE4", "TP4", Text)                    \
  X(ISRC, "TSRC", "TRC", Text)                           \
  X(Language, "TLAN", "TLA", Text)                       \
  X(Length, "TLEN", "TLE", Text)                         \
  X(MediaType, "TMED", "TMT", Text)                      \
  X(Orchestra, "TPE2", "TP2", Text)                      \
  X(OriginalAlbum, "TOAL", "TOT", Text)                  \
  X(OriginalArtist, "TOPE", "TOA", Text)                 \
  X(OriginalFilename, "TOFN", "TOF", Text)               \
  X(OriginalTextwriter, "TOLY", "TOL", Text)             \
  X(PartofSet, "TPOS", "TPA", Text)                      \
  X(PaymentURL, "WPAY", nullptr, URL)                    \
  X(PlaylistDelay, "TDLY", "TDY", Text)                  \
  X(Publisher, "TPUB", "TPB", Text)                      \
  X(PublisherURL, "WPUB", "WPB", URL)                    \
  X(RadiostationURL, "WORS", nullptr, URL)               \
  X(RecordingTime, "TDRC", nullptr, DatePart)            \
  X(Subtitle, "TIT3", "TT3", Text)                       \
  X(TextWriter, "TEXT", "TXT", Text)                     \
  X(Time, "TIME", "TIM", DatePart)                       \
  X(Title, "TIT2", "TT2", Text)                          \
  X(Track, "TRCK", "TRK", Text)                          \
  X(Year, "TYER", "TYE", DatePart)

class CID3V2Tag : public WithFileState {
 public:
  struct FrameBytes;
  // Frames a table holds at most. Every frame a real tag carries fits many
  // times over; the bound keeps a hostile tag of millions of empty frames
  // from taking the memory of a frame record each. A tag with more frames
  // reads its first ones, and a save of it is refused (error 204), since it
  // would lose the others.
  static constexpr int kMaxFrames = 1 << 17;
  // What the compressed frames of one tag may inflate to together, beyond
  // the bytes they take in the file: a read inflates at most that many
  // bytes plus this, whatever the frames say, and a frame beyond it is kept
  // as it is and reads as absent. Each frame inflates no further than the
  // size it gives, too.
  static constexpr int64_t kInflateAllowance = 4 << 20;
  // Tags up to this size are overwritten in place when the frames fit; a
  // rewritten tag is padded to it.
  static constexpr int32_t kPaddedSize = 4096;
  // A frame's memory up to this size stays with its slot between analyses.
  static constexpr int32_t kKeptBlock = 1 << 20;
  // Slots kept between analyses; a table that grew beyond gives the rest back.
  static constexpr size_t kKeptSlots = 1024;
  // Bodies at least this long are read only when they are used.
  static constexpr int32_t kDeferredBody = 8192;

  CID3V2Tag() = default;
  virtual ~CID3V2Tag() = default;
  CID3V2Tag(const CID3V2Tag&) = delete;
  CID3V2Tag& operator=(const CID3V2Tag&) = delete;

  // ---- tag: reading, writing, removing --------------------------------
  // Empties the table and the headers; version 0; the state's ID3v2 size 0.
  void Clear();
  // Reads the tag at the start of the open file into the table and sets the
  // version and the state's ID3v2 size. True when the file begins with a tag.
  bool Read(TagFile& file);
  // Only the size: sets the ID3v2 size as Read would, reads no frame.
  void ReadSize(TagFile& file);
  // Detects the target's format (error 210 unless it may carry the tag), then
  // writes the table as the file's tag.
  bool SaveChangesToFile(const WString& path, bool fromID3V1 = true);
  // Writes the table as the file's tag without a format check: in place when
  // the old tag is at most 4096 bytes and has room, else by a safe rewrite.
  // A new tag on a file that ends in an ID3v1 tag starts with the ID3v1
  // fields that the table does not hold (they join the table), so that one
  // value written never hides the song's names from readers that prefer
  // ID3v2; fromID3V1 false leaves them out (the generic save, which writes
  // all seven fields as the analysis read them).
  bool WriteToFile(const WString& path, bool fromID3V1 = true);
  // Rewrites the file without its leading tag (205 when it has none). The
  // table is not changed.
  bool RemoveTagFromFile(const WString& path);
  // The bytes the last read inflated, whatever became of the frames (read,
  // or kept unread since they went past a bound or did not inflate), and
  // the most it could inflate (its compressed frames' bytes plus the
  // allowance).
  int64_t InflatedBytes() const { return m_inflated; }
  int64_t InflateBudget() const { return m_inflateBudget; }
  // "2.3" for a version-3 tag; "" when the version is 0.
  WString GetVersion() const;
  uint8_t Version() const { return m_version; }

  // The seven generic fields as this tag supplies them to the analysis.
  GenericStrings GetGenericStrings();
  // What the generic save copies into the tag (memory only).
  void SetGenericStrings(const GenericStrings& g);

  // ---- frame table ----------------------------------------------------
  int SlotsInUse() const { return m_used; }
  // A slot, with its body read.
  const ID3V2_FRAME& Slot(int i) {
    Load(i);
    return m_frames[static_cast<size_t>(i)];
  }
  // The (n+1)-th present frame (non-empty payload) with this id, or -1.
  int FindFrame(int32_t id, int n) const;
  int CountFrames(int32_t id) const;
  // Every slot with this id, present or not, becomes free.
  void DeleteFrames(int32_t id);
  // A slot for a new frame: the first gap, else a new slot; -1 and error 204
  // when the table holds kMaxFrames slots.
  int AllocFrame();
  // The id of a frame for the table's version: the three-character id in a
  // version-2 tag (kNoFrameId when there is none), else the four-character one.
  int32_t PickId(int32_t id34, int32_t id2) const { return m_version == 2 ? id2 : id34; }
  // The serialised tag of the last write.
  const CByteBuffer& BuildBuffer() const { return m_build; }
  // Zero bytes after the frames in the last write.
  int32_t Padding() const { return m_padding; }

  // ---- text and URL frames ---------------------------------------------
  WString GetTextFrame(int32_t id);
  WString GetURLFrame(int32_t id);
  bool SetTextFrame(const WString& text, int32_t id);
  bool SetURLFrame(const WString& text, int32_t id);

#define SONAVEX_ID3V2_DECLARE(Name, id34, id2, Kind) \
  WString Get##Name();                               \
  bool Set##Name(const WString& text);
  SONAVEX_ID3V2_FIELDS(SONAVEX_ID3V2_DECLARE)
#undef SONAVEX_ID3V2_DECLARE

  // ---- lists: comments, lyrics, user frames, user texts, user URLs -------
  // Numbers start at 1. A read of a number below 1 or above the slots in use
  // sets error 208; a write of a number that names no item adds one; an empty
  // text deletes the item.
  WString GetCommentLanguage(int n);
  WString GetCommentDescription(int n);
  WString GetComment(int n);
  bool SetComment(int n, const WString& language, const WString& description, const WString& text);
  int GetCommentCount();
  void DeleteComments();

  WString GetLyricLanguage(int n);
  WString GetLyricDescription(int n);
  WString GetLyric(int n);
  bool SetLyric(int n, const WString& language, const WString& description, const WString& text);
  int GetLyricCount();
  void DeleteLyrics();

  WString GetUserFrameLanguage(int n);
  WString GetUserFrame(int n);
  bool SetUserFrame(int n, const WString& language, const WString& text);
  int GetUserFrameCount();
  void DeleteUserFrames();

  WString GetUserTextDescription(int n);
  WString GetUserText(int n);
  bool SetUserText(int n, const WString& description, const WString& text);
  int GetUserTextCount();
  void DeleteUserTexts();

  WString GetUserURLDescription(int n);
  WString GetUserURL(int n);
  bool SetUserURL(int n, const WString& description, const WString& url);
  int GetUserURLCount();
  void DeleteUserURLs();

  // ---- synchronised lyrics ---------------------------------------------
  // The timed texts of item n as lines "[%08d]text" joined by CR LF.
  WString GetSyncLyric(int n);
  WString GetSyncLyricLanguage(int n);
  WString GetSyncLyricDescription(int n);
  // The time stamp format and content type bytes; -1 when missing.
  int GetSyncLyricTimeFormat(int n);
  int GetSyncLyricContentType(int n);
  // Parses the lines first: a text that does not parse (error 209) leaves
  // the table as it was.
  bool SetSyncLyric(int n, const WString& language, const WString& description, const WString& text,
                    int contentType, int timeStampFormat);
  int GetSyncLyricCount();
  void DeleteSyncLyrics();

  // ---- pictures ----------------------------------------------------------
  int GetPictureType(int n);
  WString GetPictureDescription(int n);
  // The MIME type; "-->" followed by the file name for a link.
  WString GetPictureMime(int n);
  // Writes picture n (or the linked file) to the file at path.
  bool GetPicture(int n, const WString& path);
  // Stores the file at path (or a link to it) as picture n. The new file is
  // read before the old picture is replaced; an empty path removes picture n
  // and answers false.
  bool SetPicture(const WString& path, const WString& description, int n, int pictureType, bool asLink);
  bool DeletePicture(int n);
  int GetPictureCount();
  void DeletePictures();

 private:
  struct ListItem {
    WString language, description, text;
  };
  struct Picture {
    uint8_t encoding = 0;
    WString mime;
    uint8_t type = 0;
    WString description;
    int32_t dataOffset = 0;
    int32_t dataLength = 0;
  };

  void ParseFrames(const FrameBytes& tag, uint8_t headerFlags);
  // Stores the frame whose body lies at `at`; false when its bytes cannot be read.
  bool StoreFrame(int32_t id, const FrameBytes& tag, int64_t at, int32_t size, uint16_t flags, bool unsync);
  // Takes a compressed, encrypted or grouped frame's body apart: the body
  // goes to `stored`, the content behind the bytes its flags add to the
  // payload (none when encrypted; a compressed one is inflated once the
  // walk is done).
  void UnpackFrame(int slot);
  // Inflates the compressed frames the walk found, in their order, within
  // the tag's budget; a frame that does not inflate within its bounds keeps
  // an empty payload.
  void InflateFrames();
  // Reads the body of a slot that is still in the file; false (error set)
  // when the file is no longer the one the tag was read from.
  bool Load(int slot);
  // Every body read; false (error set) when one cannot be.
  bool LoadAll();
  // The body of a slot (empty when it cannot be read).
  const CByteBuffer& Body(int slot);
  void FreeSlot(int slot);
  // Writes several text frames at once, each id with its text (an empty one
  // deletes the id's frames), leaving those that already hold their text as
  // they are. False with error 204 and the table unchanged when it has no
  // room for them.
  bool PutTextFrames(const std::vector<std::pair<int32_t, WString>>& frames);
  // The recording time as versions 2.3 and 2.2 keep it, with what a
  // timestamp frame in the tag adds to it, and its writing into those
  // frames (the timestamp frame goes).
  struct DateFrames {
    WString year, date, time;
  };
  DateFrames OwnDates();
  bool PutOwnDates(const DateFrames& d);
  // The timestamp as version 2.4 keeps it (made of year, date and time
  // frames when the tag has those instead), and its writing (they go).
  WString Stamp();
  bool PutStamp(const WString& stamp);
  // The recording time of a table that holds no tag yet (kept in the year,
  // date and time frames a new tag gets) written over a version-2.4 tag:
  // it goes into the timestamp frame.
  void DatesToVersion4();
  void SetPayload(int slot, int32_t id, const CByteBuffer& payload);
  bool StoreSingleFrame(const WString& text, int32_t id, const CByteBuffer& payload);
  // Puts the ID3v1 fields that the table lacks in front of its frames.
  void TakeID3V1Fields(const class CID3V1Record& v1);
  // Builds the new header and the frames in m_build; false (error set) when a
  // frame or the tag is too large for the version's size fields.
  bool BuildTag(const uint8_t* oldHeader, int64_t fileLength);
  // What a list item's text is: one text (lyrics, user frames), a text of
  // several values, one string each (comments and user texts, as readers
  // of text frames take them), or a URL.
  enum class ItemText { kOne, kSeveral, kURL };
  // The shared read of a list item; false when n is out of range (208) or no
  // item has that number. withText false leaves the item's text out (a
  // getter of its language or description), which spares decoding a text
  // that may be megabytes long.
  bool ReadListItem(int n, int32_t id, bool hasLanguage, bool hasDescription, ItemText kind, ListItem& out,
                    bool withText = true);
  bool WriteListItem(int n, int32_t id, bool hasLanguage, bool hasDescription, ItemText kind,
                     const WString& language, const WString& description, const WString& text);
  // Finds list item n for a read: -1 (208 set when n is out of range) or the slot.
  int FindItemForRead(int n, int32_t id);
  ListItem ParseLangDescText(const CByteBuffer& payload, bool hasLanguage, bool hasDescription, ItemText kind,
                             bool withText = true) const;
  bool ParsePicture(const CByteBuffer& payload, Picture& out) const;
  int32_t CommentId() const;
  int32_t LyricsId() const;
  int32_t UserFrameId() const;
  int32_t UserTextId() const;
  int32_t UserURLId() const;
  int32_t SyncLyricsId() const;
  int32_t PictureId() const;

  // The slots; those from m_used on are free and keep their memory for the
  // next analysis.
  std::vector<ID3V2_FRAME> m_frames;
  int m_used = 0;
  // The frame FindFrame found last: the (n+1)-th present frame of the id
  // is in the slot. Every change of a slot forgets it.
  struct Found {
    int32_t id = 0;
    int n = -1;
    int slot = -1;
  };
  mutable Found m_found;
  // The tag read held more frames than the table takes: a save would lose
  // them and is refused.
  bool m_framesLeftOut = false;
  // The compressed frames of the tag being read: the slot, where the zlib
  // stream begins in its stored body, the inflated size it gives (-1 when
  // none) and the other reading of that size it may be written in (-1 when
  // none).
  struct Compressed {
    int slot;
    int64_t at;
    int64_t stated;
    int64_t exact;
  };
  std::vector<Compressed> m_toInflate;
  // What the last read inflated and could have inflated.
  int64_t m_inflated = 0;
  int64_t m_inflateBudget = 0;
  bool m_rewrite = false;
  uint8_t m_version = 0;
  int32_t m_padding = 0;
  CByteBuffer m_build;
  uint8_t m_oldHeader[10] = {};
  uint8_t m_newHeader[10] = {};
  // The bytes of the last unsynchronised tag read, kept for the next one.
  std::unique_ptr<uint8_t[]> m_readBuffer;
  size_t m_readCapacity = 0;
  // The file the tag was read from, for the bodies still in it.
  std::string m_sourcePath;
  TagFile::Identity m_source;
};

}  // namespace sonavex
