// What other taggers write in WMA, MP4 and APE tags is read and kept: WMA
// numbers and switches stay in their types through saves (a changed one
// goes back in its type), MP4 items in the 64-bit size form are read, and
// APE keys keep the spelling the file gave them. Files are made by mutagen
// at test time or built here byte by byte; saves are checked with mutagen.
#include "Bytes.h"
#include "MP4.h"
#include "Module.h"
#include "RunCommand.h"
#include "SonavexCtrl.h"
#include "TempDir.h"
#include "sonavex/Sonavex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace sonavex;
using namespace std::string_view_literals;

namespace {

using Bytes = std::vector<unsigned char>;

std::string RunPython(const std::string& script, const std::string& path) {
  TempDir dir;
  TempDir::Write(dir.file("s.py"), script);
  int status = -1;
  const std::string out = RunCommand("/usr/bin/python3 " + dir.file("s.py") + " '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// mutagen's reading of a tag as "key=value" lines, one per value, sorted.
std::map<std::string, std::string> MutagenView(const std::string& path, const char* reader) {
  std::map<std::string, std::string> view;
  std::istringstream in(RunPython(reader, path));
  std::string line;
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    std::string& v = view[line.substr(0, tab)];
    v += (v.empty() ? "" : "|") + line.substr(tab + 1);
  }
  return view;
}

// --- WMA ---------------------------------------------------------------------

// Attribute values with their types: "num:" for the three number types,
// "bool:", "bytes:" (hex); a string as it is. "@<stream>" follows a value
// of a Metadata object and "@lang" one of the Metadata Library.
const char* const kWmaReader = R"PY(
import sys, mutagen.asf as A
f = A.ASF(sys.argv[1])
for k, v in f.tags:
    if v.TYPE == A.UNICODE: s = v.value
    elif v.TYPE == A.BYTEARRAY: s = 'bytes:' + v.value.hex()
    elif v.TYPE == A.BOOL: s = 'bool:' + str(v.value)
    elif v.TYPE == A.WORD: s = 'word:' + str(v.value)
    elif v.TYPE == A.DWORD: s = 'dword:' + str(v.value)
    elif v.TYPE == A.QWORD: s = 'qword:' + str(v.value)
    else: s = 'guid:' + v.value.hex()
    if v.language is not None: s += '@lang'
    elif v.stream is not None: s += '@' + str(v.stream)
    print(k + '\t' + s)
)PY";

// ffmpeg's file retagged with numbers the way mutagen and many players store
// them, in the extended content description and in the two metadata objects.
const char* const kWmaNumbers = R"PY(
import sys, mutagen.asf as A
f = A.ASF(sys.argv[1])
t = f.tags
t['WM/TrackNumber'] = [A.ASFDWordAttribute(3)]
t['WM/Track'] = [A.ASFDWordAttribute(2)]
t['WM/BeatsPerMinute'] = [A.ASFDWordAttribute(128)]
t['WM/Mood'] = [A.ASFBoolAttribute(True)]
t['WM/EncodingTime'] = [A.ASFQWordAttribute(2**40 + 5)]
t['WM/Conductor'] = [A.ASFDWordAttribute(3000000000)]
t['WM/Year'] = [A.ASFDWordAttribute(2005, stream=1)]
t['WM/PartOfSet'] = [A.ASFWordAttribute(2, language=0)]
f.save()
)PY";

TEST(OtherTaggersKept, WmaNumbersKeepTheirTypes) {
  using Set = std::function<void(CSonavexCtrl&)>;
  struct Case {
    const char* what;
    Set change;
    std::map<std::string, std::string> expect;  // mutagen's values afterwards
  } cases[] = {
      // A save of the title (through the generic members) leaves every
      // number as it was, in its type and its object. (ffmpeg's own copies
      // of a changed field, "title" and "date", go with the old value.)
      {"title saved", [](CSonavexCtrl& c) { c.SetAUDIOTitle(u"New Title"); },
       {{"Title", "New Title"}, {"title", "<none>"}, {"WM/TrackNumber", "dword:3"}, {"WM/Track", "dword:2"},
        {"WM/BeatsPerMinute", "dword:128"}, {"WM/Mood", "bool:True"}, {"WM/EncodingTime", "qword:1099511627781"},
        {"WM/Conductor", "dword:3000000000"}, {"WM/Year", "dword:2005@1"}, {"WM/PartOfSet", "word:2@lang"}}},
      // A changed number goes back in the type it had.
      {"track number set", [](CSonavexCtrl& c) { c.SetWMATrackNumber(u"9"); },
       {{"WM/TrackNumber", "dword:9"}, {"WM/Track", "dword:8"}, {"WM/BeatsPerMinute", "dword:128"}}},
      {"tempo set", [](CSonavexCtrl& c) { c.SetWMABeatsPerMinute(u"140"); },
       {{"WM/BeatsPerMinute", "dword:140"}, {"WM/TrackNumber", "dword:3"}}},
      {"switch set", [](CSonavexCtrl& c) { c.SetWMAMood(u"false"); }, {{"WM/Mood", "bool:False"}}},
      {"year of a Metadata object set", [](CSonavexCtrl& c) { c.SetWMAYear(u"1999"); }, {{"WM/Year", "dword:1999"}, {"date", "<none>"}}},
      {"64-bit number set", [](CSonavexCtrl& c) { c.SetWMAEncodingTime(u"18446744073709551615"); },
       {{"WM/EncodingTime", "qword:18446744073709551615"}}},
      // A value the type cannot hold as it reads is written as a string.
      {"track number set to a text", [](CSonavexCtrl& c) { c.SetWMATrackNumber(u"9/12"); },
       {{"WM/TrackNumber", "9/12"}, {"WM/Track", "dword:8"}}},
      {"tempo set to a word", [](CSonavexCtrl& c) { c.SetWMABeatsPerMinute(u"fast"); }, {{"WM/BeatsPerMinute", "fast"}}},
      {"tempo with a leading zero", [](CSonavexCtrl& c) { c.SetWMABeatsPerMinute(u"0128"); },
       {{"WM/BeatsPerMinute", "0128"}}},
      {"16-bit number too large", [](CSonavexCtrl& c) { c.SetWMAPartOfSet(u"70000"); }, {{"WM/PartOfSet", "70000"}}},
      {"32-bit number too large", [](CSonavexCtrl& c) { c.SetWMAConductor(u"4294967296"); },
       {{"WM/Conductor", "4294967296"}}},
      {"switch set to a number", [](CSonavexCtrl& c) { c.SetWMAMood(u"1"); }, {{"WM/Mood", "1"}}},
      {"track number cleared", [](CSonavexCtrl& c) { c.SetWMATrackNumber(u""); },
       {{"WM/TrackNumber", "<none>"}, {"WM/Track", "<none>"}}},
  };
  TempDir base;
  const std::string numbers = base.file("numbers.wma");
  std::filesystem::copy_file(std::string(DJVP_TEST_FIXTURES) + "/wma/plain.wma", numbers);
  RunPython(kWmaNumbers, numbers);
  const auto before = MutagenView(numbers, kWmaReader);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    const std::string path = dir.file("song.wma");
    std::filesystem::copy_file(numbers, path);
    CSonavexCtrl c;
    ASSERT_EQ(c.AUDIOAnalyzeFile(FromUtf8(path)), kFormatWMA);
    // Numbers read as their decimals, a 32-bit one unsigned.
    EXPECT_EQ(c.GetWMATrackNumber(), u"3");
    EXPECT_EQ(c.GetWMABeatsPerMinute(), u"128");
    EXPECT_EQ(c.GetWMAConductor(), u"3000000000");
    EXPECT_EQ(c.GetWMAYear(), u"2005");
    EXPECT_EQ(c.GetWMAPartOfSet(), u"2");
    EXPECT_EQ(c.GetWMAMood(), u"true");
    k.change(c);
    // The title through the generic save, the other fields through the WMA one.
    const bool generic = std::string(k.what) == "title saved";
    ASSERT_TRUE(generic ? c.AUDIOSaveChangesToFile(FromUtf8(path)) : c.WMASaveChangesToFile(FromUtf8(path)))
        << c.AUDIOGetLastErrorNumber();
    auto expect = before;
    for (const auto& [key, value] : k.expect) {
      if (value == "<none>")
        expect.erase(key);
      else
        expect[key] = value;
    }
    EXPECT_EQ(MutagenView(path, kWmaReader), expect);
  }
}

// --- MP4 ---------------------------------------------------------------------

[[gnu::noinline]] void PutBE(Bytes& b, uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// An atom in the 32-bit size form, or (wide) in the 64-bit one: size field
// 1, the type, then the size in 64 bits (wideSize when given).
Bytes Atom(const std::string& type, const Bytes& body, bool wide = false, uint64_t wideSize = 0) {
  Bytes b;
  PutBE(b, wide ? 1 : body.size() + 8, 4);
  b.insert(b.end(), type.begin(), type.end());
  if (wide) PutBE(b, wideSize ? wideSize : body.size() + 16, 8);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const auto& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}
Bytes Text(const std::string& s, bool wide = false) {
  Bytes body = {0, 0, 0, 1, 0, 0, 0, 0};
  body.insert(body.end(), s.begin(), s.end());
  return Atom("data", body, wide);
}

// Which atoms of the path to the items are in the 64-bit form.
struct Wide {
  bool ftyp = false, moov = false, udta = false, meta = false, ilst = false;
};

Bytes Song(const Bytes& items, Wide w = {}) {
  const Bytes hdlr = Atom("hdlr", Cat({Bytes(8, 0), {'m', 'd', 'i', 'r'}, Bytes(13, 0)}));
  const Bytes meta = Atom("meta", Cat({{0, 0, 0, 0}, hdlr, Atom("ilst", items, w.ilst)}), w.meta);
  return Cat({Atom("ftyp", {'M', '4', 'A', ' ', 0, 0, 0, 0, 'i', 's', 'o', 'm'}, w.ftyp),
              Atom("moov", Atom("udta", meta, w.udta), w.moov), Atom("mdat", Bytes(64, 7))});
}

const std::string kNam = "\xA9nam", kArt = "\xA9" "ART", kAlb = "\xA9" "alb";

TEST(OtherTaggersKept, Mp4ItemsInTheLongSizeFormAreRead) {
  const Bytes title = Atom(kNam, Text("Title")), artist = Atom(kArt, Text("Artist"));
  const Bytes album = Atom(kAlb, Text("Album"));
  struct Case {
    const char* what;
    Bytes file;
    std::u16string_view title, artist, album;
  } cases[] = {
      {"first item long", Song(Cat({Atom(kNam, Text("Title"), true), artist, album})), u"Title"sv, u"Artist"sv, u"Album"sv},
      {"middle item long", Song(Cat({title, Atom(kArt, Text("Artist"), true), album})), u"Title"sv, u"Artist"sv, u"Album"sv},
      {"data atom long", Song(Cat({title, Atom(kArt, Text("Artist", true)), album})), u"Title"sv, u"Artist"sv, u"Album"sv},
      {"two data atoms, one long", Song(Cat({title, Atom(kArt, Cat({Text("A"), Text("B", true)})), album})), u"Title"sv,
       u"A\0B"sv, u"Album"sv},
      {"item list long", Song(Cat({title, artist, album}), {.ilst = true}), u"Title"sv, u"Artist"sv, u"Album"sv},
      {"meta long", Song(Cat({title, artist, album}), {.meta = true}), u"Title"sv, u"Artist"sv, u"Album"sv},
      {"udta long", Song(Cat({title, artist, album}), {.udta = true}), u"Title"sv, u"Artist"sv, u"Album"sv},
      {"moov long", Song(Cat({title, artist, album}), {.moov = true}), u"Title"sv, u"Artist"sv, u"Album"sv},
      {"ftyp long", Song(Cat({title, artist, album}), {.ftyp = true}), u"Title"sv, u"Artist"sv, u"Album"sv},
      {"every atom long",
       Song(Cat({Atom(kNam, Text("Title", true), true), Atom(kArt, Text("Artist", true), true),
                 Atom(kAlb, Text("Album", true), true)}),
            {true, true, true, true, true}),
       u"Title"sv, u"Artist"sv, u"Album"sv},
      // Hostile sizes end the item list where they stand; what came before stays.
      {"long size below its header", Song(Cat({title, Atom(kArt, Text("Artist"), true, 15), album})), u"Title"sv, u""sv,
       u""sv},
      {"long size past the list", Song(Cat({title, Atom(kArt, Text("Artist"), true, 1000), album})), u"Title"sv, u""sv,
       u""sv},
      {"long size of 2^64 - 1", Song(Cat({title, Atom(kArt, Text("Artist"), true, ~0ull), album})), u"Title"sv, u""sv,
       u""sv},
      {"long size cut off", Song(Cat({title, Bytes{0, 0, 0, 1, 0xA9, 'A', 'R', 'T', 0, 0}})), u"Title"sv, u""sv, u""sv},
      {"long data atom without its type", Song(Cat({title, Atom(kArt, Atom("data", {0, 0, 0, 1}, true)), album})),
       u"Title"sv, u""sv, u"Album"sv},
      {"long data atom past its item",
       Song(Cat({title, Atom(kArt, Cat({Bytes{0, 0, 0, 1, 'd', 'a', 't', 'a'}, Bytes{0, 0, 0, 0, 0, 0, 1, 0}})),
                 album})),
       u"Title"sv, u""sv, u"Album"sv},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    const std::string path = dir.file("song.m4a");
    TempDir::Write(path, k.file);
    CMP4 mp4;
    mp4.State().fileSize = static_cast<int32_t>(k.file.size());
    TagFile f;
    ASSERT_TRUE(f.Open(path, TagFile::Mode::Read));
    ASSERT_TRUE(mp4.Read(f));
    EXPECT_EQ(mp4.GetVersion(), u"Apple AAC audio only");
    EXPECT_EQ(mp4.GetField(14), k.title);
    EXPECT_EQ(mp4.GetField(1), k.artist);
    EXPECT_EQ(mp4.GetField(0), k.album);
  }
}

// --- APE ---------------------------------------------------------------------

Bytes LE(uint32_t v) { return {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                               static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)}; }

Bytes ApeItem(const std::string& key, const std::string& value, uint32_t flags = 0) {
  Bytes b = Cat({LE(static_cast<uint32_t>(value.size())), LE(flags)});
  b.insert(b.end(), key.begin(), key.end());
  b.push_back(0);
  b.insert(b.end(), value.begin(), value.end());
  return b;
}

// A tag of the items: a version 1000 one has a footer only, a version 2000
// one a header too.
Bytes ApeTag(uint32_t version, const std::vector<Bytes>& items) {
  Bytes body;
  for (const auto& i : items) body.insert(body.end(), i.begin(), i.end());
  const uint32_t size = static_cast<uint32_t>(body.size() + 32), count = static_cast<uint32_t>(items.size());
  auto frame = [&](uint32_t flags) {
    Bytes f = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X'};
    for (uint32_t v : {version, size, count, flags}) f = Cat({f, LE(v)});
    return Cat({f, Bytes(8, 0)});
  };
  if (version == 1000) return Cat({body, frame(0)});
  return Cat({frame(0xA0000000u), body, frame(0x80000000u)});
}

const char* const kApeReader = R"PY(
import sys
from mutagen.apev2 import APEv2
t = APEv2(sys.argv[1])
for k in t.keys():
    print(k + '\t' + ('/'.join(t[k]) if t[k].kind == 0 else bytes(t[k].value).hex()))
)PY";

TEST(OtherTaggersKept, ApeKeysKeepTheirSpelling) {
  struct Case {
    const char* what;
    uint32_t version;
    std::vector<Bytes> items;
    std::map<std::string, std::string> expect;  // mutagen's keys and values after the save
  } cases[] = {
      {"version 1000", 1000,
       {ApeItem("Title", "Old"), ApeItem("Artist", "Someone"), ApeItem("year", "1999"), ApeItem("Composer", "C")},
       {{"Title", "New"}, {"Artist", "Someone"}, {"year", "1999"}, {"Composer", "C"}, {"ALBUM", "Added"}}},
      {"version 2000", 2000,
       {ApeItem("title", "Old"), ApeItem("ArTiSt", "Someone"), ApeItem("GENRE", "House"), ApeItem("Composer", "C")},
       {{"title", "New"}, {"ArTiSt", "Someone"}, {"GENRE", "House"}, {"Composer", "C"}, {"ALBUM", "Added"}}},
      // A binary item of a known key gives way to the text under its spelling.
      {"binary item replaced", 2000,
       {ApeItem("Title", std::string("\0\1", 2), 2), ApeItem("Artist", "Someone")},
       {{"Title", "New"}, {"Artist", "Someone"}, {"ALBUM", "Added"}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    TempDir dir;
    const std::string path = dir.file("song.mp3");
    const Bytes audio = TempDir::Read(std::string(DJVP_TEST_FIXTURES) + "/mpeg/cbr128_stereo_noinfo.mp3");
    TempDir::Write(path, Cat({audio, ApeTag(k.version, k.items)}));
    CSonavexCtrl c;
    ASSERT_EQ(c.AUDIOAnalyzeFile(FromUtf8(path)), kFormatMPEG);
    // Keys are looked up without case.
    EXPECT_EQ(c.GetAPEArtist(), u"Someone");
    c.SetAPETitle(u"New");
    c.SetAPEAlbum(u"Added");
    ASSERT_TRUE(c.APESaveChangesToFile(FromUtf8(path))) << c.AUDIOGetLastErrorNumber();
    EXPECT_EQ(MutagenView(path, kApeReader), k.expect);
    const Bytes now = TempDir::Read(path);
    EXPECT_EQ(Bytes(now.begin(), now.begin() + static_cast<long>(audio.size())), audio);
    CSonavexCtrl again;
    ASSERT_EQ(again.AUDIOAnalyzeFile(FromUtf8(path)), kFormatMPEG);
    EXPECT_EQ(again.GetAPETitle(), u"New");
    EXPECT_EQ(again.GetAPEAlbum(), u"Added");
  }
}

}  // namespace
