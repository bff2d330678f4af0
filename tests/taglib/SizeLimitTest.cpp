// Saves under a limit on the size of the files the process may write
// (RLIMIT_FSIZE, `ulimit -f`), with SIGXFSZ at its default: a write past
// the limit would end the process. Each save runs in a child process. A save
// that would write past the limit anywhere (its new file, the song itself
// rewritten in place, either file of the journal beside a song with two
// names) fails with 27 (EFBIG) before it changes anything: the child ends
// normally, the song is byte for byte the old one, carries no mark, and
// nothing of the save is left beside it. A write that ends exactly at the
// limit is allowed, and a limit well above what a save writes lets it
// through.
#include "MpegTestSupport.h"
#include "SafeWrite.h"
#include "SaveKinds.h"
#include "SaveTestSupport.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace sonavex;
using namespace savekinds;
using mpegtest::W;
using savetest::InChild;
using savetest::BornAt;
using savetest::TakesUserAttributes;

namespace {

constexpr char kMark[] = "user.sonavex.rewrite";
constexpr int64_t kBlock = 4096;

// A save of a song: how the song is made, and the save on a control that
// analysed it.
struct LimitedSave {
  std::string name;
  std::function<void(const std::string& path, const std::filesystem::path& scratch)> make;
  std::function<bool(CSonavexCtrl&, const std::u16string&)> save;
  std::string as;  // the song's name
};

// A picture file of 3 MB (bytes that do not compress, as a photo's).
std::string BigCover(const std::filesystem::path& folder) {
  const std::string path = (folder / "cover.jpg").string();
  if (!std::filesystem::exists(path)) {
    std::mt19937 rng(7);
    std::string bytes(3 << 20, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    bytes[0] = static_cast<char>(0xFF);
    bytes[1] = static_cast<char>(0xD8);
    TempDir::Write(path, bytes);
  }
  return path;
}

// An MP3 that a save gives a 3 MB cover: the song grows by the cover.
LimitedSave CoverSave() {
  static std::string cover;
  return {"Mp3GrownByACover",
          [](const std::string& path, const std::filesystem::path& scratch) {
            std::filesystem::copy_file(FixturePath("mpeg", "cbr128_stereo_noinfo.mp3"), path);
            cover = BigCover(scratch);
          },
          [](CSonavexCtrl& c, const std::u16string& p) {
            c.SetID3V2Title(u"With a cover");
            return c.ID3V2SetPicture(W(cover), u"front", 1, 3, 0) && c.ID3V2SaveChangesToFile(p);
          },
          "song.mp3"};
}

LimitedSave FromKind(const SaveKind& kind) {
  return {kind.name, [&kind](const std::string& path, const std::filesystem::path&) { MakeSong(kind, path); },
          kind.save, kind.as};
}

const SaveKind& Kind(const std::string& name) {
  return *std::find_if(std::begin(kKinds), std::end(kKinds), [&](const SaveKind& k) { return k.name == name; });
}

// A song made for the save in a folder of its own (with a second name in a
// folder beside it when `twoNames`).
struct Song {
  TempDir dir;
  std::string path, twin;
  Song(const LimitedSave& save, bool twoNames, const std::filesystem::path& scratch) {
    std::filesystem::create_directory(dir.path() / "a");
    path = (dir.path() / "a" / save.as).string();
    save.make(path, scratch);
    if (twoNames) {
      std::filesystem::create_directory(dir.path() / "b");
      twin = (dir.path() / "b" / save.as).string();
      std::filesystem::create_hard_link(path, twin);
    }
  }
  // Names of ours beside the song, in either folder.
  std::set<std::string> Ours() const {
    std::set<std::string> names;
    for (const auto& folder : std::filesystem::directory_iterator(dir.path()))
      for (const auto& e : std::filesystem::directory_iterator(folder.path()))
        if (e.path().filename().string().rfind(".sonavex-", 0) == 0) names.insert(e.path().filename().string());
    return names;
  }
  bool Marked() const { return getxattr(path.c_str(), kMark, nullptr, 0) >= 0; }
};

// In a child process whose file sizes are limited to `limit` bytes, SIGXFSZ
// at its default: what `body` gives, or minus the signal that ended it.
int UnderLimit(rlim_t limit, const std::function<int()>& body) {
  return InChild([&] {
    signal(SIGXFSZ, SIG_DFL);
    rlimit r{};
    getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = limit;
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) return -2000;
    return body();
  });
}

// The save in a child process whose file sizes are limited to `limit` bytes,
// SIGXFSZ at its default: 0 when it saved, the last error when it failed,
// minus the signal that ended the child.
int SaveUnderLimit(const LimitedSave& save, const std::string& path, rlim_t limit) {
  return UnderLimit(limit, [&] {
    CSonavexCtrl c;
    if (c.AUDIOAnalyzeFile(W(path)) == kFormatNone) return -3000;
    return save.save(c, W(path)) ? 0 : static_cast<int>(c.AUDIOGetLastErrorNumber());
  });
}

// What the save writes without a limit: the new song.
Bytes NewSong(const LimitedSave& save, const std::filesystem::path& scratch) {
  Song song(save, false, scratch);
  CSonavexCtrl c;
  EXPECT_NE(c.AUDIOAnalyzeFile(W(song.path)), kFormatNone);
  EXPECT_TRUE(save.save(c, W(song.path))) << save.name << ": " << c.AUDIOGetLastErrorNumber();
  return TempDir::Read(song.path);
}

// The most a rewrite in place of a song with two names writes into one
// file: the song while its blocks go in (one byte longer than a new song
// that is not shorter), or the journal's copy of the old song followed by
// the checksums of the new one's blocks.
int64_t MostWrittenInPlace(int64_t oldLength, int64_t newLength) {
  const int64_t song = newLength < oldLength ? oldLength : newLength + 1;
  return std::max(song, oldLength + (newLength + kBlock - 1) / kBlock * 8);
}

struct Row {
  LimitedSave save;
  bool twoNames;
  // The limit, from the old and the new song's lengths.
  std::function<int64_t(int64_t oldLength, int64_t newLength)> limit;
  bool saved;  // the save goes through (else it fails with 27)
  std::string what;
};

void CheckRow(const Row& row, const std::filesystem::path& scratch) {
  SCOPED_TRACE(row.save.name + (row.twoNames ? ", two names, " : ", one name, ") + row.what);
  const Bytes fresh = NewSong(row.save, scratch);
  Song song(row.save, row.twoNames, scratch);
  const Bytes old = TempDir::Read(song.path);
  ASSERT_NE(old, fresh);
  const int64_t limit = row.limit(static_cast<int64_t>(old.size()), static_cast<int64_t>(fresh.size()));
  const int result = SaveUnderLimit(row.save, song.path, static_cast<rlim_t>(limit));
  EXPECT_EQ(result, row.saved ? 0 : EFBIG) << "limit " << limit << " (old " << old.size() << ", new "
                                           << fresh.size() << "); a negative result is the signal that ended it";
  EXPECT_TRUE(TempDir::Read(song.path) == (row.saved ? fresh : old));
  if (row.twoNames) {
    EXPECT_EQ(std::filesystem::hard_link_count(song.path), 2u);
    EXPECT_TRUE(TempDir::Read(song.twin) == TempDir::Read(song.path));
  }
  EXPECT_FALSE(song.Marked());
  EXPECT_EQ(song.Ours(), std::set<std::string>{});
}

}  // namespace

// The saves a limit used to cut short (the process ended by SIGXFSZ), and
// the same with every kind of save that writes a new file: each save whose
// file would pass the limit fails with 27 and changes nothing; the same
// save with a limit at exactly what it writes goes through.
TEST(SizeLimit, ASaveThatWouldPassTheLimitFailsWith27AndChangesNothing) {
  TempDir scratch;
  const bool attributes = TakesUserAttributes(scratch.path());
  const auto between = [](int64_t o, int64_t n) { return o + (n - o) / 2; };
  const auto atNew = [](int64_t, int64_t n) { return n; };
  const auto atOld = [](int64_t o, int64_t) { return o; };
  std::vector<Row> rows = {
      {CoverSave(), false, between, false, "limit between the old and the new length"},
      {CoverSave(), true, atNew, false, "limit at the new length"},
      {FromKind(Kind("FlacRewrite")), true, atOld, false, "limit at the old length"},
      {CoverSave(), false, atNew, true, "limit at the new length"},
      {CoverSave(), true, MostWrittenInPlace, true, "limit at the most it writes into one file"},
      {CoverSave(), true, [](int64_t o, int64_t n) { return MostWrittenInPlace(o, n) - 1; }, false,
       "limit one byte below the most it writes into one file"},
      // A save that makes the song shorter: the journal's copy of the old
      // song, with the table after it, is the longest file it writes.
      {FromKind(Kind("ApeRemoval")), true, atOld, false, "limit at the old length"},
      {FromKind(Kind("ApeRemoval")), true, MostWrittenInPlace, true, "limit at the most it writes into one file"},
  };
  // Every kind of save that writes a new file: with one name a limit one
  // byte short of the new song, with two a limit at the new song's length
  // (the song is one byte longer while its blocks go in, or the journal's
  // copy of a longer old song is longer still).
  for (const SaveKind& kind : kKinds) {
    if (kind.inPlace) continue;
    rows.push_back({FromKind(kind), false, [](int64_t, int64_t n) { return n - 1; }, false, "limit one byte short"});
    rows.push_back({FromKind(kind), true, atNew, false, "limit at the new length"});
  }
  for (const Row& row : rows) {
    if (row.twoNames && !attributes) continue;
    CheckRow(row, scratch.path());
  }
}

// Honest saves: a limit well above what any save writes lets every kind of
// save through, with one name and with two, SIGXFSZ at its default.
TEST(SizeLimit, ALimitAboveWhatTheSaveWritesLetsEverySaveThrough) {
  TempDir scratch;
  const bool attributes = TakesUserAttributes(scratch.path());
  const auto above = [](int64_t o, int64_t n) { return 2 * std::max(o, n) + (1 << 20); };
  std::vector<LimitedSave> saves = {CoverSave()};
  for (const SaveKind& kind : kKinds) saves.push_back(FromKind(kind));
  for (const LimitedSave& save : saves)
    for (const bool twoNames : {false, true})
      if (!twoNames || attributes) CheckRow({save, twoNames, above, true, "limit well above"}, scratch.path());
}

// The layer's other writes that can make a file longer: a cut that
// lengthens a file, and the put-back of a copy of the earlier form (named
// by the file's inode number). Past the limit each fails with 27, the file
// as it was (the copy kept); up to exactly the limit it goes through.
TEST(SizeLimit, TheLayersOtherWritesPastTheLimitFailWith27) {
  TempDir dir;
  const std::string file = dir.file("file.bin");
  for (const rlim_t limit : {rlim_t{29999}, rlim_t{30000}}) {
    const bool over = limit < 30000;
    SCOPED_TRACE(over ? "a cut to one byte past the limit" : "a cut to the limit");
    TempDir::Write(file, std::string(20000, 'o'));
    EXPECT_EQ(UnderLimit(limit, [&] { return safefile::TruncateInPlace(file, 30000); }), over ? EFBIG : 0);
    EXPECT_EQ(std::filesystem::file_size(file), over ? 20000u : 30000u);
  }
  // A song with two names torn by a killed save of the earlier form, its
  // copy (born after it) beside it.
  const std::string song = dir.file("song.bin"), old(30000, 'o');
  TempDir::Write(song, std::string(20000, 't'));
  std::filesystem::create_hard_link(song, dir.file("twin.bin"));
  statx_timestamp songBorn{};
  if (!BornAt(song, songBorn)) GTEST_SKIP() << "no birth times here";
  struct stat st;
  ASSERT_EQ(stat(song.c_str(), &st), 0);
  char name[48];
  std::snprintf(name, sizeof name, ".sonavex-old-%llx", static_cast<unsigned long long>(st.st_ino));
  const std::string copy = dir.file(name);
  for (int tries = 0; tries < 100000; ++tries) {
    TempDir::Write(copy, old);
    statx_timestamp born{};
    ASSERT_TRUE(BornAt(copy, born));
    if (born.tv_sec > songBorn.tv_sec || (born.tv_sec == songBorn.tv_sec && born.tv_nsec > songBorn.tv_nsec)) break;
    std::filesystem::remove(copy);
  }
  EXPECT_EQ(UnderLimit(29999, [&] { return safefile::SweepFolder(dir.path().string()); }), EFBIG);
  EXPECT_TRUE(TempDir::Read(song) == Bytes(20000, 't'));
  EXPECT_TRUE(std::filesystem::exists(copy));
  EXPECT_EQ(UnderLimit(30000, [&] { return safefile::SweepFolder(dir.path().string()); }), 0);
  EXPECT_TRUE(TempDir::Read(song) == Bytes(old.begin(), old.end()));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

namespace {

// In the child: the step at which the limit is lowered, and to what (the
// step's offset plus `above`, or `to` where that is not negative).
safefile::Step g_lowerAt;
int64_t g_lowerTo = -1, g_above = 0;
bool g_lowered = false;
void LowerTheLimit(safefile::Step step, int64_t offset, int64_t) {
  if (g_lowered || step != g_lowerAt) return;
  g_lowered = true;
  rlimit r{};
  getrlimit(RLIMIT_FSIZE, &r);
  r.rlim_cur = static_cast<rlim_t>(g_lowerTo >= 0 ? g_lowerTo : offset + g_above);
  setrlimit(RLIMIT_FSIZE, &r);
}

}  // namespace

// The limit lowered while a save runs, after the save's own check, SIGXFSZ
// ignored (as the program has it): the write that meets the limit fails
// with EFBIG, and the save with it, the song whole and old, no mark and
// nothing left beside it. Amid the copy of the audio into a new file; and
// in a rewrite in place of a song with two names, right before it makes the
// song longer, and amid its writes into the song (then the old song goes
// back, within the limit).
TEST(SizeLimit, ALimitLoweredAmidASaveFailsItWithTheOldSongWhole) {
  TempDir scratch;
  const bool attributes = TakesUserAttributes(scratch.path());
  struct Case {
    const char* what;
    bool twoNames;
    safefile::Step at;
    bool toOld;  // lowered to the old song's length, else to one byte past the step's offset
  };
  const Case cases[] = {
      {"amid the copy of the audio", false, safefile::Step::kCopied, false},
      {"before the song is made longer", true, safefile::Step::kOldKept, true},
      {"amid the writes into the song", true, safefile::Step::kOverwriting, true},
  };
  const LimitedSave save = CoverSave();
  for (const Case& c : cases) {
    if (c.twoNames && !attributes) continue;
    SCOPED_TRACE(c.what);
    Song song(save, c.twoNames, scratch.path());
    const Bytes old = TempDir::Read(song.path);
    const int result = InChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      safefile::Hooks().copyChunk = 1024;  // many pieces, so that some come after the limit is lowered
      g_lowerAt = c.at;
      g_lowerTo = c.toOld ? static_cast<int64_t>(old.size()) : -1;
      g_above = 1;
      safefile::Hooks().step = LowerTheLimit;
      CSonavexCtrl ctrl;
      if (ctrl.AUDIOAnalyzeFile(W(song.path)) == kFormatNone) return -3000;
      const bool saved = save.save(ctrl, W(song.path));
      if (!g_lowered) return -4000;
      return saved ? 0 : static_cast<int>(ctrl.AUDIOGetLastErrorNumber());
    });
    EXPECT_EQ(result, EFBIG);
    EXPECT_TRUE(TempDir::Read(song.path) == old);
    if (c.twoNames) {
      EXPECT_EQ(std::filesystem::hard_link_count(song.path), 2u);
    }
    EXPECT_FALSE(song.Marked());
    EXPECT_EQ(song.Ours(), std::set<std::string>{});
  }
}
