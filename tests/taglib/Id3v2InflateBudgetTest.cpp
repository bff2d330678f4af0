// What a read of compressed ID3v2 frames costs: one budget per read (the
// bytes of the tag's compressed frames plus CID3V2Tag::kInflateAllowance)
// counts every byte inflated, whatever becomes of the frame; a frame stops
// inflating one byte past the size it gives, and one that gives more than
// is left of the budget is not inflated. What a frame reads as does not
// depend on the budget as long as the budget holds it.
// What a read inflates is also counted apart from the library, as zlib
// makes it (ZlibCount.h).
#include "ID3V2Tag.h"
#include "Id3v2Build.h"
#include "Id3v2Hostile.h"
#include "Id3v2TestSupport.h"
#include "SonavexCtrl.h"
#include "ZlibCount.h"

#include <gtest/gtest.h>

#include <random>

using namespace sonavex;
using namespace id3test;
using id3build::Frame;
using id3hostile::Compressed;
using namespace std::string_literals;

namespace {

constexpr int64_t kMB = 1 << 20;

std::string Audio() {
  const auto d = TempDir::Read(DJVP_TEST_FIXTURES "/mpeg/cbr128_joint.mp3");
  return std::string(d.begin(), d.end());
}
std::string Latin(const std::string& s) { return std::string(1, '\0') + s; }
std::string TagBytes(const std::string& path) {
  const auto d = TempDir::Read(path);
  return std::string(d.begin(), d.begin() + static_cast<long>(TagSizeOf(d)));
}
bool ReadTag(CID3V2Tag& tag, const std::string& path) {
  TagFile f;
  return f.Open(path, TagFile::Mode::Read) && tag.Read(f);
}
std::string Song(int version, const std::string& frames) { return id3build::Tag(version, frames) + Audio(); }

}  // namespace

// A small song whose user texts each inflate one byte past the size they
// give (64 MB - 2 or 1 MB - 2): a read inflates no more than the tag's
// budget however many there are, reads the other frames, and keeps these
// as they are through a save.
TEST(Id3v2InflateBudget, FramesThatInflatePastTheirSizeCostNoMoreThanTheBudget) {
  TempDir dir;
  for (const int64_t stated : {64 * kMB - 2, kMB - 2}) {
    const std::string head = id3hostile::UserText("d");
    const std::string stream = id3hostile::RunStream(head, '\0', static_cast<uint64_t>(stated + 1) - head.size());
    const std::string frame = id3hostile::FrameBytes(3, Compressed{"TXXX", stream, stated});
    for (int count : {1, 8, 32}) {
      SCOPED_TRACE(std::to_string(count) + " frames giving " + std::to_string(stated));
      std::string frames = id3build::FrameBytes(3, {"TIT2", Latin("Title")});
      for (int i = 0; i < count; ++i) frames += frame;
      frames += id3build::FrameBytes(3, {"COMM", "\0eng\0A comment"s});
      const std::string path = dir.file("past.mp3");
      TempDir::Write(path, Song(3, frames));
      CSonavexCtrl ctrl;
      const int64_t made = zlibcount::MadeBy([&] { ctrl.AUDIOAnalyzeFile(W(path)); });
      const CID3V2Tag& tag = ctrl.m_ID3V2;
      EXPECT_EQ(tag.InflateBudget(), CID3V2Tag::kInflateAllowance + count * static_cast<int64_t>(stream.size()));
      // Within the budget, as zlib counts it, and as the read counts it.
      EXPECT_LE(made, tag.InflateBudget());
      EXPECT_EQ(tag.InflatedBytes(), made);
      // A frame within the budget stops one byte past its size.
      if (stated < tag.InflateBudget()) {
        EXPECT_GE(tag.InflatedBytes(), stated + 1);
      }
      EXPECT_EQ(ctrl.GetAUDIOTitle(), u"Title");
      EXPECT_EQ(ctrl.GetAUDIOComment(), u"A comment");
      EXPECT_EQ(ctrl.m_ID3V2.GetUserTextCount(), 0);
      if (count != 8) continue;
      ctrl.SetAUDIOTitle(u"New title");
      ASSERT_TRUE(ctrl.AUDIOSaveChangesToFile(W(path)));
      const std::string saved = TagBytes(path);
      size_t kept = 0;
      for (size_t at = saved.find(frame); at != std::string::npos; at = saved.find(frame, at + frame.size())) ++kept;
      EXPECT_EQ(kept, 8u);
      CSonavexCtrl again;
      again.AUDIOAnalyzeFile(W(path));
      EXPECT_EQ(again.GetAUDIOTitle(), u"New title");
      EXPECT_EQ(again.GetAUDIOComment(), u"A comment");
    }
  }
}

// One compressed frame of each kind: what a read inflates for it, counted
// whatever becomes of the frame, and whether it reads.
TEST(Id3v2InflateBudget, EveryByteInflatedIsCounted) {
  const std::string value(3000, 'v');
  const std::string content = id3hostile::UserText("d", value);
  const std::string stream = id3build::Deflate(content);
  const int64_t size = static_cast<int64_t>(content.size());
  // A chapter (element id, times and offsets) holding a title frame.
  const std::string chapter = "ch1\0"s + std::string(16, '\0') + id3build::FrameBytes(4, {"TIT2", Latin(value)});
  struct Case {
    const char* name;
    int version;
    Compressed frame;
    int64_t inflated;  // -1: no more than the whole content
    bool reads;
  };
  const Case cases[] = {
      {"2.3 exactly its size", 3, {"TXXX", stream, size}, size, true},
      {"2.4 exactly its data length", 4, {"TXXX", stream, size}, size, true},
      {"2.3 short of its size", 3, {"TXXX", stream, size + 5000}, size, true},
      {"2.4 short of its data length", 4, {"TXXX", stream, size + 5000}, size, true},
      {"2.4 without a data length indicator", 4, {"TXXX", stream, -1}, size, true},
      // A data length written as a plain number reads 7 bits a byte as less
      // than the data: the frame reads where the plain number is exactly
      // what its data inflates to.
      {"2.4 data length as a plain number", 4, {"TXXX", stream, size, false, false, 0, true}, size, true},
      {"2.4 plain data length short of its data", 4, {"TXXX", stream, size - 1, false, false, 0, true}, size, false},
      {"2.4 plain data length past its data", 4, {"TXXX", stream, size + 1, false, false, 0, true}, size, false},
      {"2.3 past its size", 3, {"TXXX", stream, 100}, 101, false},
      {"2.4 past its data length", 4, {"TXXX", stream, size - 1}, size, false},
      {"2.3 cut short", 3, {"TXXX", stream.substr(0, stream.size() / 2), size}, -1, false},
      {"2.4 cut short", 4, {"TXXX", stream.substr(0, stream.size() - 1), size}, -1, false},
      {"2.3 encrypted", 3, {"TXXX", stream, size, true}, 0, false},
      {"2.4 grouped", 4, {"TXXX", stream, size, false, true}, size, true},
      {"2.4 a compressed chapter", 4, {"CHAP", id3build::Deflate(chapter), int64_t(chapter.size())}, int64_t(chapter.size()),
       true},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = id3hostile::FrameBytes(c.version, c.frame);
    const std::string path = dir.file("one.mp3");
    TempDir::Write(path, Song(c.version, id3build::FrameBytes(c.version, {"TIT2", Latin("Title")}) + frame));
    CID3V2Tag tag;
    bool read = false;
    const int64_t made = zlibcount::MadeBy([&] { read = ReadTag(tag, path); });
    ASSERT_TRUE(read);
    EXPECT_EQ(tag.InflatedBytes(), made);
    EXPECT_EQ(tag.InflateBudget(),
              CID3V2Tag::kInflateAllowance + (c.frame.encrypt ? 0 : static_cast<int64_t>(c.frame.stream.size())));
    if (c.inflated >= 0) {
      EXPECT_EQ(tag.InflatedBytes(), c.inflated);
    } else {
      EXPECT_LE(tag.InflatedBytes(), size);
    }
    if (c.frame.id == "TXXX") {
      EXPECT_EQ(tag.GetUserTextCount(), c.reads ? 1 : 0);
      if (c.reads) {
        EXPECT_EQ(tag.GetUserText(1), FromUtf8(value));
      }
    } else {
      const int slot = tag.FindFrame(ID3V2FrameId("CHAP"), 0);
      ASSERT_GE(slot, 0);
      const CByteBuffer& p = tag.Slot(slot).payload;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(p.GetData()), static_cast<size_t>(p.GetLength())), chapter);
    }
    // Read or not, the frame goes back as it was through a save of the title.
    ASSERT_TRUE(tag.SetTitle(u"New title"));
    ASSERT_TRUE(tag.WriteToFile(W(path)));
    EXPECT_NE(TagBytes(path).find(frame), std::string::npos);
  }
}

// The budget holds exactly: a frame that inflates to all of it reads, one
// that gives one byte more is not inflated (one that gives it as a plain
// number, in version 2.4, inflates as far as the size read 7 bits a byte). A frame that compression does
// not shrink (a picture) reads whatever its size, since its bytes in the
// file count into the budget. Once the budget is spent, the compressed
// frames behind are kept as they are and read as absent, and every other
// frame reads.
TEST(Id3v2InflateBudget, TheBudgetHoldsExactly) {
  TempDir dir;
  // A value that, with the frame's bytes, inflates to exactly the budget:
  // the stream's length depends on the value's, so the two are settled
  // together.
  const std::string head = id3hostile::UserText("all");
  int64_t length = CID3V2Tag::kInflateAllowance;
  std::string stream;
  for (int i = 0; i < 20; ++i) {
    stream = id3hostile::RunStream(head, 'a', static_cast<uint64_t>(length) - head.size());
    const int64_t next = CID3V2Tag::kInflateAllowance + static_cast<int64_t>(stream.size());
    if (next == length) break;
    length = next;
  }
  ASSERT_EQ(length, CID3V2Tag::kInflateAllowance + static_cast<int64_t>(stream.size()));
  for (const auto& [version, more] : {std::pair{3, 0}, std::pair{3, 1}, std::pair{4, 0}, std::pair{4, 1}}) {
    SCOPED_TRACE("version 2." + std::to_string(version) + ", " + std::to_string(more) + " more");
    const std::string path = dir.file("all.mp3");
    Compressed frame{"TXXX", stream, length + more};
    frame.plainLength = version == 4;
    TempDir::Write(path, Song(version, id3hostile::FrameBytes(version, frame)));
    CID3V2Tag tag;
    ASSERT_TRUE(ReadTag(tag, path));
    EXPECT_EQ(tag.InflateBudget(), length);
    const int64_t past = version == 4 ? id3hostile::SyncsafeReading(static_cast<uint32_t>(length + more)) + 1 : 0;
    EXPECT_EQ(tag.InflatedBytes(), more ? past : length);
    EXPECT_EQ(tag.GetUserTextCount(), more ? 0 : 1);
    if (!more) {
      EXPECT_EQ(tag.GetUserText(1).size(), static_cast<size_t>(length) - head.size());
    }
  }
  {  // A picture of bytes compression does not shrink, larger than the allowance.
    std::mt19937 rng(7);
    std::string data(static_cast<size_t>(CID3V2Tag::kInflateAllowance + 65536), '\0');
    for (char& ch : data) ch = static_cast<char>(rng());
    const std::string content = id3hostile::PictureHead("cover") + data;
    const std::string path = dir.file("cover.mp3");
    TempDir::Write(path, Song(4, id3hostile::FrameBytes(4, Compressed{"APIC", id3build::Deflate(content),
                                                                      static_cast<int64_t>(content.size())})));
    CID3V2Tag tag;
    ASSERT_TRUE(ReadTag(tag, path));
    ASSERT_EQ(tag.GetPictureCount(), 1);
    const std::string out = dir.file("cover.out");
    ASSERT_TRUE(tag.GetPicture(1, W(out)));
    EXPECT_TRUE(TempDir::Read(out) == std::vector<unsigned char>(data.begin(), data.end()));
  }
  {  // Frames behind a frame that spent the budget: one without a data
     // length indicator that inflates to twice the allowance.
    const std::string bomb = id3hostile::RunStream(head, 'a', 2 * CID3V2Tag::kInflateAllowance);
    const std::string artist = id3hostile::FrameBytes(4, Compressed{"TPE1", id3build::Deflate("\0Artist"s), 7});
    const std::string frames = id3build::FrameBytes(4, {"TIT2", Latin("Title")}) +
                               id3hostile::FrameBytes(4, Compressed{"TXXX", bomb, -1}) + artist +
                               id3build::FrameBytes(4, {"TALB", Latin("Album")}) +
                               id3build::FrameBytes(4, {"COMM", "\0eng\0A comment"s});
    const std::string path = dir.file("behind.mp3");
    TempDir::Write(path, Song(4, frames));
    CSonavexCtrl ctrl;
    ctrl.AUDIOAnalyzeFile(W(path));
    const CID3V2Tag& tag = ctrl.m_ID3V2;
    EXPECT_EQ(tag.InflatedBytes(), tag.InflateBudget());
    EXPECT_EQ(ctrl.GetAUDIOTitle(), u"Title");
    EXPECT_EQ(ctrl.GetAUDIOArtist(), u"");
    EXPECT_EQ(ctrl.GetAUDIOAlbum(), u"Album");
    EXPECT_EQ(ctrl.GetAUDIOComment(), u"A comment");
    ctrl.SetAUDIOTitle(u"New title");
    ASSERT_TRUE(ctrl.AUDIOSaveChangesToFile(W(path)));
    EXPECT_NE(TagBytes(path).find(artist), std::string::npos);
    // Without the bomb in front, the artist reads.
    CID3V2Tag alone;
    TempDir::Write(path, Song(4, artist));
    ASSERT_TRUE(ReadTag(alone, path));
    EXPECT_EQ(alone.GetArtist(), u"Artist");
  }
}

// A compressed frame whose stream is cut short at any point reads as
// absent and costs no more than its content; the whole stream reads.
TEST(Id3v2InflateBudget, StreamsCutAtEveryPoint) {
  const std::string value = "A value of a few words, long enough for a stream of some length";
  const std::string content = id3hostile::UserText("cut", value);
  const std::string stream = id3build::Deflate(content);
  const int64_t size = static_cast<int64_t>(content.size());
  TempDir dir;
  const std::string path = dir.file("cut.mp3");
  int cases = 0;
  for (const auto& [version, stated] : {std::pair{3, size}, std::pair{4, size}, std::pair{4, int64_t(-1)}}) {
    for (size_t cut = 0; cut <= stream.size(); ++cut) {
      SCOPED_TRACE("version 2." + std::to_string(version) + ", stated " + std::to_string(stated) + ", the first " +
                   std::to_string(cut) + " bytes of " + std::to_string(stream.size()));
      TempDir::Write(path, Song(version, id3hostile::FrameBytes(version, Compressed{"TXXX", stream.substr(0, cut), stated}) +
                                             id3build::FrameBytes(version, {"TIT2", Latin("Title")})));
      CID3V2Tag tag;
      ASSERT_TRUE(ReadTag(tag, path));
      const bool whole = cut == stream.size();
      EXPECT_EQ(tag.GetUserTextCount(), whole ? 1 : 0);
      if (whole) {
        EXPECT_EQ(tag.GetUserText(1), FromUtf8(value));
      }
      EXPECT_LE(tag.InflatedBytes(), size);
      EXPECT_EQ(tag.GetTitle(), u"Title");
      ++cases;
    }
  }
  std::printf("%d cut streams read\n", cases);
}

// A text frame whose stream inflates past the size it gives is not read as
// the text it holds up to that size, nor as the whole text: the field reads
// as empty, a save of another field keeps the frame as it is, and setting
// the field replaces it (a comment of another language and description is
// another comment, and stays).
TEST(Id3v2InflateBudget, TextThatInflatesPastItsSizeIsNotItsValue) {
  struct Case {
    const char* name;
    int version;
    const char* id;
    std::string given;  // the content up to the size the frame gives
    const std::u16string& (CSonavexCtrl::*get)();
    void (CSonavexCtrl::*set)(const std::u16string&);
    bool replaced = true;
  };
  const Case cases[] = {
      {"2.3 title", 3, "TIT2", "\0Hidden title"s, &CSonavexCtrl::GetAUDIOTitle, &CSonavexCtrl::SetAUDIOTitle},
      {"2.4 artist", 4, "TPE1", "\0Hidden artist"s, &CSonavexCtrl::GetAUDIOArtist, &CSonavexCtrl::SetAUDIOArtist},
      {"2.3 comment", 3, "COMM", "\0eng\0Hidden comment"s, &CSonavexCtrl::GetAUDIOComment, &CSonavexCtrl::SetAUDIOComment,
       false},
      {"2.4 genre", 4, "TCON", "\3Hidden genre"s, &CSonavexCtrl::GetAUDIOGenre, &CSonavexCtrl::SetAUDIOGenre},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string frame = id3hostile::FrameBytes(
        c.version, Compressed{c.id, id3build::Deflate(c.given + " and more of it"), static_cast<int64_t>(c.given.size())});
    const std::string path = dir.file("past.mp3");
    TempDir::Write(path, Song(c.version, frame + id3build::FrameBytes(c.version, {"TALB", Latin("Album")})));
    CSonavexCtrl ctrl;
    ctrl.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ((ctrl.*c.get)(), u"");
    EXPECT_EQ(ctrl.GetAUDIOAlbum(), u"Album");
    ctrl.SetAUDIOAlbum(u"New album");
    ASSERT_TRUE(ctrl.AUDIOSaveChangesToFile(W(path)));
    EXPECT_NE(TagBytes(path).find(frame), std::string::npos);
    CSonavexCtrl again;
    again.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ((again.*c.get)(), u"");
    (again.*c.set)(u"New value");
    ASSERT_TRUE(again.AUDIOSaveChangesToFile(W(path)));
    EXPECT_EQ(TagBytes(path).find(frame) == std::string::npos, c.replaced);
    CSonavexCtrl last;
    last.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ((last.*c.get)(), u"New value");
    EXPECT_EQ(last.GetAUDIOAlbum(), u"New album");
  }
}
