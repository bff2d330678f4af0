// Sound engine benchmarks (never run by CTest):
//
// * OneDeck/1: the real-time factor of one deck on one core: MP3 decoding,
//   tempo +6 %, ten equaliser bands, reverb and echo, rendered on the
//   manual clock (decoding and mixing on the benchmark's thread). The
//   counter "x_realtime" is seconds of sound made per second of CPU.
// * WholeEngine: two decks and a headphone mirror (each a tempo stream with
//   ten bands) playing at the real pace on the "No sound" device, whose
//   worker decodes ahead while its pacer takes 1024-frame blocks as a sound
//   card would. "cpu_percent" is the process's CPU time (all threads) per
//   second of sound in percent of one core; "underrun_frames" must be 0.
//
// * Before those, a table of ratios measured in the same run on one
//   5-minute stereo MP3: the CPU time of the engine's decode-only path (a
//   decode stream read to its end with ReadData, opening included) and of
//   one full deck (tempo +6 %, ten bands, reverb and echo, rendered to the
//   end on the manual clock) against `mpg123 -q -s` decoding the same file
//   to /dev/null (Debian: mpg123). Each figure is the best of three runs.
//
// * Then the formats FFmpeg decodes for the engine: the same 5 minutes as a
//   16-bit WAV and as AAC (.m4a, 192 kbit/s), each through the engine's
//   decode-only path against `ffmpeg -f f32le` decoding the same file to
//   float samples (Debian: ffmpeg); best of three.
//
// * First of all, the longest wait on the caller's thread in the calls a
//   deck makes (open with its tempo stream, Play, a seek across the damage
//   while it plays) for damaged copies of the 30-second MP3 (random bytes or
//   zeros put in, up to 200 MB) against the clean one: searches through
//   junk run on the engine's threads, so the waits stay near the clean
//   file's; a file with more junk before its first frame than the open
//   searches through is refused, in the time shown.
//
// * Then the open a deck makes on the caller's thread (the decode stream and
//   its tempo stream) of 10-second songs with a 20 MB cover picture against
//   the same songs without: Ogg Vorbis and Ogg Opus (a METADATA_BLOCK_PICTURE
//   comment), M4A (the cover atom before the audio), WAV (an ID3 chunk
//   before the audio), MP3 (an ID3v2 tag) and FLAC (a picture block, of
//   15.6 MB: a FLAC block holds 16 MB at most), the median of 9 opens each
//   (aim: within 10 times the open without).
// * Then the memory the songs of four players hold (two decks, each with a
//   song playing and one loaded): 5-minute songs as MP3 (192 kbit/s) and
//   FLAC, each opened as a deck opens it, its copy into memory done; the
//   growth of the process's resident memory per player against the song's
//   size. And a 1-hour ADTS AAC song (128 kbit/s): how long until
//   its length is the frames' count rather than FFmpeg's guess, and the
//   waits on the caller's thread (open, Play, a seek to 95 %) before it is.
// * Then the window in which another program's change to a loaded song's
//   file reaches the song (from the start of a deck's open until the song's
//   copy into memory is made) for WAV songs of 5, 50 and 250 MB, with the
//   machine idle and with every processor the process may use kept busy;
//   and a deck's open of a 3-minute MP3, 100 times (the caller's wait).
//
// The inputs are stereo MP3s (30 s and 5 min) made with sox and lame, the
// WAV and AAC made with sox and ffmpeg, the Ogg songs with oggenc and
// ffmpeg and their covers written by mutagen (Debian: python3-mutagen), in a
// temporary folder. Run: bash scripts/bench.sh (or build-bench/bin/bench_engine;
// BENCH_ENGINE_PART=covers, =memory, =window or =opens runs only that table).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchUtil.h"
#include "bench/engine/Deck.h"
#include "engine/Engine.h"

namespace {

const std::string& Song() {
  static const std::string path = benchutil::MakeSong(30);
  return path;
}

void OneDeck(benchmark::State& state) {
  if (Song().empty()) {
    state.SkipWithError("sox or lame missing");
    return;
  }
  engine::SetManualClock(true);
  engine::DeviceSelect(0);
  const engine::Handle h = benchdeck::OpenDeck(state.range(0) != 0, Song());
  engine::Play(h, true);
  std::vector<float> out(44100 * 2);
  int64_t frames = 0;
  for (auto _ : state) {
    engine::RenderNoSound(out.data(), 44100);
    frames += 44100;
    if (engine::IsActive(h) != engine::kPlaying) engine::Play(h, true);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / 44100.0, benchmark::Counter::kIsRate);
  engine::FreeStream(h);
}
// Argument 1: the whole deck; 0: without reverb and echo, to show what the
// effects cost.
BENCHMARK(OneDeck)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(3.0);

void WholeEngine(benchmark::State& state) {
  if (Song().empty()) {
    state.SkipWithError("sox or lame missing");
    return;
  }
  engine::SetManualClock(false);
  engine::DeviceSelect(0);
  const engine::Handle deck1 = benchdeck::OpenDeck(true, Song());
  const engine::Handle deck2 = benchdeck::OpenDeck(true, Song());
  const engine::Handle mirror = benchdeck::OpenDeck(false, Song());
  const double seconds = 10.0;
  double cpu = 0;
  uint64_t underruns = 0;
  for (auto _ : state) {
    const uint64_t u0 = engine::Underruns();
    engine::Play(deck1, true);
    engine::Play(deck2, true);
    engine::Play(mirror, true);
    const double c0 = benchutil::ProcessCpu();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu = (benchutil::ProcessCpu() - c0) / wall;
    underruns = engine::Underruns() - u0;
    state.SetIterationTime(wall);
  }
  state.counters["cpu_percent"] = cpu * 100.0;
  state.counters["underrun_frames"] = static_cast<double>(underruns);
  engine::FreeStream(deck1);
  engine::FreeStream(deck2);
  engine::FreeStream(mirror);
  engine::SetManualClock(true);
}
BENCHMARK(WholeEngine)->Unit(benchmark::kSecond)->Iterations(1)->UseManualTime();

// CPU seconds of the engine's decode-only path over a whole file.
double DecodeOnly(const std::string& file) {
  const double t0 = benchutil::ThreadCpu();
  const engine::Handle h = engine::OpenFileStream(false, file.c_str(), 0, 0, engine::kDecode);
  std::vector<char> buf(1 << 16);
  while (engine::ReadData(h, buf.data(), static_cast<uint32_t>(buf.size())) > 0) {
  }
  const double cpu = benchutil::ThreadCpu() - t0;
  engine::FreeStream(h);
  return cpu;
}

// CPU seconds of one full deck played through a whole file on the manual
// clock (decoding, tempo, effects and mixing all on this thread).
double FullDeck(const std::string& file) {
  engine::SetManualClock(true);
  engine::DeviceSelect(0);
  const double t0 = benchutil::ThreadCpu();
  const engine::Handle h = benchdeck::OpenDeck(true, file);
  engine::Play(h, true);
  std::vector<float> out(8192 * 2);
  while (engine::IsActive(h) == engine::kPlaying) engine::RenderNoSound(out.data(), 8192);
  const double cpu = benchutil::ThreadCpu() - t0;
  engine::FreeStream(h);
  return cpu;
}

// The ratios against mpg123, best of three each. False when a tool is
// missing.
bool DecodeRatios() {
  const std::string song = benchutil::MakeSong(300);
  if (song.empty()) {
    std::fprintf(stderr, "sox or lame missing\n");
    return false;
  }
  double ref = 1e9, decode = 1e9, deck = 1e9;
  for (int run = 0; run < 3; ++run) {
    const benchutil::ChildResult r = benchutil::RunChild({"mpg123", "-q", "-s", song}, benchutil::Capture::kNothing);
    if (r.status != 0) {
      std::fprintf(stderr, "mpg123 failed (Debian: mpg123)\n");
      return false;
    }
    ref = std::min(ref, r.cpuSeconds);
    decode = std::min(decode, DecodeOnly(song));
    deck = std::min(deck, FullDeck(song));
  }
  std::printf("5-minute MP3, CPU seconds (best of 3)   ratio to mpg123 -q -s\n");
  std::printf("  mpg123 -q -s       %7.3f s            1.00\n", ref);
  std::printf("  engine decode-only %7.3f s            %.2f  (aim: within 1.2)\n", decode, decode / ref);
  std::printf("  engine full deck   %7.3f s            %.2f  (aim: within 2)\n\n", deck, deck / ref);
  return true;
}

// The 5-minute song as `ext` ("wav" or "m4a"), made once per machine beside
// the MP3s. Empty when a tool is missing.
std::string MakeFfmpegSong(const std::string& ext) {
  const auto dir = std::filesystem::temp_directory_path() / "djvp-bench-engine";
  std::filesystem::create_directories(dir);
  const std::string wav = (dir / "song300.wav").string();
  const std::string out = (dir / ("song300." + ext)).string();
  if (std::filesystem::exists(out)) return out;
  if (!std::filesystem::exists(wav)) {
    const std::string cmd = "sox -q -n -r 44100 -c 2 -b 16 '" + wav + ".part.wav' synth 300 pinknoise sine 220 vol 0.4 && mv '" +
                            wav + ".part.wav' '" + wav + "'";
    if (std::system(cmd.c_str()) != 0) return std::string();
  }
  if (ext == "wav") return wav;
  const std::string cmd = "ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a aac -b:a 192k '" + out + ".part." + ext +
                          "' && mv '" + out + ".part." + ext + "' '" + out + "'";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

// The engine's decode-only path against ffmpeg decoding to float, for the
// formats that go through FFmpeg, best of three each.
void FfmpegDecodeRatios() {
  std::printf("5 minutes through FFmpeg, CPU seconds (best of 3)\n");
  std::printf("                     ffmpeg -f f32le   engine decode-only   ratio\n");
  for (const char* ext : {"wav", "m4a"}) {
    const std::string song = MakeFfmpegSong(ext);
    if (song.empty()) {
      std::fprintf(stderr, "sox or ffmpeg missing\n");
      return;
    }
    double ref = 1e9, decode = 1e9;
    for (int run = 0; run < 3; ++run) {
      const benchutil::ChildResult r = benchutil::RunChild(
          {"ffmpeg", "-nostdin", "-v", "error", "-i", song, "-f", "f32le", "-"}, benchutil::Capture::kNothing);
      if (r.status != 0) {
        std::fprintf(stderr, "ffmpeg failed (Debian: ffmpeg)\n");
        return;
      }
      ref = std::min(ref, r.cpuSeconds);
      decode = std::min(decode, DecodeOnly(song));
    }
    std::printf("  %-4s               %7.3f s          %7.3f s          %.2f\n", ext, ref, decode, decode / ref);
  }
  std::printf("\n");
}

// A copy of `song` with `junk` bytes (random, or zeros) put in at `at`
// (a fraction of the song), made once per machine beside the song.
std::string MakeDamaged(const std::string& song, const std::string& name, double at, size_t junk, bool zeros) {
  const std::string out = (std::filesystem::path(song).parent_path() / name).string();
  if (std::filesystem::exists(out)) return out;
  std::ifstream in(song, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto cut = static_cast<std::ptrdiff_t>(static_cast<double>(bytes.size()) * at);
  std::ofstream file(out + ".part", std::ios::binary);
  file.write(bytes.data(), cut);
  std::vector<char> block(1 << 20);
  std::mt19937 random(42);
  for (size_t left = junk; left > 0;) {
    const size_t n = std::min(left, block.size());
    for (size_t i = 0; i < n; ++i) block[i] = zeros ? 0 : static_cast<char>(random());
    file.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  file.write(bytes.data() + cut, static_cast<std::streamsize>(bytes.size()) - cut);
  file.close();
  std::filesystem::rename(out + ".part", out);
  return out;
}

double Ms(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
}

// The longest the caller's thread waits in the calls a deck makes on a
// damaged MP3 (open, Play, a seek across the damage while it plays) against
// a clean one: the searches through junk belong to the engine's threads.
void CallerWaits() {
  const std::string song = Song();
  if (song.empty()) return;
  struct Case {
    const char* what;
    std::string file;
    double seekFrom, seekTo;  // seconds
  };
  const Case cases[] = {
      {"clean 30 s song", song, 2, 25},
      {"1 MB random bytes at 15 s", MakeDamaged(song, "junk1m.mp3", 0.5, 1 << 20, false), 2, 25},
      {"200 MB random bytes at 0.15 s", MakeDamaged(song, "junk200m_early.mp3", 0.005, size_t{200} << 20, false), 0, 25},
      {"64 KB random bytes at the start", MakeDamaged(song, "head64k.mp3", 0, 64 << 10, false), 2, 25},
      {"200 MB of zeros at the start", MakeDamaged(song, "zeros200m.mp3", 0, size_t{200} << 20, true), 2, 25},
      {"200 MB of zeros at 15 s", MakeDamaged(song, "zeros200m_mid.mp3", 0.5, size_t{200} << 20, true), 2, 25},
  };
  engine::SetManualClock(false);
  engine::DeviceSelect(0);
  std::printf("Longest wait on the caller's thread, ms (the longest of 3 runs)\n");
  std::printf("                                    open    Play    seek across\n");
  for (const Case& c : cases) {
    double open = 0, play = 0, seek = 0;
    bool refused = false;
    for (int run = 0; run < 3; ++run) {
      engine::WaitForBackgroundWork();
      auto t = std::chrono::steady_clock::now();
      const engine::Handle dec = engine::OpenFileStream(false, c.file.c_str(), 0, 0, engine::kDecode);
      const engine::Handle h = dec ? engine::CreateTempoStream(dec, engine::kFreeSource) : 0;
      open = std::max(open, Ms(t));
      if (!h) {
        refused = true;  // too much junk before the first frame: the open's time is the figure
        continue;
      }
      engine::Seek(h, static_cast<uint64_t>(engine::SecondsToBytes(h, c.seekFrom)));
      t = std::chrono::steady_clock::now();
      if (!engine::Play(h, false)) std::fprintf(stderr, "%s: Play refused\n", c.what);
      play = std::max(play, Ms(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      t = std::chrono::steady_clock::now();
      engine::Seek(h, static_cast<uint64_t>(engine::SecondsToBytes(h, c.seekTo)));
      seek = std::max(seek, Ms(t));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      engine::FreeStream(h);
    }
    if (refused)
      std::printf("  %-32s %7.2f  refused\n", c.what, open);
    else
      std::printf("  %-32s %7.2f %7.2f %7.2f\n", c.what, open, play, seek);
  }
  std::printf("\n");
  engine::SetManualClock(true);
}

// A file `name` in the benchmark's folder, made once per machine by the
// shell command `make` (given the path to write, then moved in place).
// Empty when the command fails.
std::string Made(const std::string& name, const std::string& make) {
  const auto dir = std::filesystem::temp_directory_path() / "djvp-bench-engine";
  std::filesystem::create_directories(dir);
  const std::string out = (dir / name).string();
  if (std::filesystem::exists(out)) return out;
  const std::string part = out + ".part" + std::filesystem::path(name).extension().string();
  const std::string cmd = "OUT='" + part + "' DIR='" + dir.string() + "'; " + make + " && mv \"$OUT\" '" + out + "'";
  return std::system(cmd.c_str()) == 0 ? out : std::string();
}

// A deck's open on the caller's thread: the decode stream and its tempo
// stream; milliseconds, -1 when refused.
double DeckOpenMs(const std::string& file) {
  const auto t = std::chrono::steady_clock::now();
  const engine::Handle dec = engine::OpenFileStream(false, file.c_str(), 0, 0, engine::kDecode);
  const engine::Handle h = dec ? engine::CreateTempoStream(dec, engine::kFreeSource) : 0;
  const double ms = Ms(t);
  if (!h) return -1;
  engine::FreeStream(h);
  return ms;
}

double MedianOpenMs(const std::string& file) {
  std::vector<double> ms;
  for (int run = 0; run < 9; ++run) {
    engine::WaitForBackgroundWork();
    ms.push_back(DeckOpenMs(file));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// The open of songs with a 20 MB cover against the same songs without.
void CoverOpens() {
  const std::string wav = Made("cover_plain.wav", "sox -q -n -r 44100 -c 2 -b 16 \"$OUT\" synth 10 pinknoise sine 220 vol 0.4");
  if (wav.empty()) {
    std::fprintf(stderr, "sox missing\n");
    return;
  }
  // A JPEG's first bytes, then noise (FFmpeg reads such a picture's head
  // for its size, as it does a real one's).
  const std::string picture =
      Made("jpeg20m.jpg", "printf '\\377\\330\\377\\340' > \"$OUT\" && head -c 20971516 /dev/urandom >> \"$OUT\"");
  // FLAC's largest: its picture block's size has 24 bits.
  const std::string flacPicture =
      Made("jpeg16m.jpg", "printf '\\377\\330\\377\\340' > \"$OUT\" && head -c 16399996 /dev/urandom >> \"$OUT\"");
  // mutagen writes each cover where a tagger puts it.
  const std::string tagger = "/usr/bin/python3 -c 'import sys, base64\n"
                             "from mutagen import File\n"
                             "from mutagen.flac import Picture\n"
                             "from mutagen.mp4 import MP4Cover\n"
                             "from mutagen.id3 import APIC\n"
                             "path, data = sys.argv[1], open(sys.argv[2], \"rb\").read()\n"
                             "f = File(path)\n"
                             "if path.endswith(\".m4a\"):\n"
                             "    f[\"covr\"] = [MP4Cover(data, imageformat=MP4Cover.FORMAT_JPEG)]\n"
                             "elif path.endswith(\".wav\") or path.endswith(\".mp3\"):\n"
                             "    f.tags is None and f.add_tags()\n"
                             "    f.tags.add(APIC(encoding=3, mime=\"image/jpeg\", type=3, desc=\"\", data=data))\n"
                             "elif path.endswith(\".flac\"):\n"
                             "    p = Picture(); p.type = 3; p.mime = \"image/jpeg\"; p.data = data; f.add_picture(p)\n"
                             "else:\n"
                             "    p = Picture(); p.type = 3; p.mime = \"image/jpeg\"; p.data = data\n"
                             "    f[\"METADATA_BLOCK_PICTURE\"] = [base64.b64encode(p.write()).decode(\"ascii\")]\n"
                             "f.save()' ";
  // WAV: the ID3 chunk, which mutagen puts at the end, moved before the audio.
  const std::string wavFirst = "/usr/bin/python3 -c 'import struct, sys\n"
                               "b = open(sys.argv[1], \"rb\").read(); at = 12; chunks = []\n"
                               "while at + 8 <= len(b):\n"
                               "    t, n = struct.unpack(\"<4sI\", b[at:at + 8]); chunks.append((t, b[at:at + 8 + n + (n & 1)])); at += 8 + n + (n & 1)\n"
                               "chunks.sort(key=lambda c: {b\"fmt \": 0, b\"id3 \": 1}.get(c[0], 2))\n"
                               "body = b\"WAVE\" + b\"\".join(c[1] for c in chunks)\n"
                               "open(sys.argv[1], \"wb\").write(b\"RIFF\" + struct.pack(\"<I\", len(body)) + body)' ";
  struct Format {
    const char* what;
    std::string plain;
    const char* ext;
    std::string extra;  // after the tagger
    const std::string* picture = nullptr;  // the 20 MB one when null
  };
  const Format formats[] = {
      {"Ogg Vorbis", Made("cover_plain.ogg", "oggenc -Q -q 3 -o \"$OUT\" '" + wav + "'"), "ogg", ""},
      {"Ogg Opus", Made("cover_plain.opus", "ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a libopus -b:a 96k \"$OUT\""), "opus", ""},
      {"M4A", Made("cover_plain.m4a", "ffmpeg -nostdin -v error -y -i '" + wav + "' -c:a aac -b:a 192k -movflags +faststart \"$OUT\""), "m4a", ""},
      {"WAV", wav, "wav", wavFirst + "\"$OUT\""},
      {"MP3", Made("cover_plain.mp3", "lame --quiet -b 192 '" + wav + "' \"$OUT\""), "mp3", ""},
      {"FLAC", Made("cover_plain.flac", "flac --silent -f -o \"$OUT\" '" + wav + "'"), "flac", "", &flacPicture},
  };
  engine::SetManualClock(true);
  engine::DeviceSelect(0);
  std::printf("A deck's open on the caller's thread, ms (median of 9)\n");
  std::printf("                 without a cover   with a 20 MB cover   ratio (aim: within 10)\n");
  for (const Format& f : formats) {
    const std::string& cover = f.picture ? *f.picture : picture;
    if (f.plain.empty() || cover.empty()) {
      std::fprintf(stderr, "%s: an encoder missing\n", f.what);
      continue;
    }
    std::string make = "cp '" + f.plain + "' \"$OUT\" && " + tagger + "\"$OUT\" '" + cover + "'";
    if (!f.extra.empty()) make += " && " + f.extra;
    const std::string covered = Made(std::string(f.picture ? "jpeg16m." : "jpeg20m.") + f.ext, make);
    if (covered.empty()) {
      std::fprintf(stderr, "%s: mutagen missing (Debian: python3-mutagen)\n", f.what);
      continue;
    }
    const double plain = MedianOpenMs(f.plain), big = MedianOpenMs(covered);
    std::printf("  %-12s   %9.2f         %9.2f            %6.1f\n", f.what, plain, big, big / plain);
  }
  std::printf("\n");
}

// The process's resident memory, bytes.
int64_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  int64_t size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// What four players hold of their songs: each opened as a deck opens it
// (a decode stream under a tempo stream), its copy into memory done.
void HeldMemory() {
  // The MP3 first: its making removes a WAV of the same name.
  const std::string mp3 = benchutil::MakeSong(300);
  const std::string wav = MakeFfmpegSong("wav");
  const std::string flac = wav.empty() ? std::string()
                                       : Made("song300.flac", "flac --silent -f -o \"$OUT\" '" + wav + "'");
  engine::SetManualClock(true);
  engine::DeviceSelect(0);
  std::printf("Memory four players hold (two decks, a song playing and one loaded on each)\n");
  std::printf("  5-minute song   its size, MB   resident memory per player, MB\n");
  for (const auto& [what, file] : {std::pair<const char*, std::string>{"MP3 192k", mp3}, {"FLAC", flac}}) {
    if (file.empty()) {
      std::fprintf(stderr, "%s: an encoder missing\n", what);
      continue;
    }
    engine::WaitForBackgroundWork();
    const int64_t before = ResidentBytes();
    std::vector<engine::Handle> players;
    for (int i = 0; i < 4; ++i) {
      const engine::Handle dec = engine::OpenFileStream(false, file.c_str(), 0, 0, engine::kDecode);
      players.push_back(dec ? engine::CreateTempoStream(dec, engine::kFreeSource) : 0);
    }
    engine::WaitForBackgroundWork();
    const int64_t after = ResidentBytes();
    for (engine::Handle h : players) engine::FreeStream(h);
    std::printf("  %-14s %9.1f      %9.1f\n", what, static_cast<double>(std::filesystem::file_size(file)) / 1e6,
                static_cast<double>(after - before) / 4 / 1e6);
  }
  std::printf("\n");
}

// A 1-hour ADTS AAC song: when its length becomes the frames' count, and
// the caller's waits before that.
void AdtsHour() {
  const std::string piece =
      Made("adts_piece.aac", "sox -q -n -r 44100 -c 2 -b 16 \"$DIR/adts_piece.wav\" synth 10 pinknoise sine 220 vol 0.4 && "
                             "ffmpeg -nostdin -v error -y -i \"$DIR/adts_piece.wav\" -c:a aac -b:a 128k -f adts \"$OUT\"");
  const std::string hour = piece.empty() ? std::string()
                                         : Made("adts_hour.aac", "for i in $(seq 360); do cat '" + piece + "'; done > \"$OUT\"");
  if (hour.empty()) {
    std::fprintf(stderr, "sox or ffmpeg missing\n");
    return;
  }
  engine::SetManualClock(false);
  engine::DeviceSelect(0);
  std::printf("1-hour ADTS AAC (128 kbit/s, 360 times the same 10 s)\n");
  double longestOpen = 0, longestPlay = 0, longestSeek = 0, settle = 0, guess = 0, exact = 0;
  for (int run = 0; run < 3; ++run) {
    engine::WaitForBackgroundWork();
    auto t = std::chrono::steady_clock::now();
    const engine::Handle dec = engine::OpenFileStream(false, hour.c_str(), 0, 0, engine::kDecode);
    const engine::Handle h = dec ? engine::CreateTempoStream(dec, engine::kFreeSource) : 0;
    longestOpen = std::max(longestOpen, Ms(t));
    if (!h) {
      std::fprintf(stderr, "the song was refused\n");
      return;
    }
    const auto opened = t;
    guess = engine::BytesToSeconds(h, static_cast<uint64_t>(engine::Length(h)));
    t = std::chrono::steady_clock::now();
    engine::Play(h, false);
    longestPlay = std::max(longestPlay, Ms(t));
    t = std::chrono::steady_clock::now();
    engine::Seek(h, static_cast<uint64_t>(engine::SecondsToBytes(h, guess * 0.95)));
    longestSeek = std::max(longestSeek, Ms(t));
    engine::WaitForBackgroundWork();
    settle = std::max(settle, Ms(opened));
    exact = engine::BytesToSeconds(h, static_cast<uint64_t>(engine::Length(h)));
    engine::FreeStream(h);
  }
  std::printf("  length at the open %.1f s (FFmpeg's guess), %.1f s once counted, %.0f ms after the open at most\n",
              guess, exact, settle);
  std::printf("  longest wait on the caller's thread, ms: open %.2f, Play %.2f, seek to 95 %% %.2f\n\n", longestOpen,
              longestPlay, longestSeek);
  engine::SetManualClock(true);
}

// The window in which another program's change to a loaded song's file
// reaches the deck's song: from the start of a deck's open to the end of
// the song's copy into memory, for songs of 5, 50 and 250 MB (WAV: 30 s,
// 5 minutes, 24 minutes) that the page cache holds, on an idle machine and
// on one whose every processor this process keeps busy (a thread each at
// the normal priority, as other programs' work: the copy's engine thread
// runs at a low one); and the open on the caller's thread. Medians of 5.
void CopyWindow() {
  struct Song {
    const char* what;
    int seconds;
    std::string path;
  };
  Song songs[] = {{"5 MB (30 s)", 30, {}}, {"50 MB (5 min)", 300, {}}, {"250 MB (24 min)", 1440, {}}};
  for (Song& song : songs) {
    song.path = Made("window" + std::to_string(song.seconds) + ".wav",
                     "sox -q -n -r 44100 -c 2 -b 16 \"$OUT\" synth " + std::to_string(song.seconds) +
                         " pinknoise sine 220 vol 0.4");
    if (song.path.empty()) {
      std::fprintf(stderr, "sox missing\n");
      return;
    }
  }
  engine::SetManualClock(true);
  engine::DeviceSelect(0);
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  const int processors = sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed) : 1;
  std::printf("A loaded song read from its file until its copy into memory is made (WAV in the page cache), ms\n");
  std::printf("                   open (caller)   open to copy made   the same, %d processor%s busy\n", processors,
              processors == 1 ? "" : "s");
  for (const Song& song : songs) {
    double figures[3] = {};
    for (int busy = 0; busy < 2; ++busy) {
      std::atomic<bool> stop{false};
      std::vector<std::thread> load;
      for (int i = 0; busy && i < processors; ++i)
        load.emplace_back([&stop] {
          volatile uint64_t x = 0;
          while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
      std::vector<double> open, window;
      for (int run = 0; run < 5; ++run) {
        engine::WaitForBackgroundWork();
        const auto t = std::chrono::steady_clock::now();
        const engine::Handle dec = engine::OpenFileStream(false, song.path.c_str(), 0, 0, engine::kDecode);
        const engine::Handle h = dec ? engine::CreateTempoStream(dec, engine::kFreeSource) : 0;
        open.push_back(Ms(t));
        engine::WaitForBackgroundWork();
        window.push_back(Ms(t));
        engine::FreeStream(h);
      }
      stop.store(true);
      for (std::thread& th : load) th.join();
      std::sort(open.begin(), open.end());
      std::sort(window.begin(), window.end());
      if (!busy) figures[0] = open[2];
      figures[1 + busy] = window[2];
    }
    std::printf("  %-16s %9.2f        %9.2f          %9.2f\n", song.what, figures[0], figures[1], figures[2]);
  }
  std::printf("\n");
}

// A deck's open of a 3-minute MP3 (192 kbit/s), 100 times: the caller's
// median and longest wait, ms.
void TypicalOpens() {
  const std::string mp3 = Made("typical180.mp3", "sox -q -n -r 44100 -c 2 -b 16 \"$DIR/typical180.wav\" synth 180 "
                                                 "pinknoise sine 220 vol 0.4 && lame --quiet -b 192 \"$DIR/typical180.wav\" \"$OUT\"");
  if (mp3.empty()) {
    std::fprintf(stderr, "sox or lame missing\n");
    return;
  }
  engine::SetManualClock(true);
  engine::DeviceSelect(0);
  std::vector<double> ms;
  for (int run = 0; run < 100; ++run) {
    engine::WaitForBackgroundWork();
    ms.push_back(DeckOpenMs(mp3));
  }
  engine::WaitForBackgroundWork();
  std::sort(ms.begin(), ms.end());
  std::printf("A deck's open of a 3-minute MP3 (4.3 MB), 100 times: median %.2f ms, longest %.2f ms\n\n", ms[50],
              ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const char* part = std::getenv("BENCH_ENGINE_PART");
  if (part && std::strcmp(part, "covers") == 0) {
    CoverOpens();
    return 0;
  }
  if (part && std::strcmp(part, "memory") == 0) {
    HeldMemory();
    return 0;
  }
  if (part && std::strcmp(part, "window") == 0) {
    CopyWindow();
    return 0;
  }
  if (part && std::strcmp(part, "opens") == 0) {
    TypicalOpens();
    return 0;
  }
  CallerWaits();
  DecodeRatios();
  FfmpegDecodeRatios();
  CoverOpens();
  HeldMemory();
  CopyWindow();
  TypicalOpens();
  AdtsHour();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
