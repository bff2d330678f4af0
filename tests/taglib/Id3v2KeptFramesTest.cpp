// What other writers put into ID3v2 tags is read and kept by our saves:
// compressed, grouped and encrypted frames, every frame of a tag of
// thousands, and a timestamp of several values. Each case is read through
// the control, saved (the generic save and the tag's own save of another
// field), and read back by mutagen, which must find every other frame as
// it was, and the audio unchanged.
#include "ID3V2Tag.h"
#include "Id3v2Build.h"
#include "Id3v2TestSupport.h"
#include "Module.h"
#include "SonavexCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sonavex;
using namespace id3test;
using id3build::Frame;
using id3build::FrameBytes;
using namespace std::string_literals;

namespace {

std::string Audio() {
  const auto d = TempDir::Read(DJVP_TEST_FIXTURES "/mpeg/cbr128_joint.mp3");
  return std::string(d.begin(), d.end());
}

std::string Latin(const std::string& s) { return std::string(1, '\0') + s; }
// A UTF-16 text frame's content of several values, each with its mark.
std::string Utf16(const std::vector<std::u16string>& values) {
  std::string c(1, '\1');
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) c += id3build::Terminator(1);
    c += id3build::Encode(values[i], 1);
  }
  return c;
}
std::string Comment(const std::string& lang, const std::string& desc, const std::string& text) {
  return std::string(1, '\0') + lang + desc + std::string(1, '\0') + text;
}
std::string Picture(const std::string& data) {
  return std::string(1, '\0') + "image/png" + std::string(1, '\0') + '\3' + "cover" + std::string(1, '\0') + data;
}
// Bytes that stand for a picture: every value, FF among them.
std::string PictureData() {
  std::string d;
  for (int i = 0; i < 3000; ++i) d += static_cast<char>((i * 7 + i / 256) & 0xFF);
  return d;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}
// mutagen's lines without those of the frame id.
std::vector<std::string> Without(const std::vector<std::string>& lines, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind(id + "|", 0) != 0) out.push_back(l);
  return Sorted(out);
}
bool Has(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}
bool ReadTag(CID3V2Tag& tag, const std::string& path) {
  TagFile f;
  return f.Open(path, TagFile::Mode::Read) && tag.Read(f);
}
std::string TagBytes(const std::string& path) {
  const auto d = TempDir::Read(path);
  return std::string(d.begin(), d.begin() + static_cast<long>(TagSizeOf(d)));
}

// Saves the file twice, first by the generic save (a new title), then by
// the tag's own save (a new album), and checks after each that mutagen
// reads every other frame as before, and that the audio is unchanged.
void SaveTwiceKeepingTheRest(const std::string& path) {
  const auto audio = AudioOf(path);
  const auto before = id3build::MutagenMany({path})[path];
  {
    CSonavexCtrl c;
    c.AUDIOAnalyzeFile(W(path));
    c.SetAUDIOTitle(u"Saved title");
    ASSERT_TRUE(c.AUDIOSaveChangesToFile(W(path))) << c.m_State.lastError;
  }
  auto after = id3build::MutagenMany({path})[path];
  EXPECT_TRUE(Has(after, "TIT2|Saved title"));
  EXPECT_EQ(Without(after, "TIT2"), Without(before, "TIT2"));
  EXPECT_EQ(AudioOf(path), audio);
  {
    CSonavexCtrl c;
    c.AUDIOAnalyzeFile(W(path));
    c.SetID3V2Album(u"Saved album");
    ASSERT_TRUE(c.ID3V2SaveChangesToFile(W(path))) << c.m_State.lastError;
  }
  const auto again = id3build::MutagenMany({path})[path];
  EXPECT_TRUE(Has(again, "TALB|Saved album"));
  EXPECT_EQ(Without(again, "TALB"), Without(after, "TALB"));
  EXPECT_EQ(AudioOf(path), audio);
}

}  // namespace

// Artist, comment and cover in frames with the flags other writers set:
// each reads as its content and survives both saves; a frame whose content
// cannot be had reads as absent and goes back byte for byte.
TEST(Id3v2Kept, FlaggedFramesAreReadAndKept) {
  struct Case {
    const char* name;
    int version;
    void (*flag)(Frame&);  // applied to the artist, comment and cover frames
    bool readable;         // whether we read their content
    bool keptAsIs;         // whether a save writes them back byte for byte
    bool mutagenReads;     // whether mutagen reads their content (it takes no group byte)
  };
  const Case cases[] = {
      {"2.3 compressed", 3, [](Frame& f) { f.compress = true; }, true, true, true},
      {"2.4 compressed, data length", 4, [](Frame& f) { f.compress = true; }, true, true, true},
      {"2.4 compressed, unsynchronised", 4, [](Frame& f) { f.compress = f.unsync = true; }, true, false, true},
      {"2.4 unsynchronised, data length", 4, [](Frame& f) { f.unsync = f.lengthIndicator = true; }, true, false, true},
      {"2.3 grouped", 3, [](Frame& f) { f.group = true; }, true, true, false},
      {"2.4 grouped, compressed", 4, [](Frame& f) { f.group = f.compress = true; }, true, true, false},
      {"2.3 encrypted", 3, [](Frame& f) { f.encrypt = true; }, false, true, false},
      {"2.4 encrypted, compressed", 4, [](Frame& f) { f.encrypt = f.compress = true; }, false, true, false},
  };
  TempDir dir;
  const std::string data = PictureData();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Frame artist{"TPE1", Utf16({u"Art\u00efst"})};
    Frame comment{"COMM", Comment("eng", "", "A comment")};
    Frame cover{"APIC", Picture(data)};
    for (Frame* f : {&artist, &comment, &cover}) c.flag(*f);
    const std::string frames =
        FrameBytes(c.version, {"TIT2", Latin("Title")}) + FrameBytes(c.version, artist) + FrameBytes(c.version, comment) +
        FrameBytes(c.version, cover) + FrameBytes(c.version, {"TCON", Latin("Genre")});
    const std::string path = dir.file("flagged.mp3");
    TempDir::Write(path, id3build::Tag(c.version, frames) + Audio());

    CSonavexCtrl ctrl;
    ctrl.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ(ctrl.GetAUDIOArtist(), c.readable ? u"Art\u00efst" : u"");
    EXPECT_EQ(ctrl.GetAUDIOComment(), c.readable ? u"A comment" : u"");
    EXPECT_EQ(ctrl.ID3V2GetPictures(), c.readable ? 1 : 0);
    EXPECT_EQ(ctrl.GetAUDIOGenre(), u"Genre");
    if (c.readable) {
      const std::string out = dir.file("cover.out");
      ASSERT_TRUE(ctrl.ID3V2GetPicture(1, W(out)));
      const auto got = TempDir::Read(out);
      EXPECT_EQ(std::string(got.begin(), got.end()), data);
    }
    const auto m = id3build::MutagenMany({path})[path];
    EXPECT_EQ(Has(m, "TPE1|Art\u00efst"), c.mutagenReads);
    SaveTwiceKeepingTheRest(path);
    CSonavexCtrl again;
    again.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ(again.GetAUDIOArtist(), c.readable ? u"Art\u00efst" : u"");
    EXPECT_EQ(again.ID3V2GetPictures(), c.readable ? 1 : 0);
    if (c.keptAsIs) {
      const std::string tag = TagBytes(path);
      for (const Frame* f : {&artist, &comment, &cover})
        EXPECT_NE(tag.find(FrameBytes(c.version, *f)), std::string::npos) << f->id << " not kept as it was";
    }
  }
}

// Compressed frames that do not inflate, or would inflate past what they
// claim or past the tag's budget, read as absent and are kept as they are;
// they cost no more memory than their bound.
TEST(Id3v2Kept, CompressedFramesThatDoNotInflateAreKeptAsTheyAre) {
  struct Case {
    const char* name;
    int version;
    std::string body;  // the artist frame's body, flags 0x0080 (2.3) or 0x0009 (2.4)
  };
  const std::string text = Latin("Kept artist");
  const std::string bomb(1 << 20, '\0');
  const std::string large(CID3V2Tag::kInflateAllowance + (1 << 20), 'a');
  const Case cases[] = {
      {"2.3 not zlib", 3, id3build::BE32(11) + "xxxxxxxxxxx"},
      {"2.3 cut short", 3, id3build::BE32(12) + id3build::Deflate(text).substr(0, 6)},
      {"2.3 shorter than its size field", 3, std::string("\0\0", 2)},
      {"2.4 not zlib", 4, id3build::Syncsafe(11) + "xxxxxxxxxxx"},
      {"2.3 inflates past its declared size", 3, id3build::BE32(100) + id3build::Deflate(bomb)},
      {"2.4 inflates past its data length", 4, id3build::Syncsafe(100) + id3build::Deflate(bomb)},
      {"2.3 past the tag's budget", 3, id3build::BE32(uint32_t(large.size())) + id3build::Deflate(large)},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t n = static_cast<uint32_t>(c.body.size());
    const std::string artist = c.version == 3 ? "TPE1" + id3build::BE32(n) + std::string("\0\x80", 2) + c.body
                                              : "TPE1" + id3build::Syncsafe(n) + std::string("\0\x09", 2) + c.body;
    const std::string path = dir.file("bad.mp3");
    TempDir::Write(path, id3build::Tag(c.version, FrameBytes(c.version, {"TIT2", Latin("Title")}) + artist) + Audio());
    CSonavexCtrl ctrl;
    ctrl.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ(ctrl.GetAUDIOTitle(), u"Title");
    EXPECT_EQ(ctrl.GetAUDIOArtist(), u"");
    // Neither the generic save (which sees the artist as empty) nor a save
    // of another field loses or changes the frame.
    ctrl.SetAUDIOTitle(u"New title");
    ASSERT_TRUE(ctrl.AUDIOSaveChangesToFile(W(path)));
    EXPECT_NE(TagBytes(path).find(artist), std::string::npos);
    CSonavexCtrl again;
    again.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ(again.GetAUDIOTitle(), u"New title");
    // Setting the field replaces the frame it could not read.
    again.SetID3V2Artist(u"New artist");
    ASSERT_TRUE(again.ID3V2SaveChangesToFile(W(path)));
    EXPECT_EQ(TagBytes(path).find(artist), std::string::npos);
    const auto m = id3build::MutagenMany({path})[path];
    EXPECT_TRUE(Has(m, "TPE1|New artist"));
  }
}

// Tags of hundreds and of thousands of frames: every frame is read,
// and a save of one field keeps all of them.
TEST(Id3v2Kept, EveryFrameOfALargeTagIsReadAndKept) {
  TempDir dir;
  for (int count : {205, 10000}) {
    SCOPED_TRACE(count);
    std::string frames = FrameBytes(3, {"TIT2", Latin("Many")});
    for (int i = 1; i <= count; ++i)
      frames += FrameBytes(3, {"TXXX", Latin("d" + std::to_string(i)) + std::string(1, '\0') + "v" + std::to_string(i)});
    frames += FrameBytes(3, {"COMM", Comment("eng", "", "last")});
    const std::string path = dir.file("many.mp3");
    TempDir::Write(path, id3build::Tag(3, frames) + Audio());
    CSonavexCtrl ctrl;
    ctrl.AUDIOAnalyzeFile(W(path));
    ASSERT_EQ(ctrl.ID3V2GetUserTexts(), count);
    EXPECT_EQ(ctrl.ID3V2GetUserText(static_cast<int16_t>(count)), FromUtf8("v" + std::to_string(count)));
    EXPECT_EQ(ctrl.GetAUDIOComment(), u"last");  // behind all of them
    SaveTwiceKeepingTheRest(path);
    const auto m = id3build::MutagenMany({path})[path];
    EXPECT_EQ(std::count_if(m.begin(), m.end(), [](const std::string& l) { return l.rfind("TXXX|", 0) == 0; }), count);
    EXPECT_TRUE(Has(m, "TXXX|d" + std::to_string(count) + "|v" + std::to_string(count)));
    EXPECT_TRUE(Has(m, "COMM|eng||last"));
  }
}

// A tag of more frames than the table holds reads its first ones; a save,
// which would lose the others, is refused and changes nothing.
TEST(Id3v2Kept, ASaveThatCannotKeepEveryFrameIsRefused) {
  TempDir dir;
  std::string frames;
  const std::string one = FrameBytes(3, {"TXXX", std::string("\0d\0v", 4)});
  frames.reserve(one.size() * (CID3V2Tag::kMaxFrames + 2));
  for (int i = 0; i < CID3V2Tag::kMaxFrames + 2; ++i) frames += one;
  const std::string path = dir.file("toomany.mp3");
  TempDir::Write(path, id3build::Tag(3, frames) + Audio());
  const auto before = TempDir::Read(path);
  CID3V2Tag tag;
  ASSERT_TRUE(ReadTag(tag, path));
  EXPECT_EQ(tag.SlotsInUse(), CID3V2Tag::kMaxFrames);
  tag.State().lastError = 0;
  EXPECT_FALSE(tag.WriteToFile(W(path)));
  EXPECT_EQ(tag.State().lastError, kErrTooManyFrames);
  EXPECT_TRUE(TempDir::Read(path) == before);
}

// The members' 16-bit counts of a list longer than their index reaches
// give the items it can name, never a negative number.
TEST(Id3v2Kept, CountsOfListsBeyondTheIndexRange) {
  TempDir dir;
  std::string frames;
  for (int i = 1; i <= 33000; ++i) frames += FrameBytes(3, {"TXXX", "\0d"s + std::to_string(i) + "\0v"s});
  const std::string path = dir.file("long.mp3");
  TempDir::Write(path, id3build::Tag(3, frames) + Audio());
  CSonavexCtrl ctrl;
  ctrl.AUDIOAnalyzeFile(W(path));
  EXPECT_EQ(ctrl.m_ID3V2.GetUserTextCount(), 33000);
  EXPECT_EQ(ctrl.ID3V2GetUserTexts(), INT16_MAX);
  EXPECT_EQ(ctrl.ID3V2GetUserTextDescription(INT16_MAX), u"d32767");
}

// A version-2.4 timestamp of several values reads as several years, as a
// version-2.3 year frame of several values does, and saves of other fields
// keep every value.
TEST(Id3v2Kept, SeveralYearsOfATimestamp) {
  struct Case {
    const char* name;
    int version;
    std::string frame;
    std::u16string years;
    std::string mutagen;  // mutagen's line of the frame
  };
  const std::string twoYears = "\0" "2019\0" "2020"s;
  const Case cases[] = {
      {"2.4 timestamp", 4, FrameBytes(4, {"TDRC", twoYears}), u"2019\0" "2020"s, "TDRC|2019/2020"},
      {"2.4 timestamps with dates", 4, FrameBytes(4, {"TDRC", "\0" "2019-05-01\0" "2020-06-02T10:20"s}),
       u"2019\0" "2020"s, "TDRC|2019-05-01/2020-06-02 10:20"},
      {"2.3 year frame", 3, FrameBytes(3, {"TYER", twoYears}), u"2019\0" "2020"s, "TYER|2019/2020"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("years.mp3");
    TempDir::Write(path, id3build::Tag(c.version, FrameBytes(c.version, {"TIT2", Latin("Title")}) + c.frame) + Audio());
    CSonavexCtrl ctrl;
    ctrl.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ(ctrl.GetID3V2Year(), c.years);
    EXPECT_EQ(ctrl.GetAUDIOYear(), c.years);
    ASSERT_TRUE(Has(id3build::MutagenMany({path})[path], c.mutagen));
    SaveTwiceKeepingTheRest(path);
    EXPECT_TRUE(Has(id3build::MutagenMany({path})[path], c.mutagen));
  }
  {  // The years written back as they read change nothing; new years go
     // into their values, which keep their dates.
    const std::string path = dir.file("years.mp3");
    TempDir::Write(path, id3build::Tag(4, FrameBytes(4, {"TDRC", "\0" "2019-05-01\0" "2020"s})) + Audio());
    CID3V2Tag tag;
    ASSERT_TRUE(ReadTag(tag, path));
    ASSERT_TRUE(tag.SetYear(tag.GetYear()));
    EXPECT_EQ(tag.GetRecordingTime(), u"2019-05-01\0" "2020"s);
    ASSERT_TRUE(tag.SetYear(u"2021\0" "2022"s));
    EXPECT_EQ(tag.GetRecordingTime(), u"2021-05-01\0" "2022"s);
    ASSERT_TRUE(tag.SetYear(u"2023"));  // one year for several values: the first keeps its date
    EXPECT_EQ(tag.GetRecordingTime(), u"2023-05-01");
  }
  {  // The year of each value as the value's own timestamp gives it (its
     // first four digits, else the whole value); empty values count for
     // nothing.
    const std::string path = dir.file("years.mp3");
    TempDir::Write(path, id3build::Tag(4, FrameBytes(4, {"TDRC", "\0\0" "1990s\0\0" "99\0" "2019-05-01T10:20\0" "20190\0"s})) + Audio());
    CID3V2Tag tag;
    ASSERT_TRUE(ReadTag(tag, path));
    EXPECT_EQ(tag.GetYear(), u"1990\0" "99\0" "2019\0" "20190"s);
  }
  {  // A timestamp of 100,000 dates reads as the year of every one.
    std::string dates;
    std::u16string years;
    for (int i = 0; i < 100000; ++i) {
      const std::string year = std::to_string(1900 + i % 120);
      dates += '\0' + year + "-05-01";
      years += (i ? u"\0"s : u""s) + std::u16string(year.begin(), year.end());
    }
    const std::string path = dir.file("years.mp3");
    TempDir::Write(path, id3build::Tag(4, FrameBytes(4, {"TDRC", dates})) + Audio());
    CSonavexCtrl ctrl;
    ctrl.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ(ctrl.GetID3V2Year(), years);
    EXPECT_EQ(ctrl.GetAUDIOYear(), years);
  }
}
