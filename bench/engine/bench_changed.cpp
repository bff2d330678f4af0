// Sound engine benchmark (never run by CTest): the underrun on a deck whose
// big MP3 (larger than the engine copies into memory, so read from its file
// all along) another program changes while it plays, against the same run
// untouched.
//
// A 300 MB MP3 (a 5-minute song's frames 42 times over, 3.5 hours) plays on
// a deck (tempo +6 %, ten equaliser bands) at the real pace on the "No
// sound" device, whose pacer takes 1024-frame blocks as a sound card would.
// 1 s after the start another program changes the file: `touch` sets its
// modification time alone; `append` makes it longer as a download does (50
// times 64 KB, 2 ms apart); `tag` saves a comment into it with mutagen, in
// place (the file grows by the tag and its sound moves back, 300 MB moved
// while the deck plays); `none` leaves it (the same run untouched). The
// deck plays on until 3 s after the change has ended.
//
// Printed: the frames of underrun from the change on (the aim: as many as
// the run untouched has, 0); the longest time the deck's ring waited for
// its worker meanwhile (from the callback finding room for a block until
// the worker had refilled it: a worker held up by the change shows here
// before the deck runs dry); the process's CPU time from the change on;
// and how far the deck's position is behind the time it played (at +6 %).
// The file is made once in the temporary folder and kept; `tag` works on
// a copy of it.
//
// `silence` plays another 300 MB MP3 (128 kbit/s), whose sound begins
// after 40.96 s of digital silence (frames that repeat every 20,480 bytes;
// longer than the deck reads ahead of what it plays),
// and 5 s after the start mutagen saves a comment into its tag, in place,
// that makes the tag 20,480 bytes longer: the sound after the silence
// moves back by as much while the deck plays the silence. Printed besides:
// where in the song the deck's sound came in (the aim: at 40.96 s, where
// it lies in the song; reading on at the place where the silence matches
// too brings it in late by the tag's growth, 1.28 s).
//
// Run: build-bench/bin/bench_engine_changed [none|touch|append|tag|silence]
// (each of them in turn without an argument).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchUtil.h"
#include "bench/engine/Deck.h"
#include "engine/Engine.h"

namespace {

constexpr int kRepeats = 42;
constexpr double kTempo = 1.06;

// The 300 MB MP3: the 5-minute song's file, again and again.
std::string MakeBig() {
  const std::string song = benchutil::MakeSong(300);
  if (song.empty()) return song;
  const std::string big = (std::filesystem::path(song).parent_path() / "big.mp3").string();
  if (std::filesystem::exists(big)) return big;
  std::ifstream in(song, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  {
    std::ofstream out(big + ".part", std::ios::binary);
    for (int i = 0; i < kRepeats; ++i) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return std::string();
  }
  std::filesystem::rename(big + ".part", big);
  return big;
}

// The 300 MB MP3 whose sound begins after 40.96 s of digital silence: a
// tag (1 KB), one cycle of the silence's frames (49 frames, 20,480 bytes,
// as lame encodes digital silence once it has settled) 32 times, then 5
// minutes of sound's frames again and again (all at 128 kbit/s, without a
// header frame).
std::string MakeSilentBig() {
  const auto dir = std::filesystem::temp_directory_path() / "djvp-bench-engine";
  const std::string big = (dir / "silent-big.mp3").string();
  if (std::filesystem::exists(big)) return big;
  std::filesystem::create_directories(dir);
  const std::string d = dir.string();
  const std::string cmd = "set -e; cd '" + d +
                          "'; sox -q -D -n -r 44100 -c 2 -b 16 silence.wav trim 0 12"
                          " && lame --quiet -t -b 128 silence.wav silence.mp3"
                          " && dd if=silence.mp3 of=cycle.mp3 bs=20480 skip=2 count=1 status=none"
                          " && sox -q -n -r 44100 -c 2 -b 16 noise.wav synth 300 pinknoise sine 220 vol 0.4"
                          " && lame --quiet -t -b 128 noise.wav noise.mp3"
                          " && (for i in $(seq 32); do cat cycle.mp3; done; for i in $(seq 62); do cat noise.mp3; done)"
                          " > silent-big.part"
                          " && /usr/bin/python3 -c 'import sys\nfrom mutagen.id3 import ID3, TIT2\n"
                          "t = ID3()\nt.add(TIT2(encoding=3, text=\"silence first\"))\nt.save(sys.argv[1], padding=lambda info: 1024)'"
                          " silent-big.part && mv silent-big.part silent-big.mp3"
                          " && rm -f silence.wav noise.wav silence.mp3 cycle.mp3 noise.mp3";
  if (std::system(cmd.c_str()) != 0) return std::string();
  return big;
}

void Append(const std::string& path) {
  const std::vector<char> chunk(64 * 1024, 0x55);
  for (int i = 0; i < 50; ++i) {
    const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::perror("append");
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

void Touch(const std::string& path) {
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return;
  timespec times[2] = {st.st_atim, st.st_mtim};
  times[1].tv_sec += 2;
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void Tag(const std::string& path) {
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys\n"
      "from mutagen.id3 import ID3, COMM\n"
      "t = ID3()\n"
      "t.add(COMM(encoding=3, lang=\"eng\", desc=\"\", text=\"a comment\"))\n"
      "t.save(sys.argv[1])' '" +
      path + "'";
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "mutagen's save failed\n");
}

// Saves a comment into the song's ID3v2 tag with mutagen, in place, of the
// length that makes the tag `bytes` longer (no padding left).
void GrowTag(const std::string& path, int bytes) {
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys\n"
      "from mutagen.id3 import ID3, COMM\n"
      "head = open(sys.argv[1], \"rb\").read(10)\n"
      "old = 10 + sum(b << (7 * (3 - i)) for i, b in enumerate(head[6:10]))\n"
      "t = ID3(sys.argv[1])\n"
      "kept = sum(len(f._writeData()) + 10 for f in t.values())\n"
      "t.add(COMM(encoding=3, lang=\"eng\", desc=\"\", text=\"x\" * (old + int(sys.argv[2]) - 10 - kept - 16)))\n"
      "t.save(sys.argv[1], padding=lambda info: 0)' '" +
      path + "' " + std::to_string(bytes);
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "mutagen's save failed\n");
}

struct Result {
  uint64_t underrunFrames = 0;
  double ringWaitMs = 0;
  double cpuSeconds = 0;
  double behindSeconds = 0;
  double changeSeconds = 0;
  double soundAt = -1;  // where in the song the sound came in (silence)
};

Result Run(const std::string& path, const std::string& change) {
  engine::SetManualClock(true);  // stops device 0's threads, so the block size applies
  engine::SetNoSoundBlock(1024);
  engine::SetManualClock(false);
  engine::DeviceSelect(0);
  Result r;
  const engine::Handle deck = benchdeck::OpenDeck(false, path);
  if (!deck) return r;
  engine::Play(deck, true);
  const double start = benchutil::Monotonic();
  const bool silence = change == "silence";
  std::this_thread::sleep_for(std::chrono::seconds(silence ? 5 : 1));
  const uint64_t underruns = engine::Underruns();
  engine::TakeRealTimeFigures();
  const double cpu = benchutil::ProcessCpu();
  const double changeStart = benchutil::Monotonic();
  if (change == "touch") Touch(path);
  if (change == "append") Append(path);
  if (change == "tag") Tag(path);
  if (silence) GrowTag(path, 20480);
  r.changeSeconds = benchutil::Monotonic() - changeStart;
  if (silence) {
    // Until the sound comes in (or long after it should have).
    while (benchutil::Monotonic() - start < 45) {
      const uint32_t level = engine::Level(deck);
      if (level != 0xFFFFFFFF && ((level & 0xFFFF) > 30 || (level >> 16) > 30)) {
        r.soundAt = engine::BytesToSeconds(deck, static_cast<uint64_t>(engine::Position(deck)));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(3));
  }
  r.underrunFrames = engine::Underruns() - underruns;
  r.ringWaitMs = engine::TakeRealTimeFigures().longestRingWaitMs;
  r.cpuSeconds = benchutil::ProcessCpu() - cpu;
  const double played = benchutil::Monotonic() - start;
  const double position = engine::BytesToSeconds(deck, static_cast<uint64_t>(engine::Position(deck)));
  r.behindSeconds = played * kTempo - position;
  engine::FreeStream(deck);
  engine::SetManualClock(true);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> changes;
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') changes.emplace_back(argv[i]);
  if (changes.empty()) changes = {"none", "touch", "append", "tag", "silence"};
  const std::string big = MakeBig();
  if (big.empty()) {
    std::fprintf(stderr, "sox or lame missing, or no room for the 300 MB song\n");
    return 1;
  }
  std::printf("A deck playing a 300 MB MP3 read from its file, changed 1 s after its start (silence: 5 s).\n\n");
  std::printf("%-8s %16s %15s %10s %10s %12s %10s\n", "change", "underrun frames", "ring wait max", "CPU", "behind",
              "change took", "sound at");
  for (const std::string& change : changes) {
    std::string path = big;
    if (change == "tag" || change == "silence") {
      const std::string from = change == "silence" ? MakeSilentBig() : big;
      if (from.empty()) {
        std::fprintf(stderr, "sox, lame or mutagen missing, or no room for the 300 MB song\n");
        return 1;
      }
      path = from.substr(0, from.size() - 4) + "-tagged.mp3";
      std::filesystem::copy_file(from, path, std::filesystem::copy_options::overwrite_existing);
    }
    const Result r = Run(path, change);
    std::printf("%-8s %16llu %12.1f ms %8.2f s %8.3f s %10.2f s", change.c_str(),
                static_cast<unsigned long long>(r.underrunFrames), r.ringWaitMs, r.cpuSeconds, r.behindSeconds,
                r.changeSeconds);
    if (r.soundAt >= 0) std::printf(" %8.2f s", r.soundAt);
    std::printf("\n");
    if (path != big) std::filesystem::remove(path);
  }
  return 0;
}
