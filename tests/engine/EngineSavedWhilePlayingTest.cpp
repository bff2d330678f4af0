// A song plays on as it was opened whatever happens to its file while it
// plays: another program's save into it in place (a tagger adding a cover
// at the front, which moves the audio back, or taking one out, which moves
// it forward; a long comment), a replace, a delete, a cut. What the deck
// plays (a tempo stream on the manual clock) is compared, sample for
// sample, with what it plays of an untouched copy of the same file, and so
// is the length it shows. The songs are made here with sox and the
// encoders; the saves are mutagen's (Debian: python3-mutagen), run as
// another process at a seeded moment of the song.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "EngineTestUtil.h"
#include "RunCommand.h"
#include "TempDir.h"
#include "engine/Engine.h"

using namespace enginetest;

namespace {

// Saves into the song at argv[2] as taggers do, in place: "cover" adds a
// 300 KB picture, "uncover" takes the pictures out, "comment" adds a
// comment of 200 KB; "replace" writes a copy with a cover and renames it
// over the song.
constexpr const char* kTagger = R"(import base64, os, random, shutil, sys
from mutagen import File
from mutagen.asf import ASFByteArrayAttribute
from mutagen.flac import FLAC, Picture
from mutagen.id3 import APIC, COMM
from mutagen.mp3 import MP3
from mutagen.oggvorbis import OggVorbis
action, path = sys.argv[1], sys.argv[2]
data = b"\xff\xd8\xff\xe0" + random.Random(7).randbytes(300000)
text = "x" * 100000 if path.endswith(".wma") else "x" * 200000
target = path
if action == "replace":
    path = os.path.join(os.path.dirname(target), "new-" + os.path.basename(target))
    shutil.copy(target, path)
    action = "cover"
f = File(path)
if isinstance(f, MP3):
    if f.tags is None: f.add_tags()
    if action == "cover": f.tags.add(APIC(encoding=3, mime="image/jpeg", type=3, desc="", data=data))
    if action == "uncover": f.tags.delall("APIC")
    if action == "comment": f.tags.add(COMM(encoding=3, lang="eng", desc="", text=text))
elif isinstance(f, FLAC):
    p = Picture(); p.type = 3; p.mime = "image/jpeg"; p.data = data
    if action == "cover": f.add_picture(p)
    if action == "uncover": f.clear_pictures()
    if action == "comment": f["COMMENT"] = text
elif isinstance(f, OggVorbis):
    p = Picture(); p.type = 3; p.mime = "image/jpeg"; p.data = data
    if action == "cover": f["METADATA_BLOCK_PICTURE"] = [base64.b64encode(p.write()).decode("ascii")]
    if action == "uncover": del f["METADATA_BLOCK_PICTURE"]
    if action == "comment": f["COMMENT"] = text
else:
    mime, desc = "image/jpeg\0".encode("utf-16-le"), "\0".encode("utf-16-le")
    picture = bytes([3]) + len(data).to_bytes(4, "little") + mime + desc + data
    if action == "cover": f["WM/Picture"] = [ASFByteArrayAttribute(picture)]
    if action == "uncover": del f["WM/Picture"]
    if action == "comment": f["Description"] = [text]
f.save()
if path != target: os.replace(path, target)
)";

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// What a deck played of a song, to its end: the samples, and the length it
// showed at the moment of the change and at the end.
struct Played {
  std::vector<float> samples;
  int64_t lengthBefore = -1;
  int64_t lengthAfter = -1;
  int64_t lengthAtEnd = -1;
};

// Plays `path` on a deck to its end, calling `change` once `at` frames have
// been heard.
template <typename Change>
Played Play(const std::string& path, size_t at, Change change) {
  Played p;
  const engine::Handle dec = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode);
  const engine::Handle h = dec ? engine::CreateTempoStream(dec, engine::kFreeSource) : 0;
  EXPECT_NE(h, 0u) << path;
  if (!h) return p;
  // The song's copy into memory and its scan run on the engine's threads;
  // waiting for them here makes the two plays the same.
  engine::WaitForBackgroundWork();
  engine::Play(h, false);
  constexpr size_t kBlock = 1024;
  constexpr size_t kLimit = 44100 * 30;
  bool changed = false;
  for (size_t frames = 0; engine::IsActive(h) == engine::kPlaying && frames < kLimit; frames += kBlock) {
    if (!changed && frames >= at) {
      p.lengthBefore = engine::Length(h);
      change();
      changed = true;
      p.lengthAfter = engine::Length(h);
    }
    const std::vector<float> block = Render(kBlock);
    p.samples.insert(p.samples.end(), block.begin(), block.end());
  }
  EXPECT_TRUE(changed) << "the song ended before the change";
  p.lengthAtEnd = engine::Length(h);
  engine::FreeStream(h);
  return p;
}

// Where two renderings first differ, in seconds; -1 where they do not.
double FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return static_cast<double>(i / 2) / 44100;
  return a.size() == b.size() ? -1 : static_cast<double>(n / 2) / 44100;
}

class SavedWhilePlaying : public ManualClockTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // Eight seconds of a sweep over a steady tone: a jump anywhere in the
    // song changes what plays.
    const std::string wav = dir_->file("song.wav");
    const std::string make =
        "sox -q -n -r 44100 -c 2 -b 16 " + Quoted(wav) + " synth 8 sine 200-3000 sine 330 vol 0.4 && " +
        "lame --quiet -b 128 " + Quoted(wav) + " " + Quoted(dir_->file("song.mp3")) + " && " +
        "flac --silent -f -o " + Quoted(dir_->file("song.flac")) + " " + Quoted(wav) + " && " +
        "oggenc --quiet -q 3 -o " + Quoted(dir_->file("song.ogg")) + " " + Quoted(wav) + " && " +
        "ffmpeg -nostdin -loglevel error -y -i " + Quoted(wav) + " -c:a wmav2 -b:a 128k " +
        Quoted(dir_->file("song.wma"));
    int status = -1;
    RunCommand(make + " 2>&1", &status);
    made_ = status == 0;
    TempDir::Write(dir_->file("tagger.py"), std::string(kTagger));
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static bool Tag(const std::string& action, const std::string& path) {
    int status = -1;
    const std::string out =
        RunCommand("/usr/bin/python3 " + Quoted(dir_->file("tagger.py")) + " " + action + " " + Quoted(path) + " 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << out;
    return status == 0;
  }

  static TempDir* dir_;
  static bool made_;
};

TempDir* SavedWhilePlaying::dir_ = nullptr;
bool SavedWhilePlaying::made_ = false;

TEST_F(SavedWhilePlaying, TheDeckPlaysTheSongAsOpenedToItsEnd) {
  ASSERT_TRUE(made_) << "sox, lame, flac, oggenc or ffmpeg missing";
  // Each change: what stands in the file before the song opens (a cover,
  // for the save that takes it out), and what happens to it while it plays.
  struct Change {
    const char* name;
    const char* before;  // a tagger's action before the open, or null
    const char* during;  // a tagger's action, or "delete" or "cut"
  };
  const Change changes[] = {
      {"a cover added", nullptr, "cover"},       {"a cover taken out", "cover", "uncover"},
      {"a long comment added", nullptr, "comment"}, {"replaced by a copy with a cover", nullptr, "replace"},
      {"deleted", nullptr, "delete"},            {"cut to half its size", nullptr, "cut"},
  };
  std::mt19937 random(6302);
  for (const char* format : {"mp3", "flac", "ogg", "wma"}) {
    for (const Change& c : changes) {
      // Somewhere between one and six seconds into the song.
      const size_t at = std::uniform_int_distribution<size_t>(44100, 6 * 44100)(random);
      SCOPED_TRACE(testing::Message() << format << ", " << c.name << " after " << at << " frames");
      const std::string song = dir_->file(std::string("song.") + format);
      const std::string untouched = dir_->file(std::string("untouched.") + format);
      const std::string played = dir_->file(std::string("played.") + format);
      std::filesystem::copy_file(song, untouched, std::filesystem::copy_options::overwrite_existing);
      if (c.before && !Tag(c.before, untouched)) continue;
      std::filesystem::copy_file(untouched, played, std::filesystem::copy_options::overwrite_existing);

      const Played reference = Play(untouched, at, [] {});
      const Played p = Play(played, at, [&] {
        const std::string what = c.during;
        if (what == "delete")
          EXPECT_EQ(unlink(played.c_str()), 0);
        else if (what == "cut")
          std::filesystem::resize_file(played, std::filesystem::file_size(played) / 2);
        else
          Tag(what, played);
      });
      ASSERT_GT(reference.samples.size(), 44100u * 2 * 7) << "the untouched song plays whole";
      EXPECT_EQ(FirstDifference(p.samples, reference.samples), -1)
          << "the first difference (s); played " << p.samples.size() / 2 << " frames of "
          << reference.samples.size() / 2;
      EXPECT_EQ(p.lengthAfter, p.lengthBefore) << "the length shown stays";
      EXPECT_EQ(p.lengthBefore, reference.lengthBefore);
      EXPECT_EQ(p.lengthAtEnd, reference.lengthAtEnd);
    }
  }
}

}  // namespace
