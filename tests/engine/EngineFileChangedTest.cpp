// A song's file changed by another program at any moment from its open:
// before its copy into memory, during the copy, after it, or while a song
// too large to hold is read from its file. The file is copied over in place
// (as cp does: cut to nothing, then written), rewritten in place (as rsync
// --inplace does: written over from its start, then cut to its new
// length), cut, made longer, replaced by a new file renamed over it, or
// deleted; what it becomes is another song, shorter or longer, or the same
// song saved by a tagger (its sound moved back by a long comment). The deck
// (a tempo stream on the manual clock) plays on: every render returns;
// what is heard is the song as opened or the new file's sound at the same
// place, never a burst and never silence before the end of what the file
// holds, and the song plays to that end; afterwards no engine thread is
// left busy. Test hooks make the window before the copy as wide as the test
// wants (the copy waits for it) and the held size small (a song too large
// to hold).
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "RunCommand.h"
#include "TempDir.h"
#include "engine/Engine.h"
#include "engine/decode/FileView.h"

using namespace enginetest;
using engine::decode::SongBytes;

namespace {

using Bytes = std::vector<unsigned char>;

// Ends the test program, naming what it waited for, when a step does not
// return within its time (a render or a free that hangs would else hold
// the test run up until its own time ran out).
class Watchdog {
 public:
  Watchdog(std::string what, int seconds) : what_(std::move(what)) {
    thread_ = std::thread([this, seconds] {
      std::unique_lock<std::mutex> lock(m_);
      if (!cv_.wait_for(lock, std::chrono::seconds(seconds), [this] { return done_; })) {
        std::fprintf(stderr, "\nHUNG: %s has not returned after %d s\n", what_.c_str(), seconds);
        std::fflush(stderr);
        std::_Exit(3);
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Stops the copy of a song into memory at one of its steps (before piece
// `stop` of it is read; at its check after the last piece, where it has
// fewer) until the test lets it go on.
class CopyGate {
 public:
  explicit CopyGate(int stop) : stop_(stop) {
    SongBytes::SetCopyHookForTest([this](int64_t done, int64_t count) { Step(done, count); });
  }
  ~CopyGate() {
    Open();
    SongBytes::SetCopyHookForTest({});
  }
  // Waits until the copy stands at its stop.
  void WaitArrived() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return arrived_ || open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  void Step(int64_t done, int64_t count) {
    std::unique_lock<std::mutex> lock(m_);
    const int step = steps_++;
    if (open_ || stop_ < 0 || (step != stop_ && done < count)) return;
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }

  int stop_;
  int steps_ = 0;
  bool arrived_ = false;
  bool open_ = false;
  std::mutex m_;
  std::condition_variable cv_;
};

// The held sizes for the life of a case.
struct HeldSizes {
  HeldSizes(int64_t most, int64_t atOnce) { SongBytes::SetSizesForTest(most, atOnce); }
  ~HeldSizes() { SongBytes::SetSizesForTest(-1, -1); }
};

constexpr size_t kBlock = 1024;   // frames per render
constexpr size_t kWindow = 441;   // frames a window of 10 ms holds

// Plays `path` on a deck's stream to its end, calling `change` (once) when
// `at` frames have been heard; what was heard (stereo), and the frames
// heard when the change came (or -1).
struct Heard {
  std::vector<float> samples;
  int64_t changedAt = -1;
  size_t frames() const { return samples.size() / 2; }
};

template <typename Change>
Heard Play(const std::string& path, size_t at, size_t limit, Change change, bool waitForCopy = false) {
  Heard heard;
  const engine::Handle dec = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode);
  const engine::Handle h = dec ? engine::CreateTempoStream(dec, engine::kFreeSource) : 0;
  if (!h) return heard;
  if (waitForCopy) engine::WaitForBackgroundWork();
  engine::Play(h, false);
  for (size_t frames = 0; engine::IsActive(h) == engine::kPlaying && frames < limit; frames += kBlock) {
    if (heard.changedAt < 0 && frames >= at) {
      change();
      heard.changedAt = static_cast<int64_t>(frames);
    }
    const std::vector<float> block = Render(kBlock);
    heard.samples.insert(heard.samples.end(), block.begin(), block.end());
  }
  // Trailing silence after the song's end is not the song.
  size_t end = heard.samples.size();
  while (end > 0 && heard.samples[end - 1] == 0.0f) --end;
  heard.samples.resize((end + 1) / 2 * 2);
  engine::FreeStream(h);
  return heard;
}

Heard PlayAlone(const std::string& path) {
  return Play(path, SIZE_MAX, 44100 * 30, [] {});
}

double WindowRms(const std::vector<float>& s, size_t w) {
  const size_t from = w * kWindow * 2, to = std::min(s.size(), from + kWindow * 2);
  if (to <= from) return 0;
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

float WindowPeak(const std::vector<float>& s, size_t w) {
  const size_t from = w * kWindow * 2, to = std::min(s.size(), from + kWindow * 2);
  float peak = 0;
  for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(s[i]));
  return peak;
}

float Peak(const std::vector<float>& s) {
  float peak = 0;
  for (float v : s) peak = std::max(peak, std::fabs(v));
  return peak;
}

// Whether window w of `heard` is the window of `reference` `lag` frames
// later (the same sound), but for coding noise.
bool SameAt(const std::vector<float>& heard, const std::vector<float>& reference, size_t w, int64_t lag) {
  const int64_t from = static_cast<int64_t>(w * kWindow * 2), shift = 2 * lag;
  const int64_t to = from + static_cast<int64_t>(kWindow * 2);
  if (to > static_cast<int64_t>(heard.size()) || from + shift < 0 || to + shift > static_cast<int64_t>(reference.size()))
    return false;
  double diff = 0, ref = 0;
  for (int64_t i = from; i < to; ++i) {
    const double r = reference[static_cast<size_t>(i + shift)];
    const double d = static_cast<double>(heard[static_cast<size_t>(i)]) - r;
    diff += d * d;
    ref += r * r;
  }
  return diff <= 0.04 * ref + 1e-6 * static_cast<double>(to - from);
}

// Whether window w of `heard` is the sound of `reference` at the same
// place: at the same time, or up to `near` frames off it. The tempo stage,
// meeting the new sound, joins it where its waveform fits best (a few
// milliseconds off) and makes the difference up later; a WMA decoder's seek
// lands up to a tenth of a second off, which is the decoder's own matter.
// `lag` keeps the last difference found, which is tried first.
bool Same(const std::vector<float>& heard, const std::vector<float>& reference, size_t w, int64_t near,
          int64_t& lag) {
  if (SameAt(heard, reference, w, 0)) {
    lag = 0;
    return true;
  }
  if (lag != 0 && SameAt(heard, reference, w, lag)) return true;
  for (int64_t d = 1; d <= near; ++d) {
    for (const int64_t l : {d, -d}) {
      if (SameAt(heard, reference, w, l)) {
        lag = l;
        return true;
      }
    }
  }
  return false;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// Saves a long comment into the song at argv[1] (in place), as a tagger
// does: the sound moves back in the file.
constexpr const char* kTagger = R"(import sys
from mutagen import File
from mutagen.id3 import COMM, ID3
from mutagen.mp3 import MP3
from mutagen.wave import WAVE
path = sys.argv[1]
f = File(path)
if isinstance(f, (MP3, WAVE)):
    if f.tags is None: f.add_tags()
    f.tags.add(COMM(encoding=3, lang="eng", desc="", text="x" * 100000))
elif path.endswith(".wma"):
    f["Description"] = ["x" * 100000]
else:
    f["COMMENT"] = "x" * 100000
f.save()
)";

enum class Change { kCopyOver, kRewrite, kCut, kGrow, kReplace, kDelete };
const char* const kChangeNames[] = {"copied over", "rewritten in place", "cut", "made longer", "replaced", "deleted"};
// When the copy into memory is made: before the change (the test waits for
// it before the song plays); after the change (the copy waits before its
// first piece); during it (the change comes while the copy waits before a
// later piece, or before its check); never (a song too large to hold).
enum class Copy { kBefore, kAfter, kDuring, kNever };
const char* const kCopyNames[] = {"copied before the change", "copied after the change", "copied during the change",
                                  "never copied"};
// What another program's save makes of the song: another song, shorter or
// longer, or the same song with its sound moved by a tag.
enum class Content { kShorter, kLonger, kRetagged };
const char* const kContentNames[] = {"a shorter song", "a longer song", "the song retagged"};

struct Case {
  std::string format;
  Change change = Change::kCopyOver;
  Copy copy = Copy::kBefore;
  Content content = Content::kShorter;
  size_t at = 0;           // frames heard before the change
  double cutTo = 0;        // what a cut leaves, of the file's size
  size_t grow = 0;         // bytes a longer file gains
  int copyStop = 0;        // the copy's piece where it waits (kDuring)
  std::string song = "song";  // the song's name, and the other song's (or by `content`)
  std::string other;
  std::string Name() const {
    std::string name = format + ", " + kChangeNames[static_cast<int>(change)];
    if (change == Change::kCopyOver || change == Change::kRewrite || change == Change::kReplace)
      name += std::string(" with ") + kContentNames[static_cast<int>(content)];
    if (change == Change::kCut) name += " to " + std::to_string(cutTo);
    if (change == Change::kGrow) name += " by " + std::to_string(grow) + " bytes";
    name += " after " + std::to_string(at) + " frames, " + kCopyNames[static_cast<int>(copy)];
    if (copy == Copy::kDuring) name += " (piece " + std::to_string(copyStop) + ")";
    return name;
  }
};

class FileChanged : public ManualClockTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // The song (6 s, a sweep over a steady tone: a jump anywhere changes
    // what plays), a shorter and a longer other song (other sweeps, other
    // tones), each in every format.
    struct Song {
      const char* name;
      const char* synth;
    };
    const Song songs[] = {{"song", "synth 6 sine 200-3000 sine 330 vol 0.4"},
                          {"shorter", "synth 3.5 sine 2500-400 sine 520 vol 0.3"},
                          {"longer", "synth 9 sine 300-1800 sine 740 vol 0.35"}};
    std::string make = "set -e\n";
    for (const Song& s : songs) {
      const std::string wav = dir_->file(std::string(s.name) + ".src.wav");
      const std::string base = dir_->file(s.name);
      make += "sox -q -n -r 44100 -c 2 -b 16 " + Quoted(wav) + " " + s.synth + "\n";
      make += "lame --quiet -b 128 " + Quoted(wav) + " " + Quoted(base + ".mp3") + "\n";
      make += "flac --silent -f -o " + Quoted(base + ".flac") + " " + Quoted(wav) + "\n";
      make += "oggenc --quiet -q 3 -o " + Quoted(base + ".ogg") + " " + Quoted(wav) + "\n";
      make += "ffmpeg -nostdin -loglevel error -y -i " + Quoted(wav) + " -c:a wmav2 -b:a 128k " +
              Quoted(base + ".wma") + "\n";
      make += "cp " + Quoted(wav) + " " + Quoted(base + ".wav") + "\n";
    }
    TempDir::Write(dir_->file("tagger.py"), std::string(kTagger));
    for (const char* format : kFormats) {
      const std::string song = dir_->file(std::string("song.") + format);
      const std::string retagged = dir_->file(std::string("retagged.") + format);
      make += "cp " + Quoted(song) + " " + Quoted(retagged) + "\n";
      make += "/usr/bin/python3 " + Quoted(dir_->file("tagger.py")) + " " + Quoted(retagged) + "\n";
    }
    int status = -1;
    made_ = RunCommand("sh -c " + Quoted(make) + " 2>&1", &status);
    if (status != 0) return;
    made_.clear();
    ok_ = true;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // What a file plays alone, once per file.
  static const Heard& Reference(const std::string& path) {
    auto it = references_.find(path);
    if (it == references_.end()) it = references_.emplace(path, PlayAlone(path)).first;
    return it->second;
  }

  static std::string Path(const char* name, const std::string& format) { return dir_->file(name + ("." + format)); }

  void RunCase(const Case& c);

  static constexpr const char* kFormats[] = {"mp3", "flac", "ogg", "wma", "wav"};
  static TempDir* dir_;
  static bool ok_;
  static std::string made_;
  static std::map<std::string, Heard> references_;
};

TempDir* FileChanged::dir_ = nullptr;
bool FileChanged::ok_ = false;
std::string FileChanged::made_;
std::map<std::string, Heard> FileChanged::references_;

void WriteAll(int fd, const Bytes& b) {
  size_t done = 0;
  while (done < b.size()) {
    const ssize_t n = write(fd, b.data() + done, b.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

void FileChanged::RunCase(const Case& c) {
  SCOPED_TRACE(c.Name());
  const std::string played = dir_->file("played." + c.format);
  const std::string song = Path(c.song.c_str(), c.format);
  std::filesystem::remove(played);
  std::filesystem::copy_file(song, played);
  const char* newName = !c.other.empty()                ? c.other.c_str()
                        : c.content == Content::kShorter ? "shorter"
                        : c.content == Content::kLonger  ? "longer"
                                                         : "retagged";
  const Bytes newSong = TempDir::Read(Path(newName, c.format));
  const Bytes oldSong = TempDir::Read(song);

  // What the file holds once changed, played alone: the reference for the
  // sound after the change.
  std::string after = song;
  if (c.change == Change::kCopyOver || c.change == Change::kRewrite) after = Path(newName, c.format);
  if (c.change == Change::kCut) {
    after = dir_->file("cut." + c.format);
    Bytes cut(oldSong.begin(), oldSong.begin() + static_cast<std::ptrdiff_t>(c.cutTo * oldSong.size()));
    TempDir::Write(after, cut);
    references_.erase(after);
  }
  const Heard& old = Reference(song);
  const Heard& now = Reference(after);
  ASSERT_GT(old.frames(), 44100u) << "the song plays";

  const HeldSizes sizes(c.copy == Copy::kNever ? 0 : -1, -1);
  CopyGate gate(c.copy == Copy::kAfter ? 0 : c.copy == Copy::kDuring ? c.copyStop : -1);
  Heard heard;
  {
    const Watchdog watch("playing " + c.Name(), 120);
    heard = Play(played, c.at, 44100 * 20, [&] {
      if (c.copy == Copy::kDuring) gate.WaitArrived();
      switch (c.change) {
        case Change::kCopyOver: {
          const int fd = open(played.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
          ASSERT_GE(fd, 0);
          WriteAll(fd, newSong);
          close(fd);
          break;
        }
        case Change::kRewrite: {
          const int fd = open(played.c_str(), O_WRONLY | O_CLOEXEC);
          ASSERT_GE(fd, 0);
          WriteAll(fd, newSong);
          ASSERT_EQ(ftruncate(fd, static_cast<off_t>(newSong.size())), 0);
          close(fd);
          break;
        }
        case Change::kCut:
          ASSERT_EQ(truncate(played.c_str(), static_cast<off_t>(c.cutTo * oldSong.size())), 0);
          break;
        case Change::kGrow: {
          const int fd = open(played.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          ASSERT_GE(fd, 0);
          Bytes more(c.grow);
          uint32_t x = static_cast<uint32_t>(c.grow);
          for (unsigned char& b : more) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
          WriteAll(fd, more);
          close(fd);
          break;
        }
        case Change::kReplace: {
          const std::string fresh = dir_->file("fresh." + c.format);
          TempDir::Write(fresh, newSong);
          ASSERT_EQ(rename(fresh.c_str(), played.c_str()), 0);
          break;
        }
        case Change::kDelete: ASSERT_EQ(unlink(played.c_str()), 0); break;
      }
      gate.Open();
    }, c.copy == Copy::kBefore);
    gate.Open();
  }
  {
    // No engine thread is left busy with the song: its copy and its scan
    // end, and so does the worker's hold on it (the stream is freed).
    const Watchdog watch("the engine's threads after " + c.Name(), 120);
    engine::WaitForBackgroundWork();
  }
  ASSERT_GT(heard.frames(), 0u);
  const bool changed = heard.changedAt >= 0;
  const size_t changedAt = changed ? static_cast<size_t>(heard.changedAt) : heard.frames();
  // A change the song's file does not see (a new file renamed over it, a
  // delete), or one after the copy, leaves the song as it was.
  const bool seen = changed && c.change != Change::kReplace && c.change != Change::kDelete && c.copy != Copy::kBefore;

  const float loudest = std::max(Peak(old.samples), Peak(now.samples));
  const double quiet = 0.05 * WindowRms(old.samples, 100);
  const size_t windows = heard.frames() / kWindow;
  int strange = 0, strangeInAll = 0, longestStrange = 0, silent = 0, longestSilent = 0;
  size_t firstStrange = SIZE_MAX;
  const int64_t near = c.format == "wma" ? 4410 : 661;
  int64_t oldLag = 0, newLag = 0;
  for (size_t w = 0; w < windows; ++w) {
    ASSERT_LE(WindowPeak(heard.samples, w), 1.25f * loudest) << "a burst at " << w * 10 << " ms";
    const bool before = (w + 1) * kWindow <= changedAt;
    const bool hushed = WindowRms(heard.samples, w) < quiet;
    // (Silence is looked at below, not searched for in the songs.)
    const int64_t nearHere = hushed ? 0 : near;
    const bool same = Same(heard.samples, old.samples, w, nearHere, oldLag) ||
                      (seen && !before && Same(heard.samples, now.samples, w, nearHere, newLag));
    if (before || !seen) {
      ASSERT_TRUE(same) << "at " << w * 10 << " ms the song is not the song as opened";
    }
    // Silence where either song has sound (a decoder that starts anew may
    // begin with a frame of it), but for the last window.
    const bool expectSound = WindowRms(old.samples, w) > quiet || WindowRms(now.samples, w) > quiet;
    if (expectSound && hushed && w + 1 < windows) {
      longestSilent = std::max(longestSilent, ++silent);
    } else {
      silent = 0;
    }
    // Sound that is neither song.
    if (!same && !hushed) {
      ++strangeInAll;
      firstStrange = std::min(firstStrange, w);
      longestStrange = std::max(longestStrange, ++strange);
    } else {
      strange = 0;
    }
  }
  // Where the sound goes over from the old file to the new one, or to
  // silence, the two blend for a moment (the tempo stage's overlap); a
  // song cut short ends with its last frame's tail. Nothing else is heard.
  EXPECT_LE(longestStrange, 3) << "10 ms windows in a row that are neither song, from " << firstStrange * 10 << " ms";
  EXPECT_LE(strangeInAll, 12) << "10 ms windows that are neither song, the first at " << firstStrange * 10 << " ms";
  EXPECT_LE(longestSilent, 10) << "10 ms windows of silence in a row before the end";
  // The song plays to the end of what the file holds: the end of the song
  // as opened, or of the file's sound after the change (where that comes
  // after the change), but no further than either.
  const size_t tolerance = 44100 / 8;
  size_t end = old.frames();
  if (seen) end = std::max(changedAt, std::min(old.frames(), now.frames()));
  EXPECT_GE(heard.frames() + tolerance, end) << "the song stopped early";
  EXPECT_LE(heard.frames(), std::max(old.frames(), seen ? now.frames() : 0) + tolerance) << "the song played on";
}

// The test command runs a bounded number of cases (fewer under the
// sanitizers, which run the same code many times slower);
// DJVP_CHANGED_FILE_CASES asks for more (the fuzz script's long run),
// DJVP_CHANGED_FILE_SEED for another seed, and DJVP_CHANGED_ONLY for the one
// case to run (of those the seed draws), as a failure names it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kBoundedCases = 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kBoundedCases = 20;
#else
constexpr int kBoundedCases = 60;
#endif
#else
constexpr int kBoundedCases = 60;
#endif

int CaseCount() {
  const char* env = std::getenv("DJVP_CHANGED_FILE_CASES");
  return env ? std::max(1, std::atoi(env)) : kBoundedCases;
}

TEST_F(FileChanged, SeededChangesAtAnyMomentNeverHoldTheDeckAndPlayOldOrNewSound) {
  ASSERT_TRUE(ok_) << "sox, lame, flac, oggenc, ffmpeg or mutagen missing:\n" << made_;
  const char* seedEnv = std::getenv("DJVP_CHANGED_FILE_SEED");
  const unsigned seed = seedEnv ? static_cast<unsigned>(std::strtoul(seedEnv, nullptr, 10)) : 6601;
  std::mt19937 random(seed);
  const int cases = CaseCount();
  // Every case runs; each failing one is told with its first failure.
  std::vector<std::string> failing;
  for (int i = 0; i < cases; ++i) {
    Case c;
    c.format = kFormats[std::uniform_int_distribution<int>(0, 4)(random)];
    c.change = static_cast<Change>(std::uniform_int_distribution<int>(0, 5)(random));
    // A song too large to hold (as a WAV of hours is) is never copied.
    c.copy = c.format == "wav" ? Copy::kNever : static_cast<Copy>(std::uniform_int_distribution<int>(0, 3)(random));
    c.content = static_cast<Content>(std::uniform_int_distribution<int>(0, 2)(random));
    // From the open (0 frames heard) to the song's end (6 s).
    c.at = std::uniform_int_distribution<size_t>(0, 6 * 44100)(random);
    c.cutTo = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    c.grow = std::uniform_int_distribution<size_t>(1, 300000)(random);
    c.copyStop = std::uniform_int_distribution<int>(1, 4)(random);
    if (const char* only = std::getenv("DJVP_CHANGED_ONLY"); only && std::atoi(only) != i) continue;
    testing::TestPartResultArray results;
    {
      const testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      RunCase(c);
    }
    for (int k = 0; k < results.size(); ++k) {
      if (!results.GetTestPartResult(k).failed()) continue;
      failing.push_back("case " + std::to_string(i) + ": " + c.Name() + ": " + results.GetTestPartResult(k).message());
      std::fprintf(stderr, "%s\n", failing.back().c_str());
      break;
    }
  }
  EXPECT_TRUE(failing.empty()) << failing.size() << " of " << cases << " cases of seed " << seed
                               << " failed, the first: " << (failing.empty() ? "" : failing.front());
}

// A deck loads an MP3 and plays it; a moment later another program copies
// a smaller MP3 over it in place (as a file manager does), before the
// song's copy into memory. The deck plays what it had read of the song,
// then the new file's sound from the same place to its end; every render
// returns, and the engine's threads are done with the song when it ends.
// (Before, the decoder and the scan read past the file's new end over and
// over, a core each: a render never returned.)
TEST_F(FileChanged, AnMp3CopiedOverJustAfterItsLoadPlaysTheNewFileToItsEnd) {
  ASSERT_TRUE(ok_) << made_;
  // Larger than the frame walk's block, so that the walk reads the file
  // again after the change.
  int status = -1;
  const std::string out = RunCommand(
      "sox -q -n -r 44100 -c 2 -b 16 " + Quoted(dir_->file("long.wav")) + " synth 12 sine 200-3000 sine 330 vol 0.4 && " +
          "lame --quiet -b 320 " + Quoted(dir_->file("long.wav")) + " " + Quoted(Path("long", "mp3")) + " && " +
          "sox -q -n -r 44100 -c 2 -b 16 " + Quoted(dir_->file("long-other.wav")) +
          " synth 8 sine 2500-400 sine 520 vol 0.3 && " + "lame --quiet -b 320 " + Quoted(dir_->file("long-other.wav")) +
          " " + Quoted(Path("long-other", "mp3")) + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_GT(std::filesystem::file_size(Path("long-other", "mp3")), 256u * 1024);
  Case c;
  c.format = "mp3";
  c.song = "long";
  c.other = "long-other";
  c.change = Change::kCopyOver;
  c.copy = Copy::kAfter;
  c.at = 44100 / 5;
  RunCase(c);
}

}  // namespace
