// The generic save writes only the fields that changed: each of its seven
// fields left as the analysis read it keeps what another tagger wrote
// there, a frame this library cannot read (encrypted) among it. And a
// version-2.3 tag that another tagger gave a timestamp frame of several
// values (and no year frame) reads as all of its years.
#include "ID3V2Tag.h"
#include "Id3v2Build.h"
#include "Id3v2TestSupport.h"
#include "SonavexCtrl.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace sonavex;
using namespace id3test;
using id3build::Frame;
using namespace std::string_literals;

namespace {

std::string Audio() {
  const auto d = TempDir::Read(DJVP_TEST_FIXTURES "/mpeg/cbr128_joint.mp3");
  return std::string(d.begin(), d.end());
}
std::string TagBytes(const std::string& path) {
  const auto d = TempDir::Read(path);
  return std::string(d.begin(), d.begin() + static_cast<long>(TagSizeOf(d)));
}

// The seven fields: the frame of each in versions 2.3 and 2.4, a content
// for it, and the control's members.
struct Field {
  const char* name;
  const char* id3;
  const char* id4;
  std::string content;
  const std::u16string& (CSonavexCtrl::*get)();
  void (CSonavexCtrl::*set)(const std::u16string&);
};
const Field kFields[] = {
    {"title", "TIT2", "TIT2", "\0Title"s, &CSonavexCtrl::GetAUDIOTitle, &CSonavexCtrl::SetAUDIOTitle},
    {"artist", "TPE1", "TPE1", "\0Artist"s, &CSonavexCtrl::GetAUDIOArtist, &CSonavexCtrl::SetAUDIOArtist},
    {"album", "TALB", "TALB", "\0Album"s, &CSonavexCtrl::GetAUDIOAlbum, &CSonavexCtrl::SetAUDIOAlbum},
    {"comment", "COMM", "COMM", "\0eng\0Comment"s, &CSonavexCtrl::GetAUDIOComment, &CSonavexCtrl::SetAUDIOComment},
    {"genre", "TCON", "TCON", "\0Genre"s, &CSonavexCtrl::GetAUDIOGenre, &CSonavexCtrl::SetAUDIOGenre},
    {"track", "TRCK", "TRCK", "\0" "7/12"s, &CSonavexCtrl::GetAUDIOTrack, &CSonavexCtrl::SetAUDIOTrack},
    {"year", "TYER", "TDRC", "\0" "1999"s, &CSonavexCtrl::GetAUDIOYear, &CSonavexCtrl::SetAUDIOYear},
};

}  // namespace

// For each of the seven fields, in versions 2.3 and 2.4: another tagger's
// encrypted frame of that field, beside readable frames of the other six.
// The generic save of another field keeps the encrypted frame byte for
// byte, adds nothing, and leaves every frame mutagen reads as it was but
// the one changed.
TEST(Id3v2GenericSave, EachFieldLeftUnchangedKeepsAnUnreadableFrame) {
  struct Row {
    std::string name, path, kept;
    const Field* unreadable;
    const Field* changed;
  };
  TempDir dir;
  std::vector<Row> rows;
  for (int version : {3, 4}) {
    for (const Field& f : kFields) {
      const Field* changed = &f == &kFields[0] ? &kFields[1] : &kFields[0];
      std::string frames, kept;
      for (const Field& other : kFields) {
        Frame frame{version == 3 ? other.id3 : other.id4, other.content};
        frame.encrypt = &other == &f;
        const std::string bytes = id3build::FrameBytes(version, frame);
        if (frame.encrypt) kept = bytes;
        frames += bytes;
      }
      Row r{std::string("2.") + char('0' + version) + " " + f.name,
            dir.file(std::to_string(version) + f.name + ".mp3"), kept, &f, changed};
      TempDir::Write(r.path, id3build::Tag(version, frames) + Audio());
      rows.push_back(r);
    }
  }
  std::vector<std::string> paths;
  for (const Row& r : rows) paths.push_back(r.path);
  auto before = id3build::MutagenMany(paths);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CSonavexCtrl ctrl;
    ctrl.AUDIOAnalyzeFile(W(r.path));
    EXPECT_EQ((ctrl.*r.unreadable->get)(), u"");
    (ctrl.*r.changed->set)(u"Changed");
    ASSERT_TRUE(ctrl.AUDIOSaveChangesToFile(W(r.path))) << ctrl.m_State.lastError;
    EXPECT_NE(TagBytes(r.path).find(r.kept), std::string::npos) << "the unreadable frame was not kept";
    CSonavexCtrl again;
    again.AUDIOAnalyzeFile(W(r.path));
    EXPECT_EQ((again.*r.unreadable->get)(), u"");
    EXPECT_EQ((again.*r.changed->get)(), u"Changed");
  }
  auto after = id3build::MutagenMany(paths);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string changedId = r.changed->id3;  // the title or the artist: the same in both versions
    auto without = [&](std::vector<std::string> lines) {
      lines.erase(std::remove_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(changedId + "|", 0) == 0; }),
                  lines.end());
      std::sort(lines.begin(), lines.end());
      return lines;
    };
    EXPECT_EQ(without(after[r.path]), without(before[r.path]));
    EXPECT_EQ(std::count(after[r.path].begin(), after[r.path].end(), changedId + "|Changed"), 1);
  }
}

// A version-2.3 tag without a year frame whose timestamp frame (which
// version 2.4 has, and some taggers write into 2.3 tags) holds two values
// reads as both years, as the same frame does in a version-2.4 tag; the
// date comes from the first. A save of another field keeps the frame.
TEST(Id3v2GenericSave, ATimestampOfTwoYearsWithoutAYearFrame) {
  struct Case {
    const char* name;
    std::string stamp;
    std::u16string date;
  };
  const Case cases[] = {
      {"two years", "\0" "2019\0" "2020"s, u""},
      {"two dates", "\0" "2019-05-01\0" "2020-06-02"s, u"0105"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stamp = id3build::FrameBytes(3, {"TDRC", c.stamp});
    const std::string path = dir.file("stamp.mp3");
    TempDir::Write(path, id3build::Tag(3, id3build::FrameBytes(3, {"TIT2", "\0Title"s}) + stamp) + Audio());
    CSonavexCtrl ctrl;
    ctrl.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ(ctrl.GetAUDIOYear(), u"2019\0" "2020"s);
    EXPECT_EQ(ctrl.GetID3V2Year(), u"2019\0" "2020"s);
    EXPECT_EQ(ctrl.GetID3V2Date(), c.date);
    ctrl.SetAUDIOTitle(u"New title");
    ASSERT_TRUE(ctrl.AUDIOSaveChangesToFile(W(path)));
    EXPECT_NE(TagBytes(path).find(stamp), std::string::npos);
    CSonavexCtrl again;
    again.AUDIOAnalyzeFile(W(path));
    EXPECT_EQ(again.GetAUDIOYear(), u"2019\0" "2020"s);
  }
}
