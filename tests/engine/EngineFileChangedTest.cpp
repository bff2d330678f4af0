// A song's file changed by another program at any moment from its open:
// before its copy into memory, during the copy, after it, or while a song
// too large to hold is read from its file. The file is copied over in place
// (as cp does: cut to nothing, then written), rewritten in place (as rsync
// --inplace does: written over from its start, then cut to its new
// length), cut, made longer (random bytes, as a download's next part, or
// another song), touched (its modification time alone), saved in place by
// a tagger that leaves the sound where it is, replaced by a new file
// renamed over it, or deleted; what a copy or a rewrite makes of it is
// another song, shorter or longer, the same song saved by a tagger (its
// sound moved back by a long comment), the same song with the stretch
// before its sound changed by as many bytes as its sound repeats after, or
// another version of the song that begins as it does. The song played may
// be one whose bytes repeat (digital silence before its sound, a WAV's
// constant samples, a looped beat) or a version of a song that shares its
// beginning with others. The writer writes at once, in pieces between the
// deck's reads, in pieces while the deck goes over to the file as it has
// become (in each of its tries, or each 10 ms of its waits), or goes on
// appending to it. The deck (a tempo stream on the manual clock, its
// renders made as the deck's worker makes them or by a thread that may
// wait) may be sought before the change and right after it.
//
// The deck plays on: every render returns; what is heard is the song as
// opened, or, where the song's bytes are gone from the file, the new
// file's sound at the same place (the sound heard is always the song's own
// at the time shown), never a burst, a repeat or a jump of the
// position, and never silence before the end of what the file holds; it
// ends at the loaded song's length, where the new file's sound ends, or,
// where the new file holds no sound at its place, with the notice of a song
// that holds no sound (a length of 0); its length never shows longer than
// the loaded song's; it has no more underrun than the same run without the
// change; afterwards no engine thread is left busy. Test hooks make the
// window before the copy as wide as the test wants (the copy waits for it),
// the held size small (a song too large to hold), and let a writer write
// during each try of a going over and in its waits.
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "EngineTestUtil.h"
#include "RunCommand.h"
#include "TempDir.h"
#include "engine/Decoder.h"
#include "engine/Engine.h"
#include "engine/decode/FileView.h"

using namespace enginetest;
using engine::decode::SongBytes;

namespace {

using Bytes = std::vector<unsigned char>;

// The test hooks this test sets: the most a song holds in memory, and the
// call in each try of a going over.
void SetMostHeld(int64_t most) { SongBytes::SetMostHeldForTest(most); }
void SetReopenHook(std::function<void(int)> hook) { engine::Decoder::SetReopenHookForTest(std::move(hook)); }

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

// The most held for the life of a case.
struct MostHeld {
  explicit MostHeld(int64_t most) { SetMostHeld(most); }
  ~MostHeld() { SetMostHeld(-1); }
};

constexpr size_t kBlock = 1024;   // frames per render
constexpr size_t kWindow = 441;   // frames a window of 10 ms holds
// The worker's search per step, scaled down with the songs (as the held
// size is): a walk through a song of a few megabytes takes many steps.
constexpr int64_t kWorkerSearch = 64 * 1024;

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

// A song's sound, with the running sum of its samples' squares.
struct Sound {
  explicit Sound(const std::vector<float>& s) : samples(s), squares(s.size() + 1, 0.0) {
    for (size_t i = 0; i < s.size(); ++i) squares[i + 1] = squares[i] + static_cast<double>(s[i]) * s[i];
  }
  const std::vector<float>& samples;
  std::vector<double> squares;
};

// Whether window w of `heard` is the reference's sound `shift` frames
// later (the same sound), but for coding noise. (A look that goes far
// wrong stops early.)
bool SameAt(const std::vector<float>& heard, const Sound& reference, size_t w, int64_t shift) {
  const int64_t from = static_cast<int64_t>(w * kWindow * 2), to = from + static_cast<int64_t>(kWindow * 2);
  if (to > static_cast<int64_t>(heard.size()) || from + 2 * shift < 0 ||
      to + 2 * shift > static_cast<int64_t>(reference.samples.size()))
    return false;
  const double ref = reference.squares[static_cast<size_t>(to + 2 * shift)] -
                     reference.squares[static_cast<size_t>(from + 2 * shift)];
  const double most = 0.04 * ref + 1e-6 * static_cast<double>(to - from);
  double diff = 0;
  for (int64_t i = from; i < to && diff <= most; ++i) {
    const double d = static_cast<double>(heard[static_cast<size_t>(i)]) - reference.samples[static_cast<size_t>(i + 2 * shift)];
    diff += d * d;
  }
  return diff <= most;
}

// Whether window w of `heard` is the sound of `reference` at `offset`
// frames from it: at that place, or up to `near` frames off it. The tempo
// stage, meeting the new sound, joins it where its waveform fits best (a
// few milliseconds off) and makes the difference up later; a WMA decoder's
// seek lands up to a tenth of a second off, which is the decoder's own
// matter. `lag` keeps the last difference found, which is tried first, and
// then the differences near it (the tempo stage's joins move it a little).
bool Same(const std::vector<float>& heard, const Sound& reference, size_t w, int64_t offset, int64_t near,
          int64_t& lag) {
  if (std::llabs(lag) > near) lag = 0;
  constexpr int64_t kNearLag = 160;
  for (const int64_t around : {lag, int64_t{0}}) {
    const int64_t reach = around == lag && lag != 0 ? std::min(near, kNearLag) : near;
    for (int64_t d = 0; d <= reach; ++d) {
      for (const int64_t l : {around + d, around - d}) {
        if (std::llabs(l) > near || (d == 0 && l != around)) continue;
        if (SameAt(heard, reference, w, offset + l)) {
          lag = l;
          return true;
        }
      }
    }
  }
  return false;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

void WriteAll(int fd, const Bytes& b, size_t from = 0, size_t to = SIZE_MAX) {
  to = std::min(to, b.size());
  while (from < to) {
    const ssize_t n = write(fd, b.data() + from, to - from);
    ASSERT_GT(n, 0);
    from += static_cast<size_t>(n);
  }
}

// Moves the file's modification time `seconds` on, as touch does.
void Touch(const std::string& path, int seconds) {
  struct stat st{};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += seconds;
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void Append(const std::string& path, const Bytes& b) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  WriteAll(fd, b);
  close(fd);
}

Bytes Junk(size_t n, uint32_t seed) {
  Bytes b(n);
  for (unsigned char& c : b) c = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 16);
  return b;
}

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

// The same song with its comment's text changed in place, as a tagger's
// save into the tag's own room leaves it: every byte of the sound where it
// was. The comment is the long run of "x" (one byte or two a letter).
Bytes TextChanged(Bytes b) {
  for (const size_t step : {size_t{1}, size_t{2}}) {
    size_t run = 0;
    for (size_t i = 0; i + step <= b.size(); i += step) {
      run = b[i] == 'x' && (step == 1 || b[i + 1] == 0) ? run + 1 : 0;
      if (run < 1000) continue;
      size_t from = i + step - run * step;
      while (from + step <= b.size() && b[from] == 'x') {
        b[from] = 'y';
        from += step;
      }
      return b;
    }
  }
  return {};
}

// An ID3v2.3 tag of `size` bytes that holds only padding.
Bytes PaddingTag(size_t size) {
  Bytes b = {'I', 'D', '3', 3, 0, 0};
  const size_t n = size - 10;
  for (const int shift : {21, 14, 7, 0}) b.push_back(static_cast<unsigned char>((n >> shift) & 0x7F));
  b.resize(size, 0);
  return b;
}

// Where a WAV's data chunk begins (its header), or 0.
size_t WavDataChunk(const Bytes& wav) {
  for (size_t at = 12; at + 8 <= wav.size();) {
    const size_t size = wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 | static_cast<size_t>(wav[at + 7]) << 24;
    if (std::memcmp(&wav[at], "data", 4) == 0) return at;
    at += 8 + size + (size & 1);
  }
  return 0;
}

// The WAV with a chunk of `size` bytes (even) before its data chunk, as a
// tagger's save leaves it: its sound `size + 8` bytes further on.
Bytes WithChunkBeforeData(const Bytes& wav, size_t size) {
  const size_t data = WavDataChunk(wav);
  Bytes b(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(data));
  b.insert(b.end(), {'J', 'U', 'N', 'K', static_cast<unsigned char>(size), static_cast<unsigned char>(size >> 8),
                     static_cast<unsigned char>(size >> 16), 0});
  b.resize(b.size() + size, 0);
  b.insert(b.end(), wav.begin() + static_cast<std::ptrdiff_t>(data), wav.end());
  const size_t riff = b.size() - 8;
  for (int i = 0; i < 4; ++i) b[4 + static_cast<size_t>(i)] = static_cast<unsigned char>(riff >> (8 * i));
  return b;
}

enum class Change { kCopyOver, kRewrite, kCut, kGrowJunk, kGrowSong, kTouch, kTagInPlace, kReplace, kDelete };
const char* const kChangeNames[] = {"copied over", "rewritten in place", "cut", "made longer by random bytes",
                                    "made longer by another song", "touched", "retagged in the tag's room",
                                    "replaced", "deleted"};
// When the copy into memory is made: before the change (the test waits for
// it before the song plays); after the change (the copy waits before its
// first piece); during it (the change comes while the copy waits before a
// later piece, or before its check); never (a song too large to hold).
enum class Copy { kBefore, kAfter, kDuring, kNever };
const char* const kCopyNames[] = {"copied before the change", "copied after the change", "copied during the change",
                                  "never copied"};
// What another program's copy or rewrite makes of the song: another song,
// shorter or longer, or the same song with its sound moved by a tag.
enum class Content { kShorter, kLonger, kRetagged };
const char* const kContentNames[] = {"a shorter song", "a longer song", "the song retagged"};
// How the other program writes: all at once; in pieces, one before each
// render after the change (a writer the deck reads faster than it
// writes); the first piece, then one in each try of the deck's going over
// to the file (a writer still writing while the deck goes over); at once,
// then 16 KB appended in each of the going over's first tries; the first
// piece, then one each 10 ms of the going over's waits for the file to
// stand still (a writer that writes more often than the deck waits); or,
// for a file made longer, appending on a thread of its own while the deck
// plays (a download).
enum class Writer { kAtOnce, kInPieces, kDuringGoingOver, kAppendsDuringGoingOver, kPaced, kKeepsAppending };
const char* const kWriterNames[] = {"at once",
                                    "in pieces between reads",
                                    "in pieces while the deck goes over",
                                    "at once, then appending while the deck goes over",
                                    "in pieces, one each 10 ms the deck waits for the file to stand still",
                                    "appending on and on"};

struct Case {
  std::string format;
  std::string song = "song";  // the song played
  Change change = Change::kCopyOver;
  Copy copy = Copy::kBefore;
  Content content = Content::kShorter;
  Writer writer = Writer::kAtOnce;
  int pieces = 1;          // the writer's pieces
  size_t at = 0;           // frames heard before the change
  double cutTo = 0;        // what a cut leaves, of the file's size
  size_t grow = 0;         // random bytes a longer file gains
  int copyStop = 0;        // the copy's piece where it waits (kDuring)
  std::string other;       // the other song copied over it (else by `content`)
  bool worker = false;     // renders as the deck's worker makes them (see Play)
  int64_t seekBeforeAt = -1;  // frames heard when a seek comes before the change
  int64_t seekBeforeTo = 0;   // the song's frame it goes to
  int seekAfter = -1;         // renders after the change when a seek comes (0: right after it)
  int64_t seekAfterTo = 0;
  size_t playFor = 0;  // frames heard at most (0: to the end, which is then looked at)
  // The engine's scans busy with another song's (a big MP3 loaded just
  // before, as on the other deck), so that this song's scan comes after
  // the change.
  bool busyScans = false;
  bool lost = false;  // the song must end as one that holds no sound
  bool settled = false;  // the engine's threads are done with the song (its scan) before it plays
  bool kept = false;     // the change keeps the song's bytes where the deck reads them: no going over
  std::string Name() const {
    std::string name = format + " (" + song + "), " + kChangeNames[static_cast<int>(change)];
    if (change == Change::kCopyOver || change == Change::kRewrite)
      name += std::string(" with ") + (other.empty() ? kContentNames[static_cast<int>(content)] : other.c_str());
    if (change == Change::kCut) name += " to " + std::to_string(cutTo);
    if (change == Change::kGrowJunk) name += " by " + std::to_string(grow) + " bytes";
    name += std::string(", written ") + kWriterNames[static_cast<int>(writer)];
    if (pieces > 1) name += " (" + std::to_string(pieces) + " pieces)";
    name += " after " + std::to_string(at) + " frames, " + kCopyNames[static_cast<int>(copy)];
    if (copy == Copy::kDuring) name += " (piece " + std::to_string(copyStop) + ")";
    if (seekBeforeAt >= 0)
      name += ", sought to " + std::to_string(seekBeforeTo) + " after " + std::to_string(seekBeforeAt) + " frames";
    if (seekAfter >= 0)
      name += ", sought to " + std::to_string(seekAfterTo) + " " + std::to_string(seekAfter) + " renders after it";
    name += worker ? ", rendered as the worker does" : ", rendered by a thread that may wait";
    if (busyScans) name += ", the scans busy";
    return name;
  }
};

// What a deck played: the sound (stereo), the frames heard when the change
// came (or -1), the seeks (frames heard, the song's frame sought), and the
// deck's figures after each render.
struct Heard {
  std::vector<float> samples;
  int64_t changedAt = -1;
  std::vector<std::pair<int64_t, int64_t>> seeks;  // those taken
  std::vector<std::pair<int64_t, int64_t>> refused;
  std::vector<int64_t> positions;  // frames
  int64_t loadedLength = 0;        // frames, as the deck showed it when the song was loaded
  int64_t longestLength = 0;       // the most it showed afterwards
  int64_t lastLength = 0;          // what it showed at the end
  uint64_t underrun = 0;           // frames the deck went without sound from the change on
  size_t frames() const { return samples.size() / 2; }
  // The song's frame that heard frame `h` played (at a seek, the place
  // sought).
  int64_t SongFrame(int64_t h) const {
    int64_t from = 0, to = 0;
    for (const auto& [at, sought] : seeks)
      if (at <= h) from = at, to = sought;
    return to + h - from;
  }
};

// What a case's change does to the file, a step at a time: the first at
// the change, the others as the writer goes on.
class Writing {
 public:
  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  // Takes the next step, if any is left; false when none is.
  bool Next() {
    std::function<void()> step;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (steps_.empty()) return false;
      step = std::move(steps_.front());
      steps_.pop_front();
    }
    step();
    return true;
  }
  void All() {
    while (Next()) {
    }
  }

 private:
  std::mutex m_;
  std::deque<std::function<void()>> steps_;
};

// Appends 16 KB to the file on a thread of its own, about four times while
// each render is made, as a download goes on while the deck plays.
class Appender {
 public:
  explicit Appender(std::string path) : path_(std::move(path)) {
    thread_ = std::thread([this] {
      const Bytes chunk = Junk(16 * 1024, 99);
      int done = 0;
      while (!stop_.load() && done < 2000) {
        if (done >= 4 * renders_.load()) {
          std::this_thread::yield();
          continue;
        }
        Append(path_, chunk);
        ++done;
      }
    });
  }
  ~Appender() {
    stop_.store(true);
    thread_.join();
  }
  void Rendering() { renders_.fetch_add(1); }

 private:
  std::string path_;
  std::atomic<bool> stop_{false};
  std::atomic<int> renders_{0};
  std::thread thread_;
};

// Plays `path` on a deck's stream (to its end, or for `c.playFor` frames),
// making the case's seeks, and calling `change` (once) when `c.at` frames
// have been heard and `more` before each render after it (the writer going
// on). `c.worker`: each render is made as the deck's worker makes its
// steps (with a bounded search, and the going over to a changed file on an
// engine thread, which the test lets finish before the next render, as an
// idle machine does); else by a thread that may wait (which goes over
// itself).
Heard Play(const std::string& path, const Case& c, const std::function<void()>& change,
           const std::function<void()>& more, const std::string& busy = {}) {
  Heard heard;
  const engine::Handle busyDecode =
      c.busyScans ? engine::OpenFileStream(false, busy.c_str(), 0, 0, engine::kDecode) : 0;
  const engine::Handle busyStream = busyDecode ? engine::CreateTempoStream(busyDecode, engine::kFreeSource) : 0;
  const engine::Handle dec = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode);
  const engine::Handle h = dec ? engine::CreateTempoStream(dec, engine::kFreeSource) : 0;
  if (!h) return heard;
  if (c.copy == Copy::kBefore || c.settled) engine::WaitForBackgroundWork();
  heard.loadedLength = engine::Length(h) / 4;
  uint64_t underrunsBefore = 0;
  engine::Play(h, false);
  auto seek = [&](int64_t frames, int64_t to) {
    (engine::Seek(h, static_cast<uint64_t>(to) * 4) ? heard.seeks : heard.refused).emplace_back(frames, to);
    if (heard.changedAt >= 0) engine::WaitForBackgroundWork();
  };
  const size_t limit = c.playFor > 0 ? c.playFor : 44100 * 45;
  int rendersAfter = 0;
  bool soughtBefore = false, soughtAfter = false;
  for (size_t frames = 0; engine::IsActive(h) == engine::kPlaying && frames < limit; frames += kBlock) {
    const auto at = static_cast<int64_t>(frames);
    if (c.seekBeforeAt >= 0 && !soughtBefore && at >= c.seekBeforeAt) {
      seek(at, c.seekBeforeTo);
      soughtBefore = true;
    }
    if (heard.changedAt < 0 && frames >= c.at) {
      underrunsBefore = engine::Underruns();
      change();
      heard.changedAt = at;
    } else if (heard.changedAt >= 0) {
      more();
      ++rendersAfter;
    }
    if (heard.changedAt >= 0 && !soughtAfter && c.seekAfter == rendersAfter) {
      seek(at, c.seekAfterTo);
      soughtAfter = true;
    }
    if (heard.changedAt >= 0 && c.worker) engine::WaitForBackgroundWork();
    std::vector<float> block;
    if (c.worker) {
      const engine::SearchLimit step(kWorkerSearch);
      block = Render(kBlock);
    } else {
      block = Render(kBlock);
    }
    heard.samples.insert(heard.samples.end(), block.begin(), block.end());
    heard.positions.push_back(engine::Position(h) / 4);
    const int64_t length = engine::Length(h) / 4;
    heard.longestLength = std::max(heard.longestLength, length);
    heard.lastLength = length;
  }
  if (heard.changedAt >= 0) heard.underrun = engine::Underruns() - underrunsBefore;
  // Trailing silence after the song's end is not the song (the last
  // render alone, in which it ended, holds any: a song may end in
  // silence, or be lost within it).
  size_t end = heard.samples.size();
  const size_t lastRender = end - std::min(end, kBlock * 2);
  while (end > lastRender && heard.samples[end - 1] == 0.0f) --end;
  heard.samples.resize((end + 1) / 2 * 2);
  engine::FreeStream(h);
  engine::FreeStream(busyStream);
  return heard;
}

class FileChanged : public ManualClockTest {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // The song (6 s, a sweep over a steady tone: a jump anywhere changes
    // what plays), a shorter and a longer other song (other sweeps, other
    // tones), each in every format; a longer song and another of 320 kbps
    // MP3 (larger than the frame walk's block); a big MP3 of the song's
    // frames 40 times over (4 minutes, 3.8 MB).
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
    const std::string longWav = dir_->file("long.src.wav"), otherWav = dir_->file("long-other.src.wav");
    make += "sox -q -n -r 44100 -c 2 -b 16 " + Quoted(longWav) + " synth 12 sine 200-3000 sine 330 vol 0.4\n";
    make += "lame --quiet -b 320 " + Quoted(longWav) + " " + Quoted(dir_->file("long.mp3")) + "\n";
    make += "sox -q -n -r 44100 -c 2 -b 16 " + Quoted(otherWav) + " synth 8 sine 2500-400 sine 520 vol 0.3\n";
    make += "lame --quiet -b 320 " + Quoted(otherWav) + " " + Quoted(dir_->file("long-other.mp3")) + "\n";
    const std::string frames = dir_->file("frames.mp3");
    make += "lame --quiet -t -b 128 " + Quoted(dir_->file("song.src.wav")) + " " + Quoted(frames) + "\n";
    make += "for i in $(seq 40); do cat " + Quoted(frames) + "; done > " + Quoted(dir_->file("big.mp3")) + "\n";
    // Songs whose bytes repeat (no dither, so that they do): 5 s of
    // digital silence before a sweep ("silent", 8 s: its MP3's silence is
    // more than the decoder's first read of it), a beat of 0.2 s 10 times
    // before it ("beat", 5 s). Two versions of a song that share
    // their first 3 s, then end otherwise ("version", 6 s, "version2",
    // 8 s, "version3", 4.5 s): their MP3s are the same intro's frames
    // joined to each ending's (lame's, without its header frame; the
    // endings of other bit rates, so that the same byte is another moment
    // in each), their Ogg streams of one serial number, so that their first
    // bytes are the same in every format but WMA's.
    auto src = [](const std::string& name) { return Quoted(dir_->file(name + ".src.wav")); };
    const std::string sweep = " synth 3 sine 200-3000 sine 330 vol 0.4";
    make += "sox -D -q -n -r 44100 -c 2 -b 16 " + src("silent") + sweep + " pad 5 0\n";
    make += "sox -D -q -n -r 44100 -c 2 -b 16 " + src("one-beat") +
            " synth 0.2 sine 120 sine 1500 vol 0.5 fade q 0.005 0.2 0.1\n";
    make += "sox -D -q -n -r 44100 -c 2 -b 16 " + src("sweep") + sweep + "\n";
    make += "sox -D -q " + src("one-beat") + " " + src("loop") + " repeat 9\n";
    make += "sox -D -q " + src("loop") + " " + src("sweep") + " " + src("beat") + "\n";
    const char* const parts[][3] = {{"intro", "synth 3 sine 200-1200 sine 330 vol 0.4", "128"},
                                    {"end1", "synth 3 sine 1200-3000 sine 330 vol 0.4", "128"},
                                    {"end2", "synth 5 sine 1200-400 sine 520 vol 0.35", "192"},
                                    {"end3", "synth 1.5 sine 900 sine 440 vol 0.3", "96 --resample 44.1"}};
    for (const auto& [name, synth, rate] : parts) {
      make += "sox -D -q -n -r 44100 -c 2 -b 16 " + src(name) + " " + synth + "\n";
      make += std::string("lame --quiet -t -b ") + rate + " " + src(name) + " " +
              Quoted(dir_->file(std::string(name) + ".part.mp3")) + "\n";
    }
    for (const char* version : {"version", "version2", "version3"}) {
      const std::string end = std::string("end") + (version[7] ? version[7] : '1');
      make += "sox -D -q " + src("intro") + " " + src(end) + " " + src(version) + "\n";
      make += "cat " + Quoted(dir_->file("intro.part.mp3")) + " " + Quoted(dir_->file(end + ".part.mp3")) + " > " +
              Quoted(dir_->file(std::string(version) + ".mp3")) + "\n";
    }
    for (const char* name : {"silent", "beat", "version", "version2", "version3"}) {
      const std::string wav = dir_->file(std::string(name) + ".src.wav"), base = dir_->file(name);
      if (std::string(name).rfind("version", 0) != 0)
        make += "lame --quiet -b 128 " + Quoted(wav) + " " + Quoted(base + ".mp3") + "\n";
      make += "flac --silent -f -o " + Quoted(base + ".flac") + " " + Quoted(wav) + "\n";
      make += "oggenc --quiet --serial 7 -q 3 -o " + Quoted(base + ".ogg") + " " + Quoted(wav) + "\n";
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
    for (const char* format : kFormats) {
      const Bytes changed = TextChanged(TempDir::Read(Path("retagged", format)));
      if (changed.empty()) {
        made_ = std::string("no comment found in retagged.") + format;
        return;
      }
      TempDir::Write(Path("retext", format), changed);
    }
    // The silent MP3 with a tag before its sound, and the same with the tag
    // grown or shrunk by frames of its silence (418 bytes a padded frame;
    // 20,480 bytes, the cycle of the frames' padding); the silent WAV's
    // silence at a constant sample value (the same two bytes again and
    // again), and the same with a 10-byte chunk before its data; the beat
    // with a chunk of one beat's size before its data.
    const Bytes silent = TempDir::Read(Path("silent", "mp3"));
    for (const auto& [name, tag] : std::initializer_list<std::pair<std::string, size_t>>{
             {"silent", 2048}, {"silent+418", 2048 + 418}, {"silent-836", 2048 - 836}, {"silent+20480", 2048 + 20480}}) {
      Bytes b = PaddingTag(tag);
      b.insert(b.end(), silent.begin(), silent.end());
      TempDir::Write(Path(name, "mp3"), b);
    }
    Bytes wav = TempDir::Read(Path("silent", "wav"));
    const size_t data = WavDataChunk(wav) + 8;
    for (size_t i = data; i < data + static_cast<size_t>(4.9 * 44100) * 4 && i + 1 < wav.size(); i += 2) {
      wav[i] = 0x23;
      wav[i + 1] = 0x01;
    }
    TempDir::Write(Path("silent", "wav"), wav);
    TempDir::Write(Path("silent+10", "wav"), WithChunkBeforeData(wav, 2));
    TempDir::Write(Path("beat+35280", "wav"), WithChunkBeforeData(TempDir::Read(Path("beat", "wav")), 35272));
    // The song's MP3 with an ID3v1 tag at its end, and the same with the
    // tag's title changed (as a tagger saves it in place).
    for (const auto& [name, title] :
         std::initializer_list<std::pair<std::string, std::string>>{{"v1tagged", "one"}, {"v1retext", "two"}}) {
      Bytes b = TempDir::Read(Path("song", "mp3"));
      b.insert(b.end(), {'T', 'A', 'G'});
      b.insert(b.end(), title.begin(), title.end());
      b.resize(b.size() + 125 - title.size(), 0);
      TempDir::Write(Path(name, "mp3"), b);
    }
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
    if (it == references_.end()) {
      Case alone;
      alone.at = SIZE_MAX;
      alone.playFor = 44100 * 30;
      it = references_.emplace(path, Play(path, alone, [] {}, [] {})).first;
    }
    return it->second;
  }

  static std::string Path(const std::string& name, const std::string& format) {
    return dir_->file(name + "." + format);
  }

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

void FileChanged::RunCase(const Case& c) {
  SCOPED_TRACE(c.Name());
  const std::string played = dir_->file("played." + c.format);
  const std::string song = Path(c.song, c.format);
  std::filesystem::remove(played);
  std::filesystem::copy_file(song, played);
  const std::string newName = !c.other.empty()                ? c.other
                              : c.change == Change::kGrowSong  ? "longer"
                              : c.change == Change::kTagInPlace ? "retext"
                              : c.content == Content::kShorter ? "shorter"
                              : c.content == Content::kLonger  ? "longer"
                                                               : "retagged";
  const Bytes newSong = TempDir::Read(Path(newName, c.format));
  const Bytes oldSong = TempDir::Read(song);

  // What the file holds once changed, played alone: the reference for the
  // sound after the change (where the song's bytes went from it).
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

  // The change, a step at a time.
  Writing writing;
  const int pieces = std::max(1, c.pieces);
  auto piece = [&](const Bytes& b, int k) {
    return std::pair<size_t, size_t>{b.size() * static_cast<size_t>(k) / static_cast<size_t>(pieces),
                                     b.size() * static_cast<size_t>(k + 1) / static_cast<size_t>(pieces)};
  };
  switch (c.change) {
    case Change::kCopyOver:
    case Change::kRewrite:
    case Change::kTagInPlace: {
      const bool cut = c.change == Change::kCopyOver;
      for (int k = 0; k < pieces; ++k) {
        writing.Add([&, k, cut] {
          const int fd = open(played.c_str(), O_WRONLY | O_CLOEXEC | (cut && k == 0 ? O_TRUNC : 0));
          ASSERT_GE(fd, 0);
          const auto [from, to] = piece(newSong, k);
          ASSERT_EQ(lseek(fd, static_cast<off_t>(from), SEEK_SET), static_cast<off_t>(from));
          WriteAll(fd, newSong, from, to);
          if (k + 1 == pieces && c.change == Change::kRewrite) {
            ASSERT_EQ(ftruncate(fd, static_cast<off_t>(newSong.size())), 0);
          }
          close(fd);
          // (A save in the tag's room keeps the file's size: seen whatever
          // the clock's tick.)
          if (k + 1 == pieces && c.change == Change::kTagInPlace) Touch(played, 2);
        });
      }
      break;
    }
    case Change::kCut:
      writing.Add([&] { ASSERT_EQ(truncate(played.c_str(), static_cast<off_t>(c.cutTo * oldSong.size())), 0); });
      break;
    case Change::kGrowJunk:
    case Change::kGrowSong: {
      const Bytes more = c.change == Change::kGrowSong ? newSong : Junk(c.grow, static_cast<uint32_t>(c.grow));
      for (int k = 0; k < pieces; ++k) {
        writing.Add([&, more, k] {
          const auto [from, to] = piece(more, k);
          Append(played, Bytes(more.begin() + static_cast<std::ptrdiff_t>(from),
                               more.begin() + static_cast<std::ptrdiff_t>(to)));
        });
      }
      break;
    }
    case Change::kTouch:
      writing.Add([&] { Touch(played, 2); });
      break;
    case Change::kReplace:
      writing.Add([&] {
        const std::string fresh = dir_->file("fresh." + c.format);
        TempDir::Write(fresh, newSong);
        ASSERT_EQ(rename(fresh.c_str(), played.c_str()), 0);
      });
      break;
    case Change::kDelete: writing.Add([&] { ASSERT_EQ(unlink(played.c_str()), 0); }); break;
  }

  const MostHeld most(c.copy == Copy::kNever ? 0 : -1);
  CopyGate gate(c.copy == Copy::kAfter ? 0 : c.copy == Copy::kDuring ? c.copyStop : -1);
  int appended = 0;
  // Whether the writer's pieces went in while the deck went over (else
  // between the deck's reads, as a writer that pauses).
  std::atomic<bool> betweenReads{false};
  std::atomic<int> tries{0};
  SetReopenHook([&](int) {
    tries.fetch_add(1);
    if (c.writer == Writer::kDuringGoingOver) writing.Next();
    if (c.writer == Writer::kAppendsDuringGoingOver && appended++ < 3) Append(played, Junk(16 * 1024, 7));
  });
  // A writer that writes a piece each 10 ms writes as many while the going
  // over waits for the file to stand still as that wait is long.
  if (c.writer == Writer::kPaced) {
    engine::Decoder::SetReopenPauseForTest([&](int64_t milliseconds) {
      for (int64_t t = 10; t <= milliseconds; t += 10) writing.Next();
    });
  }
  std::unique_ptr<Appender> appender;
  int rendersAfter = 0;
  Heard heard;
  {
    const Watchdog watch("playing " + c.Name(), 120);
    heard = Play(
        played, c,
        [&] {
          if (c.copy == Copy::kDuring) gate.WaitArrived();
          writing.Next();
          if (c.writer == Writer::kAtOnce || c.writer == Writer::kAppendsDuringGoingOver) writing.All();
          if (c.writer == Writer::kKeepsAppending) appender = std::make_unique<Appender>(played);
          gate.Open();
        },
        [&] {
          ++rendersAfter;
          // A writer in pieces writes its next one; one that writes while
          // the deck goes over, where no going over comes, the next one
          // now and then (one that writes while the going over waits writes
          // only then, and the rest after the deck has stopped).
          if ((c.writer == Writer::kInPieces || (c.writer == Writer::kDuringGoingOver && rendersAfter % 8 == 0)) &&
              writing.Next())
            betweenReads.store(true);
          if (appender) appender->Rendering();
        },
        Path("big", "mp3"));
    gate.Open();
    appender.reset();
    writing.All();
  }
  {
    // No engine thread is left busy with the song: its copy and its scan
    // end, and so does the worker's hold on it (the stream is freed).
    const Watchdog watch("the engine's threads after " + c.Name(), 120);
    engine::WaitForBackgroundWork();
  }
  SetReopenHook({});
  engine::Decoder::SetReopenPauseForTest({});
  ASSERT_GT(heard.frames(), 0u);
  const bool changed = heard.changedAt >= 0;
  const int64_t changedAt = changed ? heard.changedAt : static_cast<int64_t>(heard.frames());
  const int64_t songAtChange = heard.SongFrame(changedAt);
  // A change the song's file does not see (a new file renamed over it, a
  // delete), one after the copy, or one that keeps the song's bytes where
  // they are (a file made longer, a touch, a save in the tag's room),
  // leaves the song as it was.
  const bool kept = c.change == Change::kReplace || c.change == Change::kDelete || c.change == Change::kGrowJunk ||
                    c.change == Change::kGrowSong || c.change == Change::kTouch ||
                    c.change == Change::kTagInPlace;
  const bool seen = changed && !kept && c.copy != Copy::kBefore;
  // Such a change, or one made after the copy, never has the deck go over.
  if (changed && (kept || c.kept || c.copy == Copy::kBefore)) {
    EXPECT_EQ(tries.load(), 0) << "the deck went over to the file, though the song's bytes were kept";
  }
  // The song is lost (the deck tells it as a song that holds no sound)
  // only where the file, as the writer leaves it, may hold no sound at the
  // place the deck reads on from (which may lie seconds after what is
  // heard: the decoders read ahead): another song, shorter than the song,
  // or a cut; or where the file is still being written with pauses longer
  // than the deck takes to go over.
  const bool lost = heard.lastLength == 0 && heard.loadedLength > 0;
  EXPECT_TRUE(lost || !c.lost) << "the song was not lost where the file holds no sound at its place";
  if (lost) {
    EXPECT_TRUE(seen && (c.writer == Writer::kInPieces || now.frames() < old.frames()))
        << "the song was lost at " << songAtChange << " frames, where the file holds sound to " << now.frames();
  }
  // A writer that writes over the song in pieces leaves the file
  // half-written meanwhile, which the deck may read where it goes back to
  // what the writer wrote over (up to a read of its decoder's) before a
  // read finds the song gone; a writer that pauses longer than the deck
  // takes to go over leaves the file as it was at that moment, where the
  // song then ends.
  const bool halfWritten = seen && c.pieces > 1;
  const bool paused = seen && (c.writer == Writer::kInPieces || betweenReads.load());
  // A seek is taken, but one after the change to where the file as it has
  // become holds no sound (a place past the end of what another program
  // copied over it, or cut), into a file half-written, or after the song
  // was lost.
  for (const auto& [at, to] : heard.refused) {
    EXPECT_TRUE(seen && at >= changedAt &&
                (lost || halfWritten || to + 44100 / 4 >= static_cast<int64_t>(now.frames())))
        << "the seek to " << to << " after " << at << " frames was refused";
  }

  const float loudest = std::max(Peak(old.samples), Peak(now.samples));
  // (Measured on the whole song: one may begin in silence.)
  double loudness = 0;
  for (const float v : old.samples) loudness += static_cast<double>(v) * v;
  const double quiet = 0.05 * std::sqrt(loudness / static_cast<double>(std::max<size_t>(1, old.samples.size())));
  const size_t windows = heard.frames() / kWindow;
  int strange = 0, strangeInAll = 0, longestStrange = 0, silent = 0, longestSilent = 0;
  size_t firstStrange = SIZE_MAX;
  bool firstStrangeBefore = false;
  const int64_t near = c.format == "wma" ? 4410 : 661;
  const Sound oldSound(old.samples), newSound(now.samples);
  int64_t oldLag = 0, newLag = 0;
  bool wasNew = false;  // the last window found was the new file's sound
  for (size_t w = 0; w < windows; ++w) {
    const auto first = static_cast<int64_t>(w * kWindow);
    const int64_t offset = heard.SongFrame(first) - first;
    const bool before = first + static_cast<int64_t>(kWindow) <= changedAt;
    // (What a half-written file decodes to, two songs' data mixed, may go a
    // little beyond either, below full scale.)
    const float loudestHere = halfWritten && !before ? std::max(1.25f * loudest, 1.0f) : 1.25f * loudest;
    ASSERT_LE(WindowPeak(heard.samples, w), loudestHere) << "a burst at " << w * 10 << " ms";
    // Around a seek the tempo stage goes over from one place to the other
    // (and a WMA decoder's seek lands near the place).
    const bool afterSeek =
        std::any_of(heard.seeks.begin(), heard.seeks.end(), [&](const std::pair<int64_t, int64_t>& s) {
          return first + static_cast<int64_t>(kWindow) > s.first && first < s.first + static_cast<int64_t>(kBlock);
        });
    const bool hushed = WindowRms(heard.samples, w) < quiet;
    const int64_t nearHere = hushed ? 0 : near;
    // The quick looks first (each song where the last window was found),
    // then the searches near them, the song the last window was first.
    const bool mayBeNew = seen && !before;
    bool same = SameAt(heard.samples, oldSound, w, offset + oldLag) ||
                (mayBeNew && SameAt(heard.samples, newSound, w, offset + newLag));
    if (!same && mayBeNew && wasNew) same = Same(heard.samples, newSound, w, offset, nearHere, newLag);
    if (!same) same = Same(heard.samples, oldSound, w, offset, nearHere, oldLag);
    if (!same && mayBeNew && !wasNew) same = Same(heard.samples, newSound, w, offset, nearHere, newLag);
    if (same) wasNew = mayBeNew && !SameAt(heard.samples, oldSound, w, offset + oldLag);
    // Silence where the song has sound, but, after a change that may bring
    // the new file's, where that is silent (a decoder that starts anew may
    // begin with a frame of it), and but for the last window.
    const size_t songWindow = static_cast<size_t>(std::max<int64_t>(0, heard.SongFrame(first))) / kWindow;
    const bool newSilent = WindowRms(now.samples, songWindow) <= quiet && songWindow * kWindow < now.frames();
    const bool expectSound = WindowRms(old.samples, songWindow) > quiet && !(mayBeNew && newSilent);
    // (A seek after the change back into what a writer in pieces has
    // written over may play the file half-written, which may decode to
    // silence.)
    const bool soughtIntoHalfWritten =
        halfWritten && std::any_of(heard.seeks.begin(), heard.seeks.end(), [&](const std::pair<int64_t, int64_t>& s) {
          return s.first >= changedAt && first >= s.first;
        });
    if (expectSound && hushed && w + 1 < windows && !soughtIntoHalfWritten) {
      longestSilent = std::max(longestSilent, ++silent);
    } else {
      silent = 0;
    }
    // Sound that is not the song as opened (before the change, or where
    // the change kept the song), nor the new file's sound.
    if (!same && !hushed && !afterSeek && !(halfWritten && !before)) {
      ++strangeInAll;
      if (firstStrange == SIZE_MAX) firstStrange = w, firstStrangeBefore = before || !seen;
      longestStrange = std::max(longestStrange, ++strange);
    } else {
      strange = 0;
    }
  }
  // Where the sound goes over from the old file to the new one, or to
  // silence, the two blend for a moment (the tempo stage's overlap), and
  // so do two places the tempo stage joins after a seek; a song cut short
  // ends with its last frame's tail (a WMA's with its last packet's, of up
  // to 50 ms). Nothing else is heard.
  const std::string where = firstStrange == SIZE_MAX ? ""
                            : " (the first at " + std::to_string(firstStrange * 10) + " ms, the song's " +
                                  std::to_string(heard.SongFrame(static_cast<int64_t>(firstStrange * kWindow)) * 1000 /
                                                 44100) +
                                  " ms" + (firstStrangeBefore ? ", where only the song as opened may be" : "") + ")";
  EXPECT_LE(longestStrange, c.format == "wma" ? 5 : 3) << "10 ms windows in a row that are neither song" << where;
  EXPECT_LE(strangeInAll, 12) << "10 ms windows that are neither song" << where;
  EXPECT_LE(longestSilent, 10) << "10 ms windows of silence in a row before the end";

  // The position goes on with the sound: by a render's frames a render
  // (less at the end, or while the deck waits), never back and never on
  // further, but where a seek moved it.
  for (size_t i = 1; i < heard.positions.size() && !lost; ++i) {
    const auto rendered = static_cast<int64_t>(i * kBlock);
    const bool sought = std::any_of(heard.seeks.begin(), heard.seeks.end(), [&](const std::pair<int64_t, int64_t>& s) {
      return s.first > rendered - 2 * static_cast<int64_t>(kBlock) && s.first <= rendered;
    });
    const int64_t step = heard.positions[i] - heard.positions[i - 1];
    if (!sought) {
      EXPECT_GE(step, 0) << "the position went back at " << rendered * 1000 / 44100 << " ms";
      EXPECT_LE(step, static_cast<int64_t>(kBlock) + near) << "the position jumped at " << rendered * 1000 / 44100
                                                            << " ms";
    }
  }
  // The length shown is never longer than the loaded song's.
  // (A length estimated from a header, as a WMA's, grows by a packet or so
  // as the song is read, with or without a change.)
  const int64_t loaded = std::max<int64_t>(heard.loadedLength, static_cast<int64_t>(old.frames()));
  EXPECT_LE(heard.longestLength, loaded + 44100 / 20) << "the length shown grew past the loaded song's";
  // No more underrun than the same run has without the change.
  if (heard.underrun > 0) {
    std::filesystem::remove(played);
    std::filesystem::copy_file(song, played);
    const Heard still = Play(played, c, [] {}, [] {}, Path("big", "mp3"));
    EXPECT_LE(heard.underrun, still.underrun) << "frames of underrun, against the run without the change";
  }
  if (c.playFor > 0) return;
  // The song plays to the end of what the file holds: the end of the song
  // as opened, or of the file's sound after the change (where that comes
  // after the change), but no further than the loaded song's length.
  const int64_t tolerance = 44100 / 8;
  const int64_t ended = heard.SongFrame(static_cast<int64_t>(heard.frames()));
  if (!lost && !paused) {
    // (A seek after the change goes to the new file's sound.)
    const bool soughtAfter = !heard.seeks.empty() && heard.seeks.back().first >= changedAt;
    int64_t end = static_cast<int64_t>(old.frames());
    if (seen) end = std::max(soughtAfter ? 0 : songAtChange, std::min<int64_t>(end, static_cast<int64_t>(now.frames())));
    EXPECT_GE(ended + tolerance, end) << "the song stopped early";
  }
  EXPECT_LE(ended, static_cast<int64_t>(old.frames()) + tolerance) << "the song played on past its length";
}

// The test command runs a bounded number of cases (fewer under the
// sanitizers, which run the same code many times slower, and the chosen
// rows rendered as the worker does only);
// DJVP_CHANGED_FILE_CASES asks for more (the fuzz script's long run),
// DJVP_CHANGED_FILE_SEED for another seed, and DJVP_CHANGED_ONLY for the one
// case to run (of those the seed draws, or of the rows), as a failure names
// it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif
constexpr int kBoundedCases = kSanitized ? 20 : 60;
// How the chosen rows are rendered: as the worker does and by a thread
// that may wait.
std::vector<bool> Renderings() { return kSanitized ? std::vector<bool>{true} : std::vector<bool>{false, true}; }

int CaseCount() {
  const char* env = std::getenv("DJVP_CHANGED_FILE_CASES");
  return env ? std::max(1, std::atoi(env)) : kBoundedCases;
}

// Runs each case, telling each failing one with its first failure.
template <typename Cases, typename Run>
std::vector<std::string> RunCases(const Cases& cases, const Run& run) {
  std::vector<std::string> failing;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (const char* only = std::getenv("DJVP_CHANGED_ONLY"); only && std::atoi(only) != static_cast<int>(i)) continue;
    testing::TestPartResultArray results;
    {
      const testing::ScopedFakeTestPartResultReporter reporter(
          testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
      run(cases[i]);
    }
    for (int k = 0; k < results.size(); ++k) {
      if (!results.GetTestPartResult(k).failed()) continue;
      failing.push_back("case " + std::to_string(i) + ": " + cases[i].Name() + ": " +
                        results.GetTestPartResult(k).message());
      std::fprintf(stderr, "%s\n", failing.back().c_str());
      break;
    }
  }
  return failing;
}

// A song's length in seconds.
double SongSeconds(const std::string& song) {
  return song == "silent" ? 8 : song == "beat" ? 5 : 6;
}

// What a copy or a rewrite of a song may make of it besides another song
// or the song retagged: the song with the stretch before its sound changed
// by as many bytes as its sound repeats after, where it does (frames of
// digital silence, constant samples, a looped beat), or another version of
// it.
const std::vector<std::string>& Variants(const std::string& song, const std::string& format) {
  static const std::vector<std::string> none, silentMp3 = {"silent+418", "silent-836", "silent+20480"},
                                              silentWav = {"silent+10"}, beatWav = {"beat+35280"},
                                              versions = {"version2", "version3"};
  if (song == "version") return versions;
  if (song == "silent" && format == "mp3") return silentMp3;
  if (song == "silent" && format == "wav") return silentWav;
  if (song == "beat" && format == "wav") return beatWav;
  return none;
}

TEST_F(FileChanged, SeededChangesAtAnyMomentNeverHoldTheDeckAndPlayOldOrNewSound) {
  ASSERT_TRUE(ok_) << "sox, lame, flac, oggenc, ffmpeg or mutagen missing:\n" << made_;
  const char* seedEnv = std::getenv("DJVP_CHANGED_FILE_SEED");
  const unsigned seed = seedEnv ? static_cast<unsigned>(std::strtoul(seedEnv, nullptr, 10)) : 6601;
  std::mt19937 random(seed);
  auto draw = [&random](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
  std::vector<Case> cases(static_cast<size_t>(CaseCount()));
  for (Case& c : cases) {
    c.format = kFormats[draw(0, 4)];
    c.change = static_cast<Change>(draw(0, 8));
    // The song: the plain one, one whose bytes repeat (digital silence, a
    // WAV's constant samples, a looped beat), or a version of a song that
    // shares its beginning with others.
    const char* const songs[] = {"song", "silent", "beat", "version"};
    c.song = c.change == Change::kTagInPlace ? "retagged" : songs[draw(0, 3)];
    // A song too large to hold (as a WAV of hours is) is never copied.
    c.copy = c.format == "wav" ? Copy::kNever : static_cast<Copy>(draw(0, 3));
    c.content = static_cast<Content>(draw(0, 2));
    // What a copy or a rewrite makes of it may also be the same song with
    // the stretch before its sound changed by as many bytes as its sound
    // repeats after, or another version of it.
    const auto& variants = Variants(c.song, c.format);
    if ((c.change == Change::kCopyOver || c.change == Change::kRewrite) && !variants.empty() && draw(0, 1) == 1)
      c.other = variants[static_cast<size_t>(draw(0, static_cast<int>(variants.size()) - 1))];
    const bool pieces = c.change == Change::kCopyOver || c.change == Change::kRewrite ||
                        c.change == Change::kGrowJunk || c.change == Change::kGrowSong;
    c.writer = !pieces ? Writer::kAtOnce : static_cast<Writer>(draw(0, 4));
    // (A writer that writes only while the deck waits for the file to
    // stand still copies over the song, which the deck then goes over from,
    // rather than leave a file half-written that the deck plays on from.)
    if (c.writer == Writer::kPaced && c.change != Change::kCopyOver) c.writer = Writer::kDuringGoingOver;
    if (c.change == Change::kGrowJunk && draw(0, 4) == 0) c.writer = Writer::kKeepsAppending;
    c.pieces = c.writer == Writer::kInPieces || c.writer == Writer::kDuringGoingOver || c.writer == Writer::kPaced
                   ? draw(2, 5)
                   : 1;
    // From the open (0 frames heard) to the song's end.
    const auto length = static_cast<int64_t>(SongSeconds(c.song) * 44100);
    c.at = std::uniform_int_distribution<size_t>(0, static_cast<size_t>(length))(random);
    c.cutTo = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    c.grow = std::uniform_int_distribution<size_t>(1, 300000)(random);
    c.copyStop = draw(1, 4);
    c.worker = draw(0, 1) == 1;
    // A seek before the change, after it (right after, or later), both, or
    // none, to anywhere in the song.
    const int seeks = draw(0, 3);
    if (seeks & 1) {
      c.seekBeforeAt = std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(c.at))(random);
      c.seekBeforeTo = std::uniform_int_distribution<int64_t>(0, length)(random);
    }
    if (seeks & 2) {
      c.seekAfter = draw(0, 2) == 0 ? 0 : draw(1, 40);
      c.seekAfterTo = std::uniform_int_distribution<int64_t>(0, length)(random);
    }
  }
  const auto failing = RunCases(cases, [this](const Case& c) { RunCase(c); });
  EXPECT_TRUE(failing.empty()) << failing.size() << " of " << cases.size() << " cases of seed " << seed
                               << " failed, the first: " << (failing.empty() ? "" : failing.front());
}

// Chosen cases, each named for the fault it shows.
struct Row {
  const char* what;
  Case c;
  std::string Name() const { return std::string(what) + ": " + c.Name(); }
};

TEST_F(FileChanged, ChosenChanges) {
  ASSERT_TRUE(ok_) << made_;
  auto make = [](const char* format, Change change, Copy copy, size_t at) {
    Case c;
    c.format = format;
    c.change = change;
    c.copy = copy;
    c.at = at;
    return c;
  };
  std::vector<Row> rows;
  // A song read from its file all along, whose file grows while it plays
  // (a download, a slow copy), plays to its end; before, the deck's reopen
  // met the file changed again while it read, and the song ended.
  for (const char* format : {"wav", "flac"}) {
    Case c = make(format, Change::kGrowJunk, Copy::kNever, 44100);
    c.writer = Writer::kKeepsAppending;
    rows.push_back({"a growing song plays to its end", c});
  }
  // A big MP3 read from its file, touched (only its modification time
  // changes): no underrun on its deck; before, the deck reopened it and
  // walked it whole again while it played (once a read from the file came,
  // 4 s of it later at most). The same for the other formats.
  for (const char* format : {"mp3", "flac", "wav"}) {
    Case c = make(format, Change::kTouch, Copy::kNever, 44100);
    if (std::string(format) == "mp3") c.song = "big";
    c.worker = true;
    c.playFor = 6 * 44100;
    rows.push_back({"a touched song has no underrun", c});
  }
  // An MP3 with another, longer MP3 appended 20 ms after its load, or a
  // longer one copied over it at once, before its copy: the deck ends at
  // the loaded song's length, and shows no longer length; before, it
  // played on into the appended sound.
  {
    Case c = make("mp3", Change::kGrowSong, Copy::kAfter, 882);
    c.busyScans = true;
    rows.push_back({"an MP3 ends at its loaded length", c});
    c = make("mp3", Change::kCopyOver, Copy::kAfter, 0);
    c.content = Content::kLonger;
    c.busyScans = true;
    rows.push_back({"an MP3 ends at its loaded length", c});
  }
  // A FLAC (too large to hold) sought to 3 s, read for 0.25 s, then copied
  // over by the same song retagged: the deck goes on at its place; before,
  // 65 ms early (the rest of the block libFLAC decoded in its seek was not
  // counted).
  for (const Content content : {Content::kRetagged, Content::kLonger}) {
    Case c = make("flac", Change::kCopyOver, Copy::kNever, 11025);
    c.content = content;
    c.seekBeforeAt = 0;
    c.seekBeforeTo = 3 * 44100;
    rows.push_back({"a FLAC sought then changed goes on at its place", c});
  }
  // The time of a seek holds across a change: another song copied over
  // after it plays from the place sought on.
  for (const char* format : kFormats) {
    for (const bool worker : Renderings()) {
      Case c = make(format, Change::kCopyOver, Copy::kNever, 13000);
      c.content = Content::kLonger;
      c.seekBeforeAt = 0;
      c.seekBeforeTo = 2 * 44100;
      c.worker = worker;
      rows.push_back({"a seek's time holds across the change", c});
    }
  }
  // A seek right after a change, whose own reads find the song gone from
  // its file, goes over to the file as it has become, at the place sought.
  for (const char* format : {"mp3", "flac", "ogg"}) {
    for (const bool worker : Renderings()) {
      Case c = make(format, Change::kCopyOver, Copy::kNever, 22050);
      c.content = Content::kLonger;
      c.seekAfter = 0;
      c.seekAfterTo = 3 * 44100;
      c.worker = worker;
      rows.push_back({"a seek right after a change lands", c});
    }
  }
  // Another song copied over the song's file, shorter than the place the
  // deck reads on from: the song ends as one that holds no sound (the
  // decks tell it in a notice), never silently.
  for (const char* format : {"mp3", "flac", "wav"}) {
    for (const bool worker : Renderings()) {
      Case c = make(format, Change::kCopyOver, Copy::kNever, 4 * 44100 + 22050);
      // (The MP3 song is read ahead whole before that: a longer one.)
      if (std::string(format) == "mp3") c.song = "long", c.other = "shorter", c.at = 5 * 44100;
      c.worker = worker;
      c.lost = true;
      rows.push_back({"a song whose file holds no sound at its place is lost", c});
    }
  }
  // A file copied over in pieces, the deck sought right after the first:
  // the file as it is then (a WMA's header and its first packets) seeks
  // there but gives no sound, and the song is lost, not ended silently.
  {
    Case c = make("wma", Change::kCopyOver, Copy::kNever, 7882);
    c.content = Content::kLonger;
    c.writer = Writer::kInPieces;
    c.pieces = 5;
    c.seekAfter = 0;
    c.seekAfterTo = 100588;
    c.worker = true;
    c.lost = true;
    rows.push_back({"a song whose file holds no sound at its place is lost", c});
  }
  // An MP3 whose scan has read it to its end, cut at once after the place
  // the deck reads: a cut takes the song's end, by which it is told from
  // another version of it that begins as it does, so the deck goes over to
  // the cut file at the same moment and plays to the cut.
  {
    Case c = make("mp3", Change::kCut, Copy::kNever, 0);
    c.song = "long";
    c.cutTo = 0.9;
    c.settled = true;
    rows.push_back({"an MP3 cut after its place, its scan made, plays to the cut", c});
  }
  // An MP3 larger than the frame walk's block, cut after its place: the
  // walk, meeting less of the file than its open, ends there, and so does
  // the song (the walk must not search the same place again forever).
  {
    Case c = make("mp3", Change::kCut, Copy::kNever, 44100);
    c.song = "long";
    c.cutTo = 0.6;
    rows.push_back({"an MP3 cut after its place plays to the cut", c});
  }
  // A deck loads an MP3 and plays it; a moment later another program
  // copies a smaller MP3 over it in place (as a file manager does), before
  // the song's copy into memory. The deck plays what it had read of the
  // song, then the new file's sound from the same place to its end; every
  // render returns, and the engine's threads are done with the song when it
  // ends. (Before, the decoder and the scan read past the file's new end
  // over and over, a core each: a render never returned.)
  {
    Case c = make("mp3", Change::kCopyOver, Copy::kAfter, 44100 / 5);
    c.song = "long";
    c.other = "long-other";
    rows.push_back({"an MP3 copied over just after its load plays the new file", c});
  }
  // A writer still writing while the deck goes over: a copy over the song
  // in pieces, or more and more appended, through the deck's tries.
  for (const char* format : kFormats) {
    Case c = make(format, Change::kCopyOver, Copy::kNever, 30000);
    c.content = Content::kRetagged;
    c.writer = Writer::kDuringGoingOver;
    c.pieces = 4;
    c.worker = std::string(format) != "wav";
    rows.push_back({"a file still being written while the deck goes over", c});
    Case d = c;
    d.content = Content::kLonger;
    d.writer = Writer::kAppendsDuringGoingOver;
    rows.push_back({"a file appended to while the deck goes over", d});
  }
  // Songs whose bytes repeat where the deck's reads leave their marks,
  // the stretch before their sound changed in place by as many bytes as
  // they repeat after while the deck plays the repeated stretch (frames of
  // digital silence, constant samples, a looped beat): the deck finds the
  // song moved, by its end, and plays on at its place without going over;
  // before, it read on at the place where the marks matched too (the sound
  // after the silence 26 ms late, 52 ms early, 1.28 s late; left and right
  // swapped; the sweep after the beat 200 ms late).
  for (const char* other : {"silent+418", "silent-836", "silent+20480"}) {
    Case c = make("mp3", Change::kRewrite, Copy::kNever, 5 * 44100 / 2);
    c.song = "silent";
    c.other = other;
    c.kept = true;
    rows.push_back({"a song whose bytes repeat where its marks lie plays on at its place", c});
  }
  {
    Case c = make("wav", Change::kRewrite, Copy::kNever, 5 * 44100 / 2);
    c.song = "silent";
    c.other = "silent+10";
    c.kept = true;
    rows.push_back({"a song whose bytes repeat where its marks lie plays on at its place", c});
    c.song = "beat";
    c.other = "beat+35280";
    c.at = 44100;
    rows.push_back({"a song whose bytes repeat where its marks lie plays on at its place", c});
  }
  // A long comment saved in place in its tag's room (before the sound, or
  // after it: a WAV's ID3 chunk at its end, an MP3's ID3v1 tag): the
  // song's sound is all where it was, and the deck plays on without going
  // over, its marks taken in the sound alone (not in a WMA's header, which
  // its decoder reads; not in the tags after the sound).
  for (const char* format : kFormats) {
    Case c = make(format, Change::kTagInPlace, Copy::kNever, 5 * 44100);
    c.song = "retagged";
    // (A WMA's decoder, sought back to its start, reads its header again.)
    c.seekBeforeAt = 2 * 44100;
    c.seekBeforeTo = 624;
    rows.push_back({"a save in the tag's room keeps the song", c});
  }
  {
    Case c = make("mp3", Change::kTagInPlace, Copy::kNever, 44100);
    c.song = "v1tagged";
    c.other = "v1retext";
    rows.push_back({"a save in the tag's room keeps the song", c});
  }
  // Another version of the song, which begins as it does, copied over it
  // while the deck plays their common beginning: the deck goes over to it
  // at the same moment, and plays it to the loaded song's length (or its
  // own end), also after a seek into its own ending; before, the deck read
  // the new file on as the song, to the old file's size, and its seeks
  // landed by the old file's frames.
  for (const char* format : {"flac", "mp3"}) {
    for (const char* other : {"version2", "version3"}) {
      Case c = make(format, Change::kCopyOver, Copy::kNever, 44100 + 22050);
      c.song = "version";
      c.other = other;
      if (std::string(format) == "mp3" && std::string(other) == "version3") continue;
      rows.push_back({"another version copied over plays from the same moment", c});
    }
    Case c = make(format, Change::kCopyOver, Copy::kNever, 44100 + 22050);
    c.song = "version";
    c.other = "version2";
    c.seekAfter = 3;
    c.seekAfterTo = 5 * 44100;
    rows.push_back({"another version copied over plays from the same moment", c});
  }
  // An MP3 cut before the place the deck reads from, its header frame
  // still telling the length it had: the file as it has become seeks there
  // (by the header's table) but gives no sound, and the song is lost (told
  // as one that holds no sound), not ended silently.
  for (const bool worker : Renderings()) {
    Case c = make("mp3", Change::kCut, Copy::kNever, 5 * 44100);
    c.song = "long";
    c.cutTo = 0.3;
    c.worker = worker;
    c.lost = true;
    rows.push_back({"a song whose file seeks but gives no sound at its place is lost", c});
  }
  // Another song copied over the song by a writer that writes a piece each
  // 10 ms: each try of the going over waits for the file to stand still a
  // moment (20 ms) and is made again while the writer writes on, so that
  // the deck goes over to the whole file, not to what the writer had
  // written by the first try.
  for (const char* format : {"mp3", "wav"}) {
    Case c = make(format, Change::kCopyOver, Copy::kNever, 30000);
    c.content = Content::kLonger;
    c.writer = Writer::kPaced;
    c.pieces = 4;
    rows.push_back({"a going over waits for a writer that writes every 10 ms", c});
  }
  const auto failing = RunCases(rows, [this](const Row& r) {
    SCOPED_TRACE(r.what);
    RunCase(r.c);
  });
  EXPECT_TRUE(failing.empty()) << failing.size() << " of " << rows.size()
                               << " rows failed, the first: " << (failing.empty() ? "" : failing.front());
}

// A read that finds the song gone from its file ends the format's decoding
// of it mid-packet: that is no damage of the song, so the sound decoded
// before it, held back for the damage guard, plays as it is. A song that
// grows louder throughout (each moment louder than any before it, as the
// guard silences near damage) is copied over by another while a decode
// stream reads it from its file: what the stream gives is the song, then
// the other's sound, never the half second held back gone silent. (The
// same song read whole is the plain case: the guard lets it through.)
TEST(FileChangedDecoding, AReadThatFindsTheSongGoneSilencesNothingDecodedBeforeIt) {
  TempDir dir;
  const MostHeld most(0);  // read from its file all along
  const std::string rising = dir.file("rising.wav"), steady = dir.file("steady.wav");
  std::string make = "set -e\n";
  make += "sox -q -n -r 44100 -c 2 -b 16 " + Quoted(rising) + " synth 8 sine 300-2000 vol 0.9 fade t 8\n";
  make += "sox -q -n -r 44100 -c 2 -b 16 " + Quoted(steady) + " synth 8 sine 700 vol 0.5\n";
  for (const char* name : {"rising", "steady"}) {
    const std::string wav = dir.file(std::string(name) + ".wav"), base = dir.file(name);
    make += "lame --quiet -b 320 " + Quoted(wav) + " " + Quoted(base + ".mp3") + "\n";
    make += "flac --silent -f -o " + Quoted(base + ".flac") + " " + Quoted(wav) + "\n";
    make += "oggenc --quiet -q 3 -o " + Quoted(base + ".ogg") + " " + Quoted(wav) + "\n";
    make += "ffmpeg -nostdin -loglevel error -y -i " + Quoted(wav) + " -c:a wmav2 -b:a 128k " + Quoted(base + ".wma") +
            "\n";
  }
  int status = -1;
  const std::string made = RunCommand("sh -c " + Quoted(make) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << "sox, lame, flac, oggenc or ffmpeg missing:\n" << made;

  // Windows of 10 ms of silence before the last, in what a stream gives.
  auto silences = [](const std::vector<int16_t>& pcm) {
    int silent = 0;
    const size_t windows = pcm.size() / (2 * kWindow);
    for (size_t w = 0; w + 1 < windows; ++w) {
      double sum = 0;
      for (size_t i = w * 2 * kWindow; i < (w + 1) * 2 * kWindow; ++i) sum += static_cast<double>(pcm[i]) * pcm[i];
      if (std::sqrt(sum / (2.0 * kWindow)) < 100.0) ++silent;
    }
    return silent;
  };
  for (const char* format : {"mp3", "flac", "ogg", "wma"}) {
    for (const bool change : {false, true}) {
      SCOPED_TRACE(testing::Message() << format << (change ? ", copied over after 1 s" : ", read whole"));
      const std::string played = dir.file(std::string("played.") + format);
      const Bytes other = TempDir::Read(dir.file(std::string("steady.") + format));
      std::filesystem::remove(played);
      std::filesystem::copy_file(dir.file(std::string("rising.") + format), played);
      const engine::Handle h = engine::OpenFileStream(false, played.c_str(), 0, 0, engine::kDecode);
      ASSERT_NE(h, 0u);
      std::vector<int16_t> heard(44100 * 2);
      ASSERT_EQ(engine::ReadData(h, heard.data(), static_cast<uint32_t>(heard.size() * 2)),
                static_cast<int32_t>(heard.size() * 2));
      if (change) {
        const int fd = open(played.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        WriteAll(fd, other);
        close(fd);
        Touch(played, 2);  // seen whatever the clock's tick
      }
      const auto rest = ReadAll(h);
      engine::FreeStream(h);
      heard.insert(heard.end(), rest.begin(), rest.end());
      EXPECT_GT(heard.size(), static_cast<size_t>(7 * 44100 * 2)) << "it plays on to its end";
      // A new decoder that starts at the place may begin with a frame of
      // silence; the half second held back is 50 windows.
      EXPECT_LE(silences(heard), 5) << "windows of 10 ms of silence";
    }
  }
}

// Two versions of a song that share their first 12 s (the same intro's
// MP3 frames, then each its own ending; of a varying bit rate, but the
// shorter one's ending, and no header frame telling their length or where
// each moment lies), the first read from its file, the other
// copied over it while a decode stream reads their common intro: the
// stream goes over to the file as it has become at the same moment, and
// gives the other version's sound from there on, to the loaded song's
// length (the longer version) or to the other's end (the shorter one);
// after a seek into the other's own ending (24 s, 16 s in the shorter),
// the other's sound there.
TEST(FileChangedDecoding, AnotherVersionCopiedOverPlaysFromTheSameMoment) {
  TempDir dir;
  const MostHeld most(0);  // read from its file all along
  std::string make = "set -e\n";
  // (The endings at other bit rates: the same byte is another moment in
  // each version.)
  const char* const parts[][3] = {{"intro", "synth 12 sine 200-1200 sine 330 vol 0.4", "-V 2"},
                                  {"end1", "synth 18 sine 1200-3000 sine 330 vol 0.4", "-V 4"},
                                  {"end2", "synth 22 sine 1200-400 sine 520 vol 0.35", "-V 2"},
                                  {"end3", "synth 8 sine 900 sine 440 vol 0.3", "-b 96 --resample 44.1"}};
  for (const auto& [name, synth, rate] : parts) {
    const std::string wav = dir.file(std::string(name) + ".wav");
    make += "sox -D -q -n -r 44100 -c 2 -b 16 " + Quoted(wav) + " " + synth + "\n";
    make += std::string("lame --quiet -t ") + rate + " " + Quoted(wav) + " " +
            Quoted(dir.file(std::string(name) + ".mp3")) + "\n";
  }
  for (const char* end : {"end1", "end2", "end3"}) {
    make += "cat " + Quoted(dir.file("intro.mp3")) + " " + Quoted(dir.file(std::string(end) + ".mp3")) + " > " +
            Quoted(dir.file(std::string("v-") + end + ".mp3")) + "\n";
  }
  int status = -1;
  const std::string made = RunCommand("sh -c " + Quoted(make) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << "sox or lame missing:\n" << made;

  // A file's sound alone, read whole.
  auto alone = [](const std::string& path) {
    const engine::Handle h = engine::OpenFileStream(false, path.c_str(), 0, 0, engine::kDecode);
    EXPECT_NE(h, 0u);
    auto pcm = ReadAll(h);
    engine::FreeStream(h);
    return pcm;
  };
  // 10 ms windows of `heard` that are not `reference`'s sound.
  auto unlike = [](const std::vector<int16_t>& heard, const std::vector<int16_t>& reference) {
    int windows = 0;
    const size_t n = std::min(heard.size(), reference.size()) / (2 * kWindow);
    for (size_t w = 0; w < n; ++w) {
      double ref = 0, diff = 0;
      for (size_t i = w * 2 * kWindow; i < (w + 1) * 2 * kWindow; ++i) {
        ref += static_cast<double>(reference[i]) * reference[i];
        diff += (static_cast<double>(heard[i]) - reference[i]) * (static_cast<double>(heard[i]) - reference[i]);
      }
      if (diff > 0.01 * ref + 4.0 * static_cast<double>(2 * kWindow)) ++windows;
    }
    return windows;
  };
  const std::string first = dir.file("v-end1.mp3");
  for (const char* other : {"end2", "end3"}) {
    for (const bool seek : {false, true}) {
      SCOPED_TRACE(testing::Message() << "the version with " << other << (seek ? ", then sought" : ""));
      const std::string played = dir.file("played.mp3"), second = dir.file(std::string("v-") + other + ".mp3");
      std::filesystem::remove(played);
      std::filesystem::copy_file(first, played);
      // (Scanned at the open, as a deck's song is soon after it: the length
      // is exact.)
      const engine::Handle h =
          engine::OpenFileStream(false, played.c_str(), 0, 0, engine::kDecode | engine::kPrescan);
      ASSERT_NE(h, 0u);
      const int64_t loaded = engine::Length(h) / 4;
      std::vector<int16_t> heard(5 * 44100 * 2);
      ASSERT_EQ(engine::ReadData(h, heard.data(), static_cast<uint32_t>(heard.size() * 2)),
                static_cast<int32_t>(heard.size() * 2));
      {
        const Bytes b = TempDir::Read(second);
        const int fd = open(played.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        WriteAll(fd, b);
        close(fd);
        Touch(played, 2);  // seen whatever the clock's tick
      }
      const std::vector<int16_t> whole = alone(second);
      const double to = std::string(other) == "end2" ? 24 : 16;
      if (seek) {
        ASSERT_TRUE(engine::Seek(h, static_cast<uint64_t>(to * 44100) * 4));
        const auto rest = ReadAll(h);
        engine::FreeStream(h);
        const std::vector<int16_t> there(whole.begin() + static_cast<std::ptrdiff_t>(to * 44100) * 2, whole.end());
        EXPECT_EQ(unlike(rest, there), 0) << "windows that are not the other version's sound at " << to << " s";
        EXPECT_NEAR(static_cast<double>(rest.size() / 2) + to * 44100,
                    static_cast<double>(std::min<int64_t>(loaded, static_cast<int64_t>(whole.size() / 2))), 2205)
            << "where it ended";
        continue;
      }
      const auto rest = ReadAll(h);
      engine::FreeStream(h);
      heard.insert(heard.end(), rest.begin(), rest.end());
      EXPECT_LE(unlike(heard, whole), 2) << "windows that are not the other version's sound";
      EXPECT_NEAR(static_cast<double>(heard.size() / 2),
                  static_cast<double>(std::min<int64_t>(loaded, static_cast<int64_t>(whole.size() / 2))), 2205)
          << "where it ended (loaded " << loaded << " frames, the other version " << whole.size() / 2 << ")";
    }
  }
}

}  // namespace
