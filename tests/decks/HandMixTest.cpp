// Mixing with every crossfade curve, by hand (Auto Mix off, or pre-listen
// on) and by Auto Mix, and switching between the two: sequences a DJ plays
// with the transport buttons, a double click on a row, the crossfader, the
// decks' volume sliders, seeks with the position sliders and the Auto Mix
// and pre-listen switches, on the window state under the manual clock. After
// every action and every run of the playback timer the mix is checked for
// what a listener notices and what the window shows: no dead air, no jump in
// a playing song's volume, one song of a deck heard unless a crossfade or the
// deck's slider brings in both, every song heard as its deck's slider shows
// unless a crossfade's ramp moves it or it waits beside a heard song of its
// deck, and no deck showing a stopped song while another of its songs plays;
// under Auto Mix, no run of the timer left silent while a row is left, the
// song coming in at full once the song its crossfade fades out has ended
// early, the next row at the volume of a song that ended coming in, and one
// notice for each song that holds no sound. Chosen sequences make a table;
// seeded random ones try the orders nobody thought of, and a failing one is
// printed shortened, in the table's own terms.
#include "DeckTestEnv.h"
#include "WavBytes.h"
#include "audio/ModBass.h"
#include "decks/Transitions.h"
#include "decks/Transport.h"
#include "display/TimeFormat.h"
#include "ui/Deck.h"

#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>

namespace {

using djvp::ctl::kPause;
using djvp::ctl::kPlay;
using djvp::ctl::kStop;

// The songs' tones, half of full scale each.
constexpr double kToneLevel = 0.5;

// The amplitude of the tone at hz in the left channel.
double ToneAmplitude(const std::vector<float>& stereo, double hz) {
  const size_t n = stereo.size() / 2;
  double re = 0, im = 0;
  for (size_t i = 0; i < n; ++i) {
    const double phase = 2 * std::numbers::pi * hz * static_cast<double>(i) / 44100.0;
    re += stereo[2 * i] * std::cos(phase);
    im -= stereo[2 * i] * std::sin(phase);
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(n);
}

// A song of a steady tone as a WAV file: mono, 22050 Hz, half of full scale,
// `ms` milliseconds long when given, else `seconds`. With `heard` seconds
// below `seconds`, the file is cut there while its header still gives the
// whole length, as a copy cut short leaves it. Each tone is made once and
// written again for every world that asks.
void WriteTone(const std::string& path, double hz, int seconds, int heard = 0, int ms = 0) {
  constexpr uint32_t kRate = 22050;
  static std::map<std::tuple<double, int, int, int>, std::string> made;
  std::string& bytes = made[{hz, seconds, heard, ms}];
  if (bytes.empty()) {
    const uint32_t frames = ms > 0 ? kRate * static_cast<uint32_t>(ms) / 1000 : kRate * static_cast<uint32_t>(seconds);
    bytes = WavBytes(kRate, 1, frames, [hz](uint32_t i, uint16_t) {
      return kToneLevel * std::sin(2 * std::numbers::pi * hz * i / kRate);
    });
    if (heard > 0 && heard < seconds) bytes.resize(44 + 2 * kRate * static_cast<size_t>(heard));
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

// The crossfade curves a user can set (MixLeftU, MixLeftD, MixRightU,
// MixRightD): both sides sloped, each side flat, both flat (a cut), a side of
// no length, a fade-out shorter than the fade-in, a fade-out drawn backwards
// and short fades on both sides. The third is the table's. The generator also
// draws curves of any four points.
struct CurvePoints {
  int16_t leftU, leftD, rightU, rightD;
};
constexpr std::array<CurvePoints, 9> kCurves = {{
    {10, 100, 90, 0},   // sloped
    {50, 50, 90, 0},    // flat fade-out
    {10, 100, 50, 50},  // flat fade-in
    {50, 50, 50, 50},   // cut
    {0, 0, 90, 0},      // no fade-out
    {10, 100, 0, 0},    // no fade-in
    {60, 100, 90, 0},   // a short fade-out
    {60, 40, 90, 0},    // a fade-out drawn backwards
    {75, 100, 25, 0},   // short fades
}};
constexpr int kTableCurve = 2;
constexpr int kTableMixTime = 2;

// The songs of each deck's lists by letter: three of 3-6 s, one of 1 s
// (shorter than most mix times), one whose file ends well before the length
// its header gives ('k': an MP3 cut to a fifth, 10 s said and 1.75 s heard,
// and a WAV file of 6 s said and 2 s heard), one whose file holds no sound at
// all though its header gives 5 s ('n', a WMA file of each deck's own), a
// row naming a missing file ('x') and one naming a file of junk ('j'). And
// three songs of 4.78-4.90 s each ('d', 'e', 'f'), whose ends, two songs of
// the two decks started together, fall within a run of the timer of each
// other, or just more than a run apart: with the runs 55.01 ms apart from
// the starts, run 87 sees deck 1's 'd' ended with 8, 52 and 58 ms left of
// deck 2's 'd', 'e' and 'f', and run 88 sees deck 2's 'd' and 'e' ended
// with 19 and 58 ms left of deck 1's 'e' and 'f' (their lengths round to
// 5 s, past their sound's end, where the timer ends them). Every song is a
// tone of its own, and its row a length and a tempo of its own, for the
// deck's labels.
struct Song {
  char key;
  double hz;
  int seconds;          // as the file's header gives it (rounded, for 'ms')
  const char* fixture;  // or a tone made here
  int heard = 0;        // a tone made here and cut short: the seconds it holds
  int ms = 0;           // a tone made here of this many milliseconds
};
constexpr std::array<std::array<Song, 9>, 2> kSongs = {{
    {{{'a', 440, 5, "tone440.ogg"},
      {'b', 660, 5, "tone660.ogg"},
      {'c', 770, 4, nullptr},
      {'s', 990, 1, nullptr},
      {'k', 1320, 10, "cut.mp3"},
      {'n', 1650, 5, "nosound.wma"},
      {'d', 1100, 5, nullptr, 0, 4780},
      {'e', 1980, 5, nullptr, 0, 4860},
      {'f', 2200, 5, nullptr, 0, 4899}}},
    {{{'a', 550, 5, "tone550.ogg"},
      {'b', 330, 6, nullptr},
      {'c', 880, 3, nullptr},
      {'s', 1210, 1, nullptr},
      {'k', 1430, 6, nullptr, 2},
      {'n', 1870, 5, "nosound.wma"},
      {'d', 1540, 5, nullptr, 0, 4794},
      {'e', 1760, 5, nullptr, 0, 4838},
      {'f', 2090, 5, nullptr, 0, 4844}}},
}};
constexpr const char* kTableRows = "abc";

enum class Do {
  kCurve,
  kCurvePoints,
  kMixTime,
  kAutoMix,
  kPreListen,
  kPlay,
  kDblClick,
  kPause,
  kStop,
  kFader,
  kVolume,
  kSeek,
  kTempo,
  kMaster,
  kList,
  kDelete,
  kSelect,
  kMove,
  kClear,
  kAdd,
  kTicks,
  kEarly,
  kRunOut,
  kHeard,
  kVolumeIs,
  kSliderIs,
  kSongIs,
  kIdle,
};
struct Step {
  Do what;
  int a = 0;  // the deck, the curve, the switch (1 on), the slider value, the mix time, the ticks or ms
  int b = 0;  // the row; the deck of a volume slider; the player (0 A, 1 B); the second of a seek; the
              // tempo; the song's letter
  int c = 0;  // the volume a player is expected at; the song's letter; a move's direction
  int d = 0;  // the fourth point of a curve
  std::string rows{};  // a list's songs by letter
};

constexpr int kEnd = 99;  // a seek to the slider's end

// The steps under the names the tables use; a failing sequence is printed
// in these names.
const Step on{Do::kAutoMix, 1}, off{Do::kAutoMix, 0}, pre{Do::kPreListen}, heard{Do::kHeard};
Step curve(int c) { return {Do::kCurve, c}; }
Step points(int leftU, int leftD, int rightU, int rightD) { return {Do::kCurvePoints, leftU, leftD, rightU, rightD}; }
Step mix(int seconds) { return {Do::kMixTime, seconds}; }
Step play(int deck) { return {Do::kPlay, deck}; }
Step dbl(int deck, int row) { return {Do::kDblClick, deck, row}; }
Step pause(int deck) { return {Do::kPause, deck}; }
Step stop(int deck) { return {Do::kStop, deck}; }
Step fader(int v) { return {Do::kFader, v}; }
Step vol(int deck, int v) { return {Do::kVolume, v, deck}; }
Step seek(int deck, int second) { return {Do::kSeek, deck, second}; }
Step tempo(int deck, int percent) { return {Do::kTempo, deck, percent}; }
Step master(int v) { return {Do::kMaster, v}; }
Step list(int deck, const char* rows) { return {Do::kList, deck, 0, 0, 0, rows}; }
Step del(int deck, int row) { return {Do::kDelete, deck, row}; }
Step sel(int deck, int row) { return {Do::kSelect, deck, row}; }
Step up(int deck, int row) { return {Do::kMove, deck, row, -1}; }
Step down(int deck, int row) { return {Do::kMove, deck, row, 1}; }
Step clear(int deck) { return {Do::kClear, deck}; }
Step add(int deck, char song) { return {Do::kAdd, deck, song}; }
Step ticks(int n) { return {Do::kTicks, n}; }
// A run of the timer that comes early, ms milliseconds after the last.
Step early(int ms) { return {Do::kEarly, ms}; }
Step runout(int deck) { return {Do::kRunOut, deck}; }
Step volIs(int deck, int ab, int v) { return {Do::kVolumeIs, deck, ab, v}; }
Step sliderIs(int deck, int v) { return {Do::kSliderIs, deck, v}; }
Step songIs(int deck, int ab, char song) { return {Do::kSongIs, deck, ab, song}; }
Step idle(int deck) { return {Do::kIdle, deck}; }

std::string Name(const Step& s) {
  auto call = [](const char* f, std::initializer_list<int> args) {
    std::string out = std::string(f) + "(";
    const char* sep = "";
    for (int v : args) {
      out += sep + std::to_string(v);
      sep = ", ";
    }
    return out + ")";
  };
  auto letter = [](int c) { return "'" + std::string(1, static_cast<char>(c)) + "'"; };
  switch (s.what) {
    case Do::kCurve: return call("curve", {s.a});
    case Do::kCurvePoints: return call("points", {s.a, s.b, s.c, s.d});
    case Do::kMixTime: return call("mix", {s.a});
    case Do::kAutoMix: return s.a ? "on" : "off";
    case Do::kPreListen: return "pre";
    case Do::kPlay: return call("play", {s.a});
    case Do::kDblClick: return call("dbl", {s.a, s.b});
    case Do::kPause: return call("pause", {s.a});
    case Do::kStop: return call("stop", {s.a});
    case Do::kFader: return call("fader", {s.a});
    case Do::kVolume: return call("vol", {s.b, s.a});
    case Do::kSeek: return s.b == kEnd ? "seek(" + std::to_string(s.a) + ", kEnd)" : call("seek", {s.a, s.b});
    case Do::kTempo: return call("tempo", {s.a, s.b});
    case Do::kMaster: return call("master", {s.a});
    case Do::kList: return "list(" + std::to_string(s.a) + ", \"" + s.rows + "\")";
    case Do::kDelete: return call("del", {s.a, s.b});
    case Do::kSelect: return call("sel", {s.a, s.b});
    case Do::kMove: return call(s.c < 0 ? "up" : "down", {s.a, s.b});
    case Do::kClear: return call("clear", {s.a});
    case Do::kAdd: return "add(" + std::to_string(s.a) + ", " + letter(s.b) + ")";
    case Do::kTicks: return call("ticks", {s.a});
    case Do::kEarly: return call("early", {s.a});
    case Do::kRunOut: return call("runout", {s.a});
    case Do::kHeard: return "heard";
    case Do::kVolumeIs: return call("volIs", {s.a, s.b, s.c});
    case Do::kSliderIs: return call("sliderIs", {s.a, s.b});
    case Do::kSongIs: return "songIs(" + std::to_string(s.a) + ", " + std::to_string(s.b) + ", " + letter(s.c) + ")";
    case Do::kIdle: return call("idle", {s.a});
  }
  return "?";
}

std::string Names(const std::vector<Step>& steps) {
  std::string out = "{";
  for (size_t i = 0; i < steps.size(); ++i) out += (i ? ", " : "") + Name(steps[i]);
  return out + "}";
}

// The four players in the order 1A, 1B, 2A, 2B.
constexpr int kPlayers = 4;
int DeckNumberOfPlayer(int i) { return i < 2 ? 1 : 2; }
const char* PlayerName(int i) { return std::array{"1A", "1B", "2A", "2B"}[static_cast<size_t>(i)]; }
int PlayerIndex(djvp::DeckId deck, int ab) { return (deck.IsFirst() ? 0 : 2) + ab; }
int OutIndex(int k) {
  const decks::Transition& t = decks::kTransitions[static_cast<size_t>(k)];
  return PlayerIndex(t.outDeck, t.outAB);
}
int InIndex(int k) {
  const decks::Transition& t = decks::kTransitions[static_cast<size_t>(k)];
  return PlayerIndex(t.inDeck, t.inAB);
}

// What a step may change is judged against the state before it.
struct Snapshot {
  std::array<bool, kPlayers> playing{};
  std::array<bool, kPlayers> paused{};
  std::array<bool, kPlayers> runOut{};
  std::array<bool, kPlayers> heard{};
  std::array<int, kPlayers> volume{};
  std::array<double, kPlayers> position{};
  std::array<engine::Handle, kPlayers> stream{};
  std::array<QString, kPlayers> file{};
  // Where each song's sound ends, in seconds from the file's start: its
  // playable end, or its file's end where the file holds less.
  std::array<double, kPlayers> soundEnd{};
  std::array<int, 2> slider{};
  int fader = 0;
  std::array<int, 2> selected{};  // the rows the decks' lists have selected
  std::array<bool, decks::kSlots> fade{};
  std::array<int32_t, decks::kSlots> fadeOutEnd{};  // ms of the outgoing song's position
  double fadeOutMs = 0;                             // the length of a fade-out with this curve and mix time
  bool automixRuns = false;
  // The streams each armed transition fades out and in, as they were when
  // it was armed: a transition whose songs have stopped or been replaced
  // has nothing left to do.
  std::array<std::pair<engine::Handle, engine::Handle>, decks::kSlots> armed{};

  bool Active(int i) const { return playing[static_cast<size_t>(i)] || paused[static_cast<size_t>(i)]; }
  bool Shows(int i) const { return playing[static_cast<size_t>(i)] && !runOut[static_cast<size_t>(i)]; }
  // Transition k still has a crossfade to run: its incoming song plays (or
  // waits paused) and fades out nothing newer; its outgoing song does too,
  // or the timer mixes and brings the incoming one up alone, or by hand the
  // incoming one still waits silent for it to.
  bool Live(int k) const {
    const auto u = static_cast<size_t>(k);
    const int in = InIndex(k), out = OutIndex(k);
    if (!fade[u] || armed[u].second != stream[static_cast<size_t>(in)] || !Active(in)) return false;
    for (int j = 0; j < decks::kSlots; ++j)
      if (j != k && fade[static_cast<size_t>(j)] && OutIndex(j) == in &&
          armed[static_cast<size_t>(j)].first == stream[static_cast<size_t>(in)])
        return false;
    return (armed[u].first == stream[static_cast<size_t>(out)] && Active(out)) || automixRuns ||
           volume[static_cast<size_t>(in)] == 0;
  }
  bool InLive(int i) const {
    for (int k = 0; k < decks::kSlots; ++k)
      if (Live(k) && (InIndex(k) == i || OutIndex(k) == i)) return true;
    return false;
  }
  int SliderOf(int i) const { return slider[static_cast<size_t>(i / 2)]; }
  bool HeardBesides(int i) const {
    const int other = i % 2 == 0 ? i + 1 : i - 1;
    return heard[static_cast<size_t>(other)];
  }
};

class HandMixWorld {
 public:
  HandMixWorld() {
    // The plain sum of the decks is measured: two songs at full volume may
    // reach full scale together.
    engine::SetOutputLimiter(false);
    for (int deck : {1, 2}) {
      for (const Song& song : kSongs[static_cast<size_t>(deck - 1)]) {
        QString file = song.fixture ? Fixture(song.fixture) : QString();
        if (song.key == 'n') {  // each deck's own copy, so that a notice tells which deck's row it was
          const std::string path = d.env().file("nosound" + std::to_string(deck) + ".wma");
          std::ifstream in(file.toStdString(), std::ios::binary);
          std::ofstream(path, std::ios::binary) << in.rdbuf();
          file = QString::fromStdString(path);
          noSound_.insert(file);
        } else if (!song.fixture) {
          const std::string path = d.env().file("tone" + std::to_string(static_cast<int>(song.hz)) + ".wav");
          WriteTone(path, song.hz, song.seconds, song.heard, song.ms);
          file = QString::fromStdString(path);
        }
        files_[static_cast<size_t>(deck - 1)][song.key] = file;
        tones_[file] = song.hz;
        labels_[file] = {QString::asprintf("00:%02d", song.seconds), QString::asprintf("%05.1f", song.hz / 10.0)};
      }
      // A row naming no file, and one naming a file that is no song.
      files_[static_cast<size_t>(deck - 1)]['x'] = QString::fromStdString(d.env().file("missing.ogg"));
      const std::string junk = d.env().file("junk.mp3");
      std::string bytes(3000, '\0');
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7919u + 13u) % 251u);
      std::ofstream(junk, std::ios::binary) << bytes;
      files_[static_cast<size_t>(deck - 1)]['j'] = QString::fromStdString(junk);
    }
    d.w->Check1[djvp::ctl::kAutomix].setChecked(d.w->AutomixOn);
    fader0_ = d.w->Slider1.value();
    volume0_ = {d.w->Volume1.value(), d.w->Volume2.value()};
    Reset();
  }
  ~HandMixWorld() { engine::SetOutputLimiter(true); }

  // Back to where a sequence begins: both decks stopped, no transition, Auto
  // Mix on, pre-listen off, the table's curve, mix time and lists, tempo 0,
  // the sliders as the window opened.
  void Reset() {
    djvp::MainState& w = *d.w;
    for (int deck : {1, 2}) Act(stop(deck));
    w.Decks.FadeActive.fill(false);
    w.Decks.CrossfadeRunning = false;
    w.Decks.AutomixTransition = false;
    if (w.PreListenOn) w.Command1.click();
    w.Check1[djvp::ctl::kAutomix].setChecked(true);
    w.AutomixOn = true;
    SetCurve(kTableCurve);
    w.MixerTime.setValue(kTableMixTime);
    for (int deck : {1, 2}) {
      djvp::ui::Slider& t = djvp::Deck(w, DeckNo(deck)).EffectSlider(0);
      if (t.value() != 0) t.setValue(0);
    }
    for (djvp::ui::Slider* s : {&w.Slider1, &w.Volume1, &w.Volume2}) {
      const djvp::ui::EventBlocker quiet(*s);
      s->setValueClamped(s == &w.Slider1 ? fader0_ : volume0_[s == &w.Volume1 ? 0 : 1]);
    }
    for (int deck : {1, 2}) SetList(deck, kTableRows);
    d.env().messages.clear();
    d.env().notices.clear();
    bothByHand_.fill(false);
    armed_ = {};
    djLevel_.fill(-1);
    rising_ = {};
    fullOwed_ = {};
    justAfter_ = {};
    mayFollow_ = {};
    restMark_ = {};
    started_.clear();
    stoppedInRun_.clear();
    told_.clear();
    noticesSeen_ = 0;
  }

  // Runs one step, checking the mix after its action and after each run of
  // the timer in it; returns what went wrong ("" when nothing did).
  std::string Run(const Step& s) {
    switch (s.what) {
      case Do::kTicks:
        for (int i = 0; i < s.a; ++i)
          if (std::string bad = CheckedTick(); !bad.empty()) return bad;
        return {};
      case Do::kEarly: return CheckedTick(EarlyFrames(s.a));
      case Do::kRunOut:
        // Time passing to the song's end: what is checked is the timer's
        // runs that see it end.
        justAfter_ = {};
        Act(s);
        for (int i = 0; i < 2; ++i)
          if (std::string bad = CheckedTick(); !bad.empty()) return bad;
        return {};
      case Do::kHeard:
        for (int i = 0; i < 2; ++i)  // volume steps are smoothed over a few milliseconds
          if (std::string bad = CheckedTick(); !bad.empty()) return bad;
        if (std::string bad = HeardAsSet(); !bad.empty()) return bad;
        // The timer catches up with the time listened to.
        return CheckedTick();
      default: return Checked(s);
    }
  }

  // Each song that plays is heard at its player's volume; the others not at
  // all. (A song that ends within the time listened to, or plays on two
  // players at once, is left out; so is all of it while the songs together
  // may pass full scale, where the plain sum is clipped: three songs heard
  // at once, a crossfade inside a deck beside the other deck's song.)
  std::string HeardAsSet() {
    std::map<double, double> expected;
    std::map<double, int> players;
    std::map<double, bool> leftOut;
    double together = 0;
    for (const auto& [file, hz] : tones_) expected[hz] = 0;
    for (const djvp::clsBassPlayer* p : d.Players()) {
      if (!p->IsPlaying() || RunOut(*p)) continue;
      const double hz = tones_.at(p->filename());
      expected[hz] += kToneLevel * p->volume() / 100.0;
      together += kToneLevel * p->volume() / 100.0;
      // The sound's end: the song's, or the file's where it holds less (a
      // length in whole seconds rounds up).
      double end = p->StreamTime();
      if (const int64_t bytes = engine::Length(p->STRM()); bytes >= 0)
        end = std::min(end, engine::BytesToSeconds(p->STRM(), static_cast<uint64_t>(bytes)));
      if (++players[hz] > 1 || decks::PlayerPosition(*p) + 0.25 >= end) leftOut[hz] = true;
    }
    const std::vector<float> out = DeckWorld::Render(8820);  // 0.2 s: whole periods of every tone
    if (together > 1.0) return {};
    std::string bad;
    for (const auto& [hz, level] : expected) {
      if (leftOut[hz]) continue;
      if (std::abs(ToneAmplitude(out, hz) - level) > 0.05)
        bad += std::to_string(hz) + " Hz heard at " + std::to_string(ToneAmplitude(out, hz)) + ", set " +
               std::to_string(level) + "; ";
    }
    return bad;
  }

  DeckWorld d;

 private:
  djvp::clsBassPlayer& PlayerAt(int i) const { return d.P(DeckNumberOfPlayer(i), i % 2); }

  QString FileOf(int deck, char song) const {
    const auto& files = files_[static_cast<size_t>(deck - 1)];
    const auto it = files.find(song);
    return it == files.end() ? QString() : it->second;
  }

  void SetList(int deck, const std::string& rows) {
    djvp::Grid& grid = d.List(deck);
    grid.DeleteAllRows();
    for (char song : rows) AddRow(deck, song);
    if (!rows.empty()) grid.SetCurrentRow(1);
  }

  // A row for the song, with its own length and tempo.
  void AddRow(int deck, char song) {
    const QString file = FileOf(deck, song);
    const auto it = labels_.find(file);
    const int32_t row = d.Add(deck, file.toUtf8().constData(), it == labels_.end() ? QString() : it->second.second);
    if (it != labels_.end()) d.List(deck).SetCellValue(row, d.List(deck).ColumnNumber(QStringLiteral("Time")), it->second.first);
  }

  // The first row after `row` whose song plays (0: none).
  int NextPlayableRow(int deck, int row) {
    const djvp::Grid& grid = d.List(deck);
    for (int r = std::max(0, row) + 1; r <= grid.RowCount(); ++r)
      if (tones_.count(djvp::ui::CellText(grid, r, djvp::ui::kFilename))) return r;
    return 0;
  }

  void SetCurve(int c) {
    const CurvePoints& p = kCurves[static_cast<size_t>(c)];
    d.Curve(p.leftU, p.leftD, p.rightU, p.rightD);
  }

  // A song that has run out plays nothing although its player still counts
  // as playing until the timer or a start stops it.
  static bool RunOut(const djvp::clsBassPlayer& p) {
    const float pos = decks::PlayerPosition(p);
    return engine::IsActive(p.STRM()) == engine::kStopped || (pos >= 0 && pos >= static_cast<float>(p.StreamTime()));
  }

  Snapshot Take() const {
    const djvp::MainState& w = *d.w;
    Snapshot n;
    for (int i = 0; i < kPlayers; ++i) {
      const auto u = static_cast<size_t>(i);
      const djvp::clsBassPlayer& p = PlayerAt(i);
      n.playing[u] = p.IsPlaying();
      n.paused[u] = p.IsPaused();
      n.runOut[u] = RunOut(p);
      n.volume[u] = p.volume();
      n.heard[u] = n.playing[u] && n.volume[u] > 0 && !n.runOut[u];
      n.position[u] = decks::PlayerPosition(p);
      n.stream[u] = p.STRM();
      n.file[u] = p.filename();
      n.soundEnd[u] = p.StreamTime();
      if (const int64_t bytes = engine::Length(p.STRM()); bytes >= 0)
        n.soundEnd[u] = std::min(n.soundEnd[u], engine::BytesToSeconds(p.STRM(), static_cast<uint64_t>(bytes)));
    }
    n.slider = {w.Volume1.value(), w.Volume2.value()};
    n.fader = w.Slider1.value();
    n.selected = {djvp::ui::SelectedRow(*w.PlayListView[0]), djvp::ui::SelectedRow(*w.PlayListView[1])};
    n.fade = w.Decks.FadeActive;
    n.fadeOutEnd = w.Decks.FadeOutEndMs;
    n.fadeOutMs = w.MixTime / 100.0 * w.Decks.FadeOutPercent * 1000.0;
    n.automixRuns = w.AutomixOn && !w.PreListenOn;
    n.armed = armed_;
    return n;
  }

  // The record of which songs each transition was armed with follows the
  // step: a transition armed (or armed anew on a song that just started) in
  // it takes the songs its players hold now.
  void Follow(const Snapshot& before, Snapshot& after) {
    for (int k = 0; k < decks::kSlots; ++k) {
      const auto u = static_cast<size_t>(k);
      const auto in = static_cast<size_t>(InIndex(k));
      if (!after.fade[u])
        after.armed[u] = {};
      else if (!before.fade[u] || after.stream[in] != before.stream[in])
        after.armed[u] = {after.stream[static_cast<size_t>(OutIndex(k))], after.stream[in]};
    }
    armed_ = after.armed;
  }

  std::string Checked(const Step& s) {
    const Snapshot before = Take();
    if (std::string bad = Act(s); !bad.empty()) return bad;
    Snapshot after = Take();
    if (trace_) {
      std::cout << Name(s) << "\n";
      Trace(after);
    }
    Follow(before, after);
    std::string bad = Check(s, false, before, after);
    Remember(s, false, before, after);
    return bad;
  }

  static size_t EarlyFrames(int ms) { return static_cast<size_t>(std::clamp(ms, 1, 55)) * 44100 / 1000; }

  std::string CheckedTick(size_t frames = DeckWorld::kTickFrames) {
    const Snapshot before = Take();
    d.Tick(frames);
    Snapshot after = Take();
    if (trace_) Trace(after);
    Follow(before, after);
    const Step s = ticks(1);
    std::string bad = Check(s, true, before, after);
    Remember(s, true, before, after);
    return bad;
  }

  // HANDMIX_TRACE set: each step's state is printed (players' position,
  // volume and state, sliders, selected rows, armed transitions).
  void Trace(const Snapshot& n) const {
    std::cout << "  ";
    for (int i = 0; i < kPlayers; ++i) {
      const auto u = static_cast<size_t>(i);
      std::cout << PlayerName(i) << (n.playing[u] ? (n.runOut[u] ? "~" : "+") : n.paused[u] ? "=" : "-")
                << n.volume[u] << "@" << n.position[u] << " ";
    }
    std::cout << "sliders " << n.slider[0] << "/" << n.slider[1] << " rows " << n.selected[0] << "/" << n.selected[1]
              << " fades";
    for (int k = 0; k < decks::kSlots; ++k)
      if (n.fade[static_cast<size_t>(k)]) std::cout << " " << PlayerName(OutIndex(k)) << ">" << PlayerName(InIndex(k));
    std::cout << (d.w->Decks.CrossfadeRunning ? " running" : "") << (d.w->Decks.AutomixTransition ? " fired" : "")
              << "\n";
  }

  // The DJ's slider or the crossfader sets player i's song in this step (a
  // move to where the slider already stands changes nothing).
  static bool DjSets(const Step& s, int i, const Snapshot& before, const Snapshot& after) {
    const auto d = static_cast<size_t>(DeckNumberOfPlayer(i) - 1);
    return (s.what == Do::kFader && before.fader != after.fader) ||
           (s.what == Do::kVolume && s.b == DeckNumberOfPlayer(i) && before.slider[d] != after.slider[d]);
  }

  // A running crossfade brings player i's song in.
  static bool BroughtIn(const Snapshot& n, int i) {
    for (int k = 0; k < decks::kSlots; ++k)
      if (n.Live(k) && InIndex(k) == i) return true;
    return false;
  }

  // No rule raises a song above the volume the DJ last gave it: only the
  // DJ's own sliders, a start of the DJ's that moves them, or a crossfade
  // that brings the song in do.
  std::string CheckTurnedDown(const Step& s, bool tick, const Snapshot& before, const Snapshot& after,
                              bool anyPlain) const {
    const bool ramps = tick && before.automixRuns;
    for (int i = 0; i < kPlayers; ++i) {
      const auto u = static_cast<size_t>(i);
      const int level = djLevel_[u];
      if (level < 0 || before.stream[u] != after.stream[u] || !after.Active(i)) continue;
      if (after.volume[u] <= before.volume[u] || after.volume[u] <= level || DjSets(s, i, before, after)) continue;
      if (!tick && anyPlain && (s.what == Do::kPlay || s.what == Do::kDblClick)) continue;
      if (ramps && BroughtIn(before, i)) continue;
      return std::string(PlayerName(i)) + " raised from volume " + std::to_string(before.volume[u]) + " to " +
             std::to_string(after.volume[u]) + ", the DJ having turned it down to " + std::to_string(level);
    }
    // Nor does one raise a song that a crossfade fades out.
    for (int i = 0; i < kPlayers; ++i) {
      const auto u = static_cast<size_t>(i);
      if (before.stream[u] != after.stream[u] || !after.Active(i) || after.volume[u] <= before.volume[u]) continue;
      if (DjSets(s, i, before, after) || (djLevel_[u] >= 0 && after.volume[u] <= djLevel_[u])) continue;
      if (!tick && anyPlain && (s.what == Do::kPlay || s.what == Do::kDblClick)) continue;
      if (ramps && BroughtIn(before, i)) continue;  // raised as it came in, then faded out by a newer one
      for (int k = 0; k < decks::kSlots; ++k)
        if (after.Live(k) && OutIndex(k) == i && !BroughtIn(after, i))
          return std::string(PlayerName(i)) + ", faded out by a crossfade, raised from volume " +
                 std::to_string(before.volume[u]) + " to " + std::to_string(after.volume[u]);
    }
    return {};
  }

  // The song that a crossfade between the decks brought in when the song
  // it faded out, heard to its end, ended in this run before its fade-out's
  // end, that song's deck now at rest, with no more than a run of the timer
  // left to its sound's end (a little less: the check leaves the limit
  // itself to the rule), nothing beside it on its deck and no crossfade
  // armed: should it end at the next run with no row after it on its deck,
  // the set goes on with the other deck's rows. Leniently (what the timer
  // may keep), the limit itself is a run and a little more, and a song
  // faded out that ends anywhere before its fade-out's end counts.
  struct JustAfter {
    int in = -1;
    engine::Handle stream = 0;
  };
  JustAfter EndsJustAfter(const Snapshot& before, const Snapshot& after, bool leniently = false) const {
    if (d.w->Decks.CrossfadeRunning) return {};
    for (bool on : after.fade)
      if (on) return {};
    for (int k = 0; k < decks::kSlots; ++k) {
      const int in = InIndex(k), out = OutIndex(k);
      const auto ui = static_cast<size_t>(in), uo = static_cast<size_t>(out);
      const int outFirst = PlayerIndex(DeckNo(DeckNumberOfPlayer(out)), 0);
      const int inOther = in % 2 == 0 ? in + 1 : in - 1;
      if (!before.Live(k) || DeckNumberOfPlayer(in) == DeckNumberOfPlayer(out) || before.fadeOutMs <= 0) continue;
      if (!before.heard[uo] && !(before.playing[uo] && before.runOut[uo] && before.volume[uo] > 0)) continue;
      if (after.Active(outFirst) || after.Active(outFirst + 1) || after.Active(inOther)) continue;
      if (!before.runOut[uo] && before.position[uo] + 0.0551 < before.soundEnd[uo] - 0.01) continue;
      const double endedAt = before.runOut[uo] ? before.position[uo] : before.soundEnd[uo];
      if (std::floor(100.0 / before.fadeOutMs * (before.fadeOutEnd[static_cast<size_t>(k)] - 1000.0 * endedAt)) <=
          (leniently ? 0 : 3))
        continue;  // at its fade-out's end
      if (after.stream[ui] != before.stream[ui] || !after.Shows(in) ||
          after.soundEnd[ui] - after.position[ui] > (leniently ? 0.0561 : 0.054))
        continue;
      return {in, after.stream[ui]};
    }
    return {};
  }

  // The song the timer keeps for the other deck's list after a run besides
  // the one EndsJustAfter finds: a song started in the run by the rule for
  // two songs ending together (both songs of a crossfade between the decks
  // ended in it, the song faded out heard to its end beside no other heard
  // song of its deck, or the song kept before it ended), and the song kept
  // before when it still plays on towards an end within a run (the run came
  // early), nothing armed, beside it or on the other deck.
  JustAfter KeptAfterRun(const Snapshot& before, const Snapshot& after, const JustAfter& owed) const {
    for (int deck : {1, 2}) {
      const int on = StartedOn(before, after, deck);
      if (on < 0) continue;
      const JustAfter started{on, after.stream[static_cast<size_t>(on)]};
      if (owed.in >= 0 && before.stream[static_cast<size_t>(owed.in)] == owed.stream && EndedIn(before, after, owed.in))
        return started;
      for (int k = 0; k < decks::kSlots; ++k) {
        const int out = OutIndex(k), in = InIndex(k);
        const int outOther = out % 2 == 0 ? out + 1 : out - 1;
        if (before.Live(k) && DeckNumberOfPlayer(out) != DeckNumberOfPlayer(in) &&
            before.volume[static_cast<size_t>(out)] > 0 && !before.heard[static_cast<size_t>(outOther)] &&
            EndedIn(before, after, out) && EndedIn(before, after, in))
          return started;
      }
    }
    if (owed.in < 0) return {};
    const auto u = static_cast<size_t>(owed.in);
    const int besides = owed.in % 2 == 0 ? owed.in + 1 : owed.in - 1;
    for (bool on : after.fade)
      if (on) return {};
    if (before.stream[u] != owed.stream || after.stream[u] != owed.stream || !after.Shows(owed.in) ||
        after.soundEnd[u] - after.position[u] > 0.054 || after.Active(besides) ||
        !AtRest(after, 3 - DeckNumberOfPlayer(owed.in)))
      return {};
    return owed;
  }

  // Song i, playing before a run of the timer, ends in it: it had run out,
  // or its sound's end lay within the run (a run that comes early may end
  // before it).
  static bool EndsIn(const Snapshot& before, int i) {
    const auto u = static_cast<size_t>(i);
    return before.playing[u] && (before.runOut[u] || before.position[u] + 0.0551 >= before.soundEnd[u] - 0.01);
  }
  // It did end in the run: it has run out since, or stopped or was replaced.
  static bool EndedIn(const Snapshot& before, const Snapshot& after, int i) {
    const auto u = static_cast<size_t>(i);
    return EndsIn(before, i) && (after.stream[u] != before.stream[u] || !after.Active(i) || after.runOut[u]);
  }
  static bool AtRest(const Snapshot& n, int deck) {
    const int first = PlayerIndex(DeckNo(deck), 0);
    return !n.Active(first) && !n.Active(first + 1);
  }
  // The player of the deck that a step started a song on (-1: none).
  static int StartedOn(const Snapshot& before, const Snapshot& after, int deck) {
    const int first = PlayerIndex(DeckNo(deck), 0);
    for (int i = first; i < first + 2; ++i) {
      const auto u = static_cast<size_t>(i);
      if (after.playing[u] && after.stream[u] != before.stream[u]) return i;
    }
    return -1;
  }

  // The DJ has moved the selection of the deck's list since the deck came
  // to rest at a run of the timer: another row is selected, another song
  // lies under the selection (a delete), or the list has lost rows.
  bool SelectionMoved(int deck, int selected) {
    const RowMark& m = restMark_[static_cast<size_t>(deck - 1)];
    const djvp::Grid& grid = d.List(deck);
    return m.set && (selected != m.row || djvp::ui::CellText(grid, selected, djvp::ui::kFilename) != m.file ||
                     grid.RowCount() < m.rows);
  }
  // The row the timer starts next on the deck: the first that plays after
  // the selected row; on a deck at rest whose selection the DJ has moved,
  // the first that plays from the selected row on (from the first row when
  // none is selected), as Play starts it.
  int RowToStart(int deck, const Snapshot& before) {
    const int selected = before.selected[static_cast<size_t>(deck - 1)];
    if (AtRest(before, deck) && SelectionMoved(deck, selected)) return NextPlayableRow(deck, std::max(0, selected - 1));
    return NextPlayableRow(deck, selected);
  }

  // Under Auto Mix a run of the timer starts a deck's row only as a rule of
  // the README says, and with Auto Mix off or pre-listen on never: the
  // deck's own set goes on (a song of it played before the run that no
  // crossfade faded out into the other deck: the next-row step, a song that
  // hands its place to the next row); or both songs of a crossfade out of
  // the deck into the other deck ended in the run, the song faded out heard
  // to its end, not silenced by the DJ; or the song the timer kept on the
  // other deck for this deck's list has ended (mayFollow_). So no deck the
  // DJ stopped, and no deck whose song the DJ silenced before a crossfade
  // took the set to the other deck, starts by itself.
  std::string CheckStartsHaveARule(bool tick, const Snapshot& before, const Snapshot& after) const {
    if (!tick) return {};
    for (int deck : {1, 2}) {
      const int on = StartedOn(before, after, deck);
      if (on < 0) continue;
      const std::string what = "the timer starts " + PlayerAt(on).filename().toStdString() + " on " + PlayerName(on);
      if (!before.automixRuns) return what + " with Auto Mix off or pre-listen on";
      const int first = PlayerIndex(DeckNo(deck), 0);
      bool own = false;
      for (int i = first; i < first + 2; ++i) {
        if (!before.playing[static_cast<size_t>(i)]) continue;
        bool fadedAway = false;
        for (int k = 0; k < decks::kSlots; ++k)
          fadedAway = fadedAway || (before.Live(k) && OutIndex(k) == i && DeckNumberOfPlayer(InIndex(k)) != deck);
        own = own || !fadedAway;
      }
      if (own) continue;
      bool bothEnded = false;
      for (int k = 0; k < decks::kSlots; ++k) {
        const int out = OutIndex(k), in = InIndex(k);
        bothEnded = bothEnded ||
                    (before.Live(k) && DeckNumberOfPlayer(out) == deck && DeckNumberOfPlayer(in) != deck &&
                     before.volume[static_cast<size_t>(out)] > 0 && EndsIn(before, out) && EndsIn(before, in));
      }
      if (bothEnded) continue;
      const MayFollow& kept = mayFollow_;
      if (kept.in >= 0 && DeckNumberOfPlayer(kept.in) != deck &&
          before.stream[static_cast<size_t>(kept.in)] == kept.stream && EndsIn(before, kept.in))
        continue;
      return what + " with no rule to start it (deck " + std::to_string(deck) +
             (AtRest(before, deck) ? " at rest" : "'s song faded out into the other deck") + ")";
    }
    return {};
  }

  // Under Auto Mix a set goes on: no run of the timer leaves both decks
  // silent while a row is left. After a run in which a deck's heard song
  // ended (not faded out by a crossfade into another song), while its list
  // had a song to play after the row selected before the run (the row the
  // run starts is one), or, the song having come in by a crossfade from the
  // other deck whose heard song ended in the same run or, with the DJ doing
  // nothing between, in the run before (EndsJustAfter), the other deck's
  // list had one, no song of the deck that goes on waits paused and that
  // deck does not go on with a song the DJ silenced, some song is heard: the
  // song that ended, and the songs that end with it in the same run, leave
  // no run of the timer silent. Only a crossfade started in that run over a
  // song that plays on, silent as the DJ left it, may rise from silence; it
  // brings its song in by the next run. (What is checked is the state each
  // run leaves: the up to 55 ms between a song's end and the run that sees
  // it are not.)
  std::string CheckSetGoesOn(const Step& s, bool tick, const Snapshot& before, const Snapshot& after) {
    const std::array<bool, 2> waiting = rising_;
    rising_ = {};
    const JustAfter owed = justAfter_;
    const bool looksOnly = s.what == Do::kVolumeIs || s.what == Do::kSliderIs || s.what == Do::kSongIs ||
                           s.what == Do::kIdle;
    if (!looksOnly) justAfter_ = {};
    if (!tick || !before.automixRuns || !after.automixRuns) return {};
    justAfter_ = EndsJustAfter(before, after);
    if (justAfter_.in < 0) justAfter_ = KeptAfterRun(before, after, owed);
    for (bool h : after.heard)
      if (h) return {};
    // A song heard until this run, or one that ran out at a volume above 0
    // since the last (a seek to its end), has ended in it.
    auto ended = [&](int i) {
      const auto u = static_cast<size_t>(i);
      return before.heard[u] || (before.playing[u] && before.runOut[u] && before.volume[u] > 0);
    };
    // A song a crossfade faded out has handed the set to the crossfade's own
    // song.
    auto endedHere = [&](int i) {
      for (int k = 0; k < decks::kSlots; ++k)
        if (before.Live(k) && OutIndex(k) == i) return false;
      return ended(i);
    };
    // The DJ holds the deck: a song of it waits paused, or the deck goes on
    // with a song the DJ silenced.
    auto held = [&](int deck) {
      const int first = PlayerIndex(DeckNo(deck), 0);
      for (int i = first; i < first + 2; ++i) {
        const auto u = static_cast<size_t>(i);
        if (after.paused[u] || (after.Shows(i) && djLevel_[u] == 0)) return true;
      }
      return false;
    };
    for (int deck : {1, 2}) {
      const auto dk = static_cast<size_t>(deck - 1);
      const int first = PlayerIndex(DeckNo(deck), 0);
      if ((!endedHere(first) && !endedHere(first + 1) && !waiting[dk]) || held(deck)) continue;
      int from = deck;
      int next = NextPlayableRow(deck, before.selected[dk]);
      // Both songs of a crossfade between the decks ended in this run: with
      // no row left on the deck of the song coming in, the set goes on with
      // the other deck's.
      for (int k = 0; k < decks::kSlots && next == 0; ++k) {
        const int in = InIndex(k), out = OutIndex(k);
        if (!before.Live(k) || DeckNumberOfPlayer(in) != deck || DeckNumberOfPlayer(out) == deck || !endedHere(in) ||
            !ended(out) || held(3 - deck))
          continue;
        from = 3 - deck;
        next = RowToStart(from, before);
      }
      // So too when the song faded out ended in the run before, the song
      // coming in with no more than this run left, and when a song started
      // by these rules ends at the next run (a song with no sound).
      const int otherFirst = PlayerIndex(DeckNo(3 - deck), 0);
      if (next == 0 && owed.in >= 0 && DeckNumberOfPlayer(owed.in) == deck &&
          before.stream[static_cast<size_t>(owed.in)] == owed.stream && endedHere(owed.in) && !held(3 - deck) &&
          !before.Active(otherFirst) && !before.Active(otherFirst + 1)) {
        from = 3 - deck;
        next = RowToStart(from, before);
      }
      if (next == 0) continue;  // nothing more to play
      bool rising = false;
      for (int k = 0; k < decks::kSlots; ++k)
        rising = rising || (!waiting[dk] && after.Live(k) && after.Shows(InIndex(k)) && after.Shows(OutIndex(k)) &&
                            RampIn(after, InIndex(k)) < 1);
      if (rising) {
        rising_[dk] = true;
        continue;
      }
      return "gap: deck " + std::to_string(from) + "'s set has stopped with row " + std::to_string(next) +
             " of its list to play, and nothing is heard";
    }
    return {};
  }

  // A song that a crossfade fades out and that ends before its fade-out
  // would have (its file holds less than its header says, it is shorter
  // than the mix time, a seek took it to its end) leaves the song coming in
  // at full at once: after the run that sees it end that song is at full
  // (unless the next row already fades it out), and one that waits paused is
  // at full at the first run after its resume, unless the DJ's slider or the
  // crossfader has set it since. (The ramp itself ends a fade-out once less
  // than 2 % of it is left.)
  std::string CheckFullOnceFadedOutSongEnded(const Step& s, bool tick, const Snapshot& before,
                                             const Snapshot& after) {
    for (int i = 0; i < kPlayers; ++i) {
      const auto u = static_cast<size_t>(i);
      if (fullOwed_[u] && (after.stream[u] != fullOwed_[u] || !after.Active(i) || DjSets(s, i, before, after)))
        fullOwed_[u] = 0;
    }
    if (!tick) return {};
    for (int k = 0; k < decks::kSlots && before.automixRuns && after.automixRuns; ++k) {
      const auto out = static_cast<size_t>(OutIndex(k)), in = static_cast<size_t>(InIndex(k));
      if (!before.Live(k) || !before.playing[out] || before.fadeOutMs <= 0) continue;
      const bool stopped = after.stream[out] != before.stream[out] || !after.Active(OutIndex(k));
      if (!stopped && !after.runOut[out]) continue;
      // Where it ended: it reached its sound's end in this run (or had
      // before it).
      const double endedAt = before.runOut[out] ? before.position[out] : before.soundEnd[out];
      if (!before.runOut[out] && before.position[out] + 0.0551 < before.soundEnd[out] - 0.01) continue;
      const double left =
          std::floor(100.0 / before.fadeOutMs * (before.fadeOutEnd[static_cast<size_t>(k)] - 1000.0 * endedAt));
      if (left <= 3) continue;  // at its fade-out's end
      if (after.stream[in] != before.stream[in] || !after.Active(InIndex(k)) || after.runOut[in]) continue;
      // (A song that the same run's next-row step fades out into the next
      // row is full as that crossfade begins, then fades.)
      bool fading = false;
      for (int j = 0; j < decks::kSlots; ++j) fading = fading || (after.Live(j) && OutIndex(j) == InIndex(k));
      if (!fading) fullOwed_[in] = after.stream[in];
    }
    for (int i = 0; i < kPlayers; ++i) {
      const auto u = static_cast<size_t>(i);
      if (!fullOwed_[u] || !after.playing[u]) continue;
      fullOwed_[u] = 0;
      bool fading = false;  // the next row, started in this run, fades it out
      for (int j = 0; j < decks::kSlots; ++j)
        fading = fading || (after.Live(j) && OutIndex(j) == i && !before.fade[static_cast<size_t>(j)]);
      if (!fading && after.volume[u] != 100)
        return std::string(PlayerName(i)) + " left at volume " + std::to_string(after.volume[u]) +
               " after the song its crossfade faded out ended before its fade-out";
    }
    return {};
  }

  // A song that a crossfade brings in and that ends while the song it fades
  // out plays on hands its place to the next row, which comes in on its
  // player in the same run at the volume the ended song had reached.
  static std::string CheckHandOver(bool tick, const Snapshot& before, const Snapshot& after) {
    if (!tick || !before.automixRuns || !after.automixRuns) return {};
    for (int k = 0; k < decks::kSlots; ++k) {
      const auto out = static_cast<size_t>(OutIndex(k)), in = static_cast<size_t>(InIndex(k));
      if (!before.Live(k) || !before.playing[in] || after.stream[in] == before.stream[in] || !after.playing[in])
        continue;
      if (after.stream[out] != before.stream[out] || !after.Shows(OutIndex(k))) continue;
      bool handed = false;
      for (int j = 0; j < decks::kSlots; ++j)
        handed = handed || (after.Live(j) && OutIndex(j) == OutIndex(k) && InIndex(j) == InIndex(k));
      if (handed && after.volume[in] < before.volume[in])
        return std::string("the next row comes in on ") + PlayerName(InIndex(k)) + " at volume " +
               std::to_string(after.volume[in]) + ", the song it took the place of having reached " +
               std::to_string(before.volume[in]);
      // The song faded out ends within the next run, before its fade-out
      // would have ended: the two songs end together, and the next row is at
      // full at once.
      const double left = after.soundEnd[out] - after.position[out];
      const double fadeOutLeft = before.fadeOutEnd[static_cast<size_t>(k)] - 1000.0 * after.soundEnd[out];
      if (handed && before.fadeOutMs > 0 && left <= 0.054 && after.volume[in] != 100 &&
          std::floor(100.0 / before.fadeOutMs * fadeOutLeft) > 3)
        return std::string("the next row comes in on ") + PlayerName(InIndex(k)) + " at volume " +
               std::to_string(after.volume[in]) + ", the song faded out ending " + std::to_string(left) +
               " s later";
    }
    return {};
  }

  // Each start of a song whose file holds no sound is told in one notice
  // naming it: never in two, and by the end of any run of the timer that
  // stopped it, whatever stopped it.
  std::string CheckNoSoundTold(bool tick, const Snapshot& before, const Snapshot& after) {
    const std::vector<QString>& notices = d.env().notices;
    for (; noticesSeen_ < notices.size(); ++noticesSeen_)
      for (const QString& file : noSound_)
        if (notices[noticesSeen_].contains(file)) ++told_[file];
    for (int i = 0; i < kPlayers; ++i) {
      const auto u = static_cast<size_t>(i);
      const bool gone = before.Active(i) && (after.stream[u] != before.stream[u] || !after.Active(i));
      if (tick && gone && noSound_.count(before.file[u])) ++stoppedInRun_[before.file[u]];
      if (after.Active(i) && after.stream[u] != before.stream[u] && noSound_.count(after.file[u]))
        ++started_[after.file[u]];
    }
    for (const QString& file : noSound_) {
      if (told_[file] > started_[file])
        return file.toStdString() + " told in " + std::to_string(told_[file]) + " notices for " +
               std::to_string(started_[file]) + " starts";
      if (told_[file] < stoppedInRun_[file])
        return file.toStdString() + " stopped by the timer " + std::to_string(stoppedInRun_[file]) +
               " times and told in " + std::to_string(told_[file]) + " notices";
    }
    return {};
  }

  // What the DJ last gave each song follows the step.
  void Remember(const Step& s, bool tick, const Snapshot& before, const Snapshot& after) {
    const bool ramps = tick && before.automixRuns;
    for (int i = 0; i < kPlayers; ++i) {
      const auto u = static_cast<size_t>(i);
      if (after.stream[u] != before.stream[u]) djLevel_[u] = -1;
      if (DjSets(s, i, before, after) && after.Active(i))
        djLevel_[u] = after.playing[u] ? after.volume[u] : 100 - after.SliderOf(i);
      else if (after.volume[u] > before.volume[u] &&
               ((ramps && BroughtIn(before, i)) || (!tick && (s.what == Do::kPlay || s.what == Do::kDblClick))))
        djLevel_[u] = -1;
    }
    // Where a deck's set stands in its list as a run of the timer puts the
    // deck at rest.
    for (int deck : {1, 2}) {
      RowMark& m = restMark_[static_cast<size_t>(deck - 1)];
      if (!AtRest(after, deck)) {
        m = {};
      } else if (tick && !AtRest(before, deck)) {
        const djvp::Grid& grid = d.List(deck);
        const int row = after.selected[static_cast<size_t>(deck - 1)];
        m = {true, row, djvp::ui::CellText(grid, row, djvp::ui::kFilename), grid.RowCount()};
      }
    }
    FollowKept(s, tick, before, after);
  }

  // The song the timer may keep for the other deck's list follows the step
  // (what may start a deck at rest: see CheckStartsHaveARule). A Stop lets
  // it go, and so does a step after which Auto Mix does not mix; a run of
  // the timer lets it go once it has ended (whatever the run started in its
  // place is kept instead), stopped or been replaced, once the other deck
  // played or waited paused, or once it no longer waits paused or ends
  // within a run.
  void FollowKept(const Step& s, bool tick, const Snapshot& before, const Snapshot& after) {
    const MayFollow was = mayFollow_;
    if (s.what == Do::kStop || !after.automixRuns) {
      mayFollow_ = {};
      return;
    }
    if (!tick) return;
    if (was.in >= 0) {
      const auto u = static_cast<size_t>(was.in);
      const bool ended = before.stream[u] == was.stream && EndsIn(before, was.in);
      const bool stays = after.stream[u] == was.stream && after.Active(was.in) && !ended &&
                         AtRest(before, 3 - DeckNumberOfPlayer(was.in)) &&
                         (after.paused[u] || (after.Shows(was.in) && after.soundEnd[u] - after.position[u] <= 0.0561));
      if (!stays) mayFollow_ = {};
      // A song a run started in place of the kept one is kept.
      for (int deck : {1, 2})
        if (const int on = StartedOn(before, after, deck); ended && on >= 0)
          mayFollow_ = {on, after.stream[static_cast<size_t>(on)]};
    }
    if (justAfter_.in >= 0) mayFollow_ = {justAfter_.in, justAfter_.stream};
    if (const JustAfter may = EndsJustAfter(before, after, true); may.in >= 0) mayFollow_ = may;
    // A song started when both songs of a crossfade between the decks ended
    // in the run, the song faded out heard to its end.
    for (int k = 0; k < decks::kSlots; ++k) {
      const int out = OutIndex(k), in = InIndex(k);
      if (!before.Live(k) || DeckNumberOfPlayer(out) == DeckNumberOfPlayer(in) ||
          before.volume[static_cast<size_t>(out)] <= 0 || !EndsIn(before, out) || !EndsIn(before, in))
        continue;
      for (int deck : {1, 2}) {
        const int on = StartedOn(before, after, deck);
        if (on >= 0) mayFollow_ = {on, after.stream[static_cast<size_t>(on)]};
      }
    }
  }

  // Of what was heard before the step in the deck whose first player is
  // first, or crossfaded into it from the other deck, nothing plays on (or
  // it has run out): a song of that deck that comes up from silence ends
  // dead air rather than jumps.
  static bool LeftSilent(const Snapshot& before, const Snapshot& after, int first) {
    auto stillHeard = [&](int j) {
      const auto u = static_cast<size_t>(j);
      return before.heard[u] && after.Shows(j) && after.stream[u] == before.stream[u];
    };
    if (stillHeard(first) || stillHeard(first + 1)) return false;
    for (int k = 0; k < decks::kSlots; ++k) {
      const decks::Transition& t = decks::kTransitions[static_cast<size_t>(k)];
      if (before.Live(k) && PlayerIndex(t.inDeck, 0) == first && !t.SameDeck() && stillHeard(OutIndex(k)))
        return false;
    }
    return true;
  }

  // The volume the timer's ramp gives an incoming song at its position: it
  // rises with the position over the fade-in and is full from 80 % of it on.
  double RampIn(const Snapshot& n, int i) const {
    const djvp::MainState& w = *d.w;
    const double fadeIn = w.MixTime / 100.0 * w.Decks.FadeInPercent * 1000.0;
    const double posMs = 1000.0 * n.position[static_cast<size_t>(i)];
    if (fadeIn <= 0 || posMs >= fadeIn) return 100;
    const double v = 100.0 / fadeIn * posMs;
    return v >= 80 ? 100 : v;
  }

  // The players that the playback timer shows while it mixes with a
  // transition armed: the first rule whose transition is armed names them.
  static std::vector<int> Shown(const Snapshot& n) {
    // Per rule: the two transitions it looks for, the players it shows (-1
    // none).
    static constexpr int rules[][4] = {
        {decks::k1A_1B, decks::k1A_1B, 1, -1}, {decks::k1B_1A, decks::k1B_1A, 0, -1},
        {decks::k2A_1A, decks::k1A_2A, 0, 2},  {decks::k2A_1B, decks::k1B_2A, 1, 2},
        {decks::k2B_1A, decks::k1A_2B, 0, 3},  {decks::k2B_1B, decks::k1B_2B, 1, 3},
        {decks::k2A_2B, decks::k2A_2B, 3, -1}, {decks::k2B_2A, decks::k2B_2A, 2, -1},
    };
    for (const auto& r : rules)
      if (n.fade[static_cast<size_t>(r[0])] || n.fade[static_cast<size_t>(r[1])])
        return r[3] < 0 ? std::vector<int>{r[2]} : std::vector<int>{r[2], r[3]};
    return {};
  }

  std::string Act(const Step& s) {
    djvp::MainState& w = *d.w;
    auto button = [&w](int deck, djvp::ctl::PlayerButton b) {
      w.cmdPlayer[DeckNo(deck).Slot(djvp::ctl::kDeckButtons, b)].click();
    };
    auto listButton = [&w](int deck, int b) { w.cmdPlayer[DeckNo(deck).Slot(djvp::ctl::kDeckButtons, b)].click(); };
    switch (s.what) {
      case Do::kCurve: SetCurve(s.a); break;
      case Do::kCurvePoints:
        d.Curve(static_cast<int16_t>(s.a), static_cast<int16_t>(s.b), static_cast<int16_t>(s.c),
                static_cast<int16_t>(s.d));
        break;
      case Do::kMixTime: w.MixerTime.setValue(s.a); break;
      case Do::kTempo: djvp::Deck(w, DeckNo(s.a)).EffectSlider(0).setValue(s.b); break;
      case Do::kMaster: w.MainVolume.setValue(s.a); break;
      case Do::kList: SetList(s.a, s.rows); break;
      case Do::kDelete:
        d.List(s.a).SetCurrentRow(s.b);
        listButton(s.a, djvp::ctl::kDelete);
        break;
      case Do::kSelect: d.List(s.a).SetCurrentRow(s.b); break;
      case Do::kMove:
        d.List(s.a).SetCurrentRow(s.b);
        listButton(s.a, s.c < 0 ? djvp::ctl::kUp : djvp::ctl::kDown);
        break;
      case Do::kClear: listButton(s.a, djvp::ctl::kClear); break;
      case Do::kAdd: AddRow(s.a, static_cast<char>(s.b)); break;
      case Do::kSongIs:
        if (const QString f = d.P(s.a, s.b).filename(); !d.P(s.a, s.b).IsPlaying() || f != FileOf(s.a, static_cast<char>(s.c)))
          return "player " + std::string(PlayerName(PlayerIndex(DeckNo(s.a), s.b))) + " plays " +
                 (d.P(s.a, s.b).IsPlaying() ? f.toStdString() : std::string("nothing")) + ", expected song '" +
                 std::string(1, static_cast<char>(s.c)) + "'";
        break;
      case Do::kAutoMix: w.Check1[djvp::ctl::kAutomix].setChecked(s.a == 1); break;
      case Do::kPreListen: w.Command1.click(); break;
      case Do::kPlay: button(s.a, kPlay); break;
      case Do::kDblClick:
        d.List(s.a).SetCurrentRow(s.b);
        decks::PlayListView_DblClick(w, DeckNo(s.a));
        break;
      case Do::kPause: button(s.a, kPause); break;
      case Do::kStop: button(s.a, kStop); break;
      case Do::kFader: w.Slider1.setValue(s.a); break;
      case Do::kVolume: w.VolumeSlider(DeckNo(s.b)).setValue(s.a); break;
      case Do::kSeek: w.PositionSlider(DeckNo(s.a)).setValueClamped(s.b); break;
      case Do::kTicks:
        for (int i = 0; i < s.a; ++i) d.Tick();
        break;
      case Do::kEarly: d.Tick(EarlyFrames(s.a)); break;
      case Do::kRunOut:
        // The deck's first playing song that has not ended is taken to a
        // few milliseconds before its end (the timer then sees it end).
        for (int ab = 0; ab < 2; ++ab) {
          djvp::clsBassPlayer& p = d.P(s.a, ab);
          if (!p.IsPlaying() || RunOut(p)) continue;
          const int64_t end = engine::SecondsToBytes(p.STRM(), std::max(0.0, p.StreamTime() - 0.01));
          engine::Pause(p.STRM());
          djvp::modBass_SetPosition(p.STRM(), end);
          engine::Play(p.STRM(), false);
          break;
        }
        break;
      case Do::kHeard: return HeardAsSet();
      case Do::kIdle:
        for (int ab = 0; ab < 2; ++ab)
          if (d.P(s.a, ab).IsPlaying() || d.P(s.a, ab).IsPaused())
            return "player " + std::string(PlayerName(PlayerIndex(DeckNo(s.a), ab))) + " holds " +
                   d.P(s.a, ab).filename().toStdString() + ", expected deck " + std::to_string(s.a) + " at rest";
        break;
      case Do::kVolumeIs:
        if (const int v = d.P(s.a, s.b).volume(); v != s.c)
          return "player " + std::string(PlayerName(PlayerIndex(DeckNo(s.a), s.b))) + " at volume " +
                 std::to_string(v) + ", expected " + std::to_string(s.c);
        break;
      case Do::kSliderIs:
        if (const int v = w.VolumeSlider(DeckNo(s.a)).value(); v != s.b)
          return "deck " + std::to_string(s.a) + "'s volume slider at " + std::to_string(v) + ", expected " +
                 std::to_string(s.b);
        break;
    }
    return {};
  }

  std::string Check(const Step& s, bool tick, const Snapshot& before, const Snapshot& after) {
    const bool sliderMoved = s.what == Do::kFader || s.what == Do::kVolume;
    // A run of the timer while it mixes steps the ramps of the crossfades.
    const bool ramps = tick && before.automixRuns;
    std::array<bool, kPlayers> plain{};
    bool anyPlain = false;
    for (int i = 0; i < kPlayers; ++i) {
      const auto u = static_cast<size_t>(i);
      bool incoming = false;
      for (int k = 0; k < decks::kSlots; ++k) incoming = incoming || (after.fade[static_cast<size_t>(k)] && InIndex(k) == i);
      plain[u] = after.playing[u] && after.stream[u] != before.stream[u] && !incoming;
      anyPlain = anyPlain || plain[u];
    }

    if (std::string bad = CheckTurnedDown(s, tick, before, after, anyPlain); !bad.empty()) return bad;

    // A run of the timer never moves a heard song back (a seek made as a
    // start's side effect would).
    if (tick) {
      for (int i = 0; i < kPlayers; ++i) {
        const auto u = static_cast<size_t>(i);
        if (before.heard[u] && before.stream[u] == after.stream[u] && after.Active(i) &&
            after.position[u] + 0.25 < before.position[u])
          return std::string("the timer moves ") + PlayerName(i) + ", heard, back from " +
                 std::to_string(before.position[u]) + " s to " + std::to_string(after.position[u]) + " s";
      }
    }

    // The timer starts each deck's songs in the order of its list: a song
    // it starts is the first that plays after the selected row (on a deck
    // at rest whose selection the DJ has moved, from the selected row on).
    if (tick) {
      for (int i = 0; i < kPlayers; ++i) {
        const auto u = static_cast<size_t>(i);
        if (!after.playing[u] || after.stream[u] == before.stream[u]) continue;
        const int deck = DeckNumberOfPlayer(i);
        const int row = RowToStart(deck, before);
        const QString expected = row ? djvp::ui::CellText(d.List(deck), row, djvp::ui::kFilename) : QString();
        if (PlayerAt(i).filename() != expected)
          return std::string("the timer starts ") + PlayerAt(i).filename().toStdString() + " on " + PlayerName(i) +
                 ", expected row " + std::to_string(row) + " after row " +
                 std::to_string(before.selected[static_cast<size_t>(deck - 1)]);
      }
    }

    if (std::string bad = CheckStartsHaveARule(tick, before, after); !bad.empty()) return bad;
    if (std::string bad = CheckSetGoesOn(s, tick, before, after); !bad.empty()) return bad;
    if (std::string bad = CheckFullOnceFadedOutSongEnded(s, tick, before, after); !bad.empty()) return bad;
    if (std::string bad = CheckHandOver(tick, before, after); !bad.empty()) return bad;
    if (std::string bad = CheckNoSoundTold(tick, before, after); !bad.empty()) return bad;

    // No jump: between steps without a slider move or a start a playing
    // song's volume moves only along a running crossfade's ramp (a switch
    // moves none). A song that comes up from silence in a deck where
    // nothing was heard (the song it waited on has gone) ends dead air and
    // is no jump; nor is a change of a song that has run out, of which
    // nothing is heard.
    if (!sliderMoved && !anyPlain) {
      for (int i = 0; i < kPlayers; ++i) {
        const auto u = static_cast<size_t>(i);
        if (!before.playing[u] || !after.playing[u] || before.stream[u] != after.stream[u] || after.runOut[u])
          continue;
        if (before.volume[u] == after.volume[u]) continue;
        const bool ramp = ramps && (before.InLive(i) || after.InLive(i));
        const bool takesOver = before.volume[u] == 0 && LeftSilent(before, after, i < 2 ? 0 : 2);
        if (!ramp && !takesOver)
          return std::string("jump: ") + PlayerName(i) + " from volume " + std::to_string(before.volume[u]) + " to " +
                 std::to_string(after.volume[u]);
      }
    }

    // The timer moves a deck's volume slider only along a running
    // crossfade of that deck, when a song of it ends or starts, or with the
    // crossfader.
    if (tick) {
      for (djvp::DeckId deck : djvp::kBothDecks) {
        const int first = PlayerIndex(deck, 0), d = deck.IsFirst() ? 0 : 1;
        if (before.slider[static_cast<size_t>(d)] == after.slider[static_cast<size_t>(d)]) continue;
        bool moves = before.fader != after.fader;  // a start moved the crossfader to its side
        for (int i = first; i < first + 2; ++i) {
          const auto u = static_cast<size_t>(i);
          moves = moves || before.stream[u] != after.stream[u] || before.Active(i) != after.Active(i);
        }
        for (int k = 0; k < decks::kSlots; ++k) {
          const decks::Transition& t = decks::kTransitions[static_cast<size_t>(k)];
          const bool ofDeck = t.inDeck == deck || t.outDeck == deck;
          const bool ends = before.fade[static_cast<size_t>(k)] && !after.fade[static_cast<size_t>(k)];
          moves = moves || (ofDeck && ((ramps && (before.Live(k) || after.Live(k))) || ends));
        }
        if (!moves)
          return "the timer moves deck " + std::to_string(d + 1) + "'s volume slider from " +
                 std::to_string(before.slider[static_cast<size_t>(d)]) + " to " +
                 std::to_string(after.slider[static_cast<size_t>(d)]) + " with no crossfade of it running";
      }
    }

    // A ramp lowers a crossfade's outgoing song: it never brings back one
    // that is silent while the incoming one is heard in its place.
    if (ramps) {
      for (int k = 0; k < decks::kSlots; ++k) {
        const auto out = static_cast<size_t>(OutIndex(k)), in = static_cast<size_t>(InIndex(k));
        if (before.Live(k) && after.fade[static_cast<size_t>(k)] && before.playing[out] && before.volume[out] == 0 &&
            after.volume[out] > 0 && after.stream[out] == before.stream[out] && before.heard[in])
          return std::string("a ramp brings back ") + PlayerName(OutIndex(k)) + " at volume " +
                 std::to_string(after.volume[out]) + " over " + PlayerName(InIndex(k)) + ", heard in its place";
      }
    }

    for (djvp::DeckId deck : djvp::kBothDecks) {
      const int first = PlayerIndex(deck, 0);
      const int slider = after.slider[deck.IsFirst() ? 0 : 1];
      const int n = deck.IsFirst() ? 1 : 2;
      int playing = 0, heardNow = 0;
      bool shows = false;
      for (int i = first; i < first + 2; ++i) {
        const auto u = static_cast<size_t>(i);
        playing += after.playing[u] ? 1 : 0;
        heardNow += after.heard[u] ? 1 : 0;
        shows = shows || after.Shows(i);
      }

      // A plain start is heard as the crossfader now stands: on the deck's
      // side, the deck's slider at full.
      for (int i = first; i < first + 2; ++i)
        if (plain[static_cast<size_t>(i)] && (after.volume[static_cast<size_t>(i)] != 100 || slider != 0))
          return std::string("a plain start on ") + PlayerName(i) + " at volume " +
                 std::to_string(after.volume[static_cast<size_t>(i)]) + ", deck slider " + std::to_string(slider);

      // The window shows what is heard: a playing song that no running
      // crossfade moves and that does not wait silent beside a heard song
      // of its deck is heard as its deck's volume slider shows.
      for (int i = first; i < first + 2; ++i) {
        const auto u = static_cast<size_t>(i);
        if (!after.Shows(i) || after.InLive(i)) continue;
        if (after.volume[u] == 0 && after.HeardBesides(i)) continue;
        if (after.volume[u] != 100 - slider)
          return std::string(PlayerName(i)) + " heard at " + std::to_string(after.volume[u]) + " while deck " +
                 std::to_string(n) + "'s volume slider shows " + std::to_string(100 - slider);
      }

      // No dead air: a deck that shows a song playing, with its slider and
      // the crossfader's side open, is heard, or a crossfade brings it in:
      // by hand from a song of the other deck that is heard, or the timer's
      // ramp, which has raised the song as far as its position says after
      // each of its runs.
      const bool faderOpen = deck.IsFirst() ? after.fader < 100 : after.fader > 0;
      if (shows && slider < 100 && faderOpen && heardNow == 0) {
        bool broughtIn = false;
        for (int k = 0; k < decks::kSlots; ++k) {
          const decks::Transition& t = decks::kTransitions[static_cast<size_t>(k)];
          if (!after.Live(k) || t.inDeck != deck || !after.Shows(InIndex(k))) continue;
          const auto in = static_cast<size_t>(InIndex(k));
          const bool armedNow = !before.fade[static_cast<size_t>(k)] || before.stream[in] != after.stream[in];
          if (after.automixRuns)
            broughtIn = broughtIn || !tick || armedNow || RampIn(after, InIndex(k)) < 1;
          else
            broughtIn = broughtIn || after.heard[static_cast<size_t>(OutIndex(k))];
        }
        if (!broughtIn)
          return "dead air: deck " + std::to_string(n) + " shows a song playing, slider " + std::to_string(slider) +
                 ", crossfader " + std::to_string(after.fader) + ", nothing heard";
      }

      // One song of a deck is heard unless a running crossfade or the
      // user's move of the deck's slider brought in both, or a plain start
      // loaded one beside the other.
      bool& both = bothByHand_[deck.IsFirst() ? 0 : 1];
      if (playing < 2) both = false;
      bool sameDeckRamp = false;
      for (int k = 0; k < decks::kSlots; ++k) {
        const decks::Transition& t = decks::kTransitions[static_cast<size_t>(k)];
        if (t.SameDeck() && t.inDeck == deck && (before.Live(k) || after.Live(k))) sameDeckRamp = true;
      }
      if (playing == 2 && ((ramps && sameDeckRamp) || (sliderMoved && (s.what == Do::kFader || s.b == n)) ||
                           (!tick && (plain[static_cast<size_t>(first)] || plain[static_cast<size_t>(first + 1)]))))
        both = true;
      if (heardNow == 2 && !both) return "two songs of deck " + std::to_string(n) + " heard together";
    }

    // While the timer mixes with a transition armed, the decks show the
    // transition's players; a deck whose named player has stopped while
    // another song of it plays shows that song (checked after a run of the
    // timer that started, stopped and ended nothing, whose display stands).
    if (tick && after.automixRuns && before.fade == after.fade && before.stream == after.stream) {
      bool same = true;
      for (int i = 0; i < kPlayers; ++i) same = same && before.Active(i) == after.Active(i);
      for (int i : same ? Shown(after) : std::vector<int>{}) {
        const int other = i % 2 == 0 ? i + 1 : i - 1;
        if (after.Active(i) || !after.Shows(other)) continue;
        const QString shown = d.w->cTime[static_cast<size_t>(i / 2)].text();
        const QString heard = djvp::TimeToString(static_cast<float>(after.position[static_cast<size_t>(other)]));
        if (shown != heard)
          return std::string("deck ") + std::to_string(DeckNumberOfPlayer(i)) + " shows " + shown.toStdString() +
                 " of " + PlayerName(i) + ", stopped, while " + PlayerName(other) + " plays at" + heard.toStdString();
      }
    }

    // After every run of the timer, a deck with a song heard, or brought in
    // by the timer's ramp, shows one of those songs: its row's length and
    // tempo and its elapsed time, never those of a song that has ended or
    // waits silent beside the heard one. (A deck of which nothing is heard
    // may show any of its songs.)
    if (tick) {
      for (djvp::DeckId deck : djvp::kBothDecks) {
        const int first = PlayerIndex(deck, 0);
        const djvp::Deck view(*d.w, deck);
        const QString length = view.Length().text(), bpm = view.RowBpm().text(), elapsed = view.Elapsed().text();
        std::string heardSongs;
        bool shows = false;
        for (int i = first; i < first + 2; ++i) {
          const auto u = static_cast<size_t>(i);
          if (!after.heard[u] && !(after.automixRuns && after.Shows(i) && BroughtIn(after, i))) continue;
          const auto it = labels_.find(PlayerAt(i).filename());
          if (it == labels_.end()) continue;
          const QString at = djvp::TimeToString(static_cast<float>(after.position[u]));
          shows = shows || (it->second.first == length && it->second.second == bpm && at == elapsed);
          heardSongs += std::string(heardSongs.empty() ? "" : ", ") + PlayerName(i) + " " +
                        it->second.first.toStdString() + " " + it->second.second.toStdString() + " at" + at.toStdString();
        }
        if (!heardSongs.empty() && !shows)
          return "deck " + std::to_string(deck.IsFirst() ? 1 : 2) + " shows " + length.toStdString() + " " +
                 bpm.toStdString() + " at" + elapsed.toStdString() + " while it plays " + heardSongs;
      }
    }
    return {};
  }

  std::map<QString, double> tones_;
  // Each song's row labels: its length and its tempo.
  std::map<QString, std::pair<QString, QString>> labels_;
  const bool trace_ = std::getenv("HANDMIX_TRACE") != nullptr;
  std::array<std::map<char, QString>, 2> files_;
  // The volume each player's song was last given by the DJ's sliders (-1:
  // none since it was loaded, or a crossfade has brought it in since).
  std::array<int, kPlayers> djLevel_{};
  // The last run of the timer left nothing heard beside a crossfade whose
  // song rises from silence: the next run must bring in that deck's set.
  std::array<bool, 2> rising_{};
  // The songs owed full volume at the next run that they play, the song
  // their crossfade faded out having ended before its time (by stream).
  std::array<engine::Handle, kPlayers> fullOwed_{};
  // The song the last run left to be followed by the other deck's next row
  // should it end at this run with no row after it (EndsJustAfter).
  JustAfter justAfter_;
  // The song the timer may have kept so, for as long as it may keep it (a
  // pause, an early run, a DJ's other moves between).
  using MayFollow = JustAfter;
  MayFollow mayFollow_;
  // Where each deck's set stood in its list as a run of the timer put the
  // deck at rest: the selected row, the file it held and the list's row
  // count (unset while the deck plays or waits paused).
  struct RowMark {
    bool set = false;
    int row = 0;
    QString file;
    int rows = 0;
  };
  std::array<RowMark, 2> restMark_{};
  // The songs with no sound (each deck's own file): how often each started,
  // how often a run of the timer stopped it, and how many notices named it.
  std::set<QString> noSound_;
  std::map<QString, int> started_, stoppedInRun_, told_;
  size_t noticesSeen_ = 0;
  std::array<bool, 2> bothByHand_{};
  std::array<std::pair<engine::Handle, engine::Handle>, decks::kSlots> armed_{};
  int fader0_ = 0;
  std::array<int, 2> volume0_{};
};

// Runs a sequence on a fresh start of the world; the failure and the index
// of the step it came at (-1: none).
std::pair<std::string, int> RunSequence(HandMixWorld& m, const std::vector<Step>& steps) {
  m.Reset();
  for (size_t i = 0; i < steps.size(); ++i)
    if (std::string bad = m.Run(steps[i]); !bad.empty()) return {bad, static_cast<int>(i)};
  return {{}, -1};
}

void RunTable(const char* name, const std::vector<Step>& steps) {
  SCOPED_TRACE(name);
  HandMixWorld m;
  const auto [bad, at] = RunSequence(m, steps);
  EXPECT_EQ(bad, "") << "at step " << at + 1 << " " << (at >= 0 ? Name(steps[static_cast<size_t>(at)]) : "")
                     << " of " << Names(steps);
}

TEST(HandMix, ChosenSequences) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // Deck 2 starts silent under the crossfader on deck 1; deck 1's next
      // song comes in from it at deck 1's slider.
      {"Play over a deck the crossfader silences",
       {off, fader(0), play(1), ticks(2), play(2), ticks(2), heard, volIs(2, 0, 0), stop(1), play(1), volIs(1, 0, 100),
        heard, ticks(10), heard}},
      {"crossfader in the middle", {off, play(1), fader(50), play(2), heard, stop(1), play(1), heard}},
      {"a new song on the deck the crossfader turned away from",
       {off, play(1), play(2), fader(100), heard, stop(1), play(1), heard, fader(0), heard}},
      {"Stop of the incoming deck during a waiting crossfade",
       {off, play(1), play(2), stop(2), heard, play(2), heard, fader(100), heard}},
      {"Stop of the outgoing deck, then the crossfader over", {off, play(1), play(2), stop(1), heard, fader(100), heard}},
      // Under Auto Mix the crossfade goes on: the song coming in rises over
      // the rest of its fade-in.
      {"Stop of the outgoing deck under Auto Mix",
       {curve(0), mix(4), play(1), ticks(2), play(2), ticks(10), stop(1), volIs(2, 0, 15), ticks(3), volIs(2, 0, 20),
        sliderIs(2, 80), heard}},
      {"pause, crossfader over, resume", {off, play(1), play(2), fader(100), pause(1), fader(0), pause(1), heard}},
      // Auto Mix's crossfade between the decks, the user having put idle
      // deck 2's slider at the top: switched off halfway, both songs keep
      // the volumes the ramp gave them.
      {"Auto Mix off in the middle of a crossfade between the decks",
       {on, play(1), ticks(2), vol(2, 0), play(2), ticks(5), off, heard, ticks(5), stop(1), heard}},
      {"pre-listen on in the middle of a crossfade between the decks",
       {on, play(1), ticks(2), vol(2, 0), play(2), ticks(5), pre, heard, ticks(5)}},
      // Auto Mix's own next-row start inside deck 1 (1A -> 1B), switched
      // off or pre-listen switched on halfway: the fading-out song stays
      // where the ramp had it, beside the incoming one.
      {"Auto Mix off in the middle of a crossfade inside a deck",
       {on, play(1), ticks(60), heard, off, heard, ticks(3), heard, runout(1), heard}},
      {"pre-listen on in the middle of a crossfade inside a deck", {on, play(1), ticks(60), pre, heard, ticks(3), heard}},
      // By hand, a start over the deck's own playing song waits silent
      // while that song plays on; it is heard once the other stops, runs
      // out or is paused, and the deck's slider brings in both.
      {"a start by hand over the deck's own song waits",
       {off, play(1), dbl(1, 2), volIs(1, 0, 100), volIs(1, 1, 0), heard, ticks(4), volIs(1, 1, 0), runout(1),
        volIs(1, 1, 100), heard, play(2), heard}},
      {"pre-listen on, a new song on the playing deck",
       {on, play(1), pre, dbl(1, 2), volIs(1, 1, 0), heard, pre, ticks(40), volIs(1, 1, 100), heard}},
      {"the waiting song is heard while the other is paused",
       {off, play(1), dbl(1, 2), pause(1), volIs(1, 1, 100), heard, pause(1), volIs(1, 0, 0), heard}},
      {"the deck's slider brings in both waiting songs",
       {off, play(1), dbl(1, 2), vol(1, 30), volIs(1, 0, 70), volIs(1, 1, 70), heard}},
      // Found by the random sequences: Auto Mix's crossfade inside deck 2
      // with its outgoing song paused, then pre-listen on; the incoming song
      // had not yet risen and the deck stayed silent.
      {"pre-listen on after the outgoing song of a crossfade was paused",
       {on, dbl(2, 1), dbl(2, 1), pause(2), pre, volIs(2, 1, 100), heard}},
      // Found so too: Auto Mix's crossfade from deck 2 into deck 1 stopped
      // by pre-listen before deck 1 rose; deck 2's slider pulled down.
      {"the outgoing deck silenced by its slider while its crossfade waits",
       {play(2), fader(70), dbl(1, 2), pre, vol(2, 100), volIs(1, 0, 30), heard}},
      {"a paused outgoing song resumed while Auto Mix's crossfade runs on",
       {dbl(1, 2), on, pre, dbl(1, 1), pause(1), pre, pause(1), heard, ticks(3), heard}},
      {"a crossfade into deck 2 loses its outgoing song to a Stop and a new start",
       {dbl(1, 1), fader(50), dbl(2, 1), stop(1), play(1), heard, ticks(3), heard}},
      // After Auto Mix's crossfade to deck 2 had left deck 1's slider at
      // silence and the crossfader already stood on deck 1's side, a start
      // on deck 1 by hand was not heard.
      {"a start by hand after Auto Mix's crossfade out of the deck",
       {off, play(1), play(2), on, ticks(40), off, stop(1), stop(2), dbl(1, 1), volIs(1, 0, 100), heard}},
      // Found with every curve, seeks and pauses. The timer's stop of a
      // paused song past its end put the deck at rest (its slider at
      // silence) while the deck's new song played at full.
      {"a paused song past its end stopped beside the deck's new song",
       {curve(0), dbl(2, 3), dbl(2, 3), ticks(33), seek(2, kEnd), pause(2), dbl(2, 3), ticks(1), sliderIs(2, 0),
        volIs(2, 0, 100), heard}},
      // A crossfade whose songs had both stopped (deck 1 by Stop, deck 2's by
      // the crossfade out of it) pushed deck 2's slider to silence on every
      // run while the new song played at full; and one whose outgoing song
      // had run out fought deck 1's new crossfade.
      {"a crossfade whose songs have stopped changes nothing",
       {curve(1), play(1), play(2), stop(1), dbl(2, 1), ticks(28), sliderIs(2, 0), vol(2, 30), ticks(1),
        volIs(2, 1, 70), sliderIs(2, 30)}},
      {"a crossfade into a song that fades out into a newer one ends",
       {curve(0), dbl(2, 1), play(1), seek(2, kEnd), ticks(1), dbl(1, 3), seek(1, 3), ticks(7), heard}},
      // Auto Mix switched off froze a flat fade-in below 80 (its slider
      // never moved); when the outgoing song ran out the song stayed at 11
      // with its slider at silence. Its slider now shows it.
      {"a frozen fade-in whose outgoing song runs out",
       {dbl(2, 1), ticks(7), dbl(1, 2), ticks(2), off, ticks(84), volIs(1, 0, 11), sliderIs(1, 89), heard}},
      // An incoming song sought past its fade-in before the ramp raised it
      // stayed silent under a flat fade-out until the outgoing song ended.
      {"a seek past the fade-in", {curve(1), off, dbl(2, 3), fader(0), on, dbl(1, 2), seek(1, 3), ticks(1), volIs(1, 0, 100), heard}},
      // A song resumed as a flat fade-out's outgoing one waited for a ramp
      // step that never came, silent with its slider at full.
      {"a resumed song under a flat fade-out",
       {curve(1), dbl(1, 3), vol(1, 100), dbl(2, 3), pause(1), vol(1, 0), pause(1), volIs(1, 0, 100), ticks(21), heard}},
      // The waiting song was heard in place of the paused one; switched on,
      // Auto Mix's ramp faded it down and brought the resumed one back.
      {"Auto Mix switched on after a waiting song took over",
       {curve(0), off, play(1), dbl(1, 2), pause(1), pause(1), on, ticks(1), volIs(1, 0, 0), volIs(1, 1, 100), heard}},
      // A crossfade out of deck 1's song beside another of its songs: the
      // deck showed the crossfade's stopped song instead of the one that
      // plays; and when the crossfade's new song ended, the song it had
      // faded out was heard louder than its slider, which had not followed
      // while the deck's first song waited paused.
      {"a crossfade out of a deck with a second song (a backwards fade-out)",
       {curve(7), off, play(1), dbl(1, 1), pause(1), dbl(2, 2), pause(1), on, ticks(2)}},
      {"a crossfade out of a deck with a second song (its first song ended)",
       {dbl(2, 2), ticks(110), dbl(1, 1), pause(1), ticks(18), play(2), ticks(2)}},
      {"a crossfade out of a deck whose first song waits paused",
       {play(1), ticks(55), pause(1), seek(1, 1), ticks(1), dbl(2, 3), runout(2)}},
      // A crossfade inside deck 1 overtaken by one out of its incoming song
      // into deck 2 (a Stop of deck 2 had let the start through): the song
      // it was fading out plays on as it was heard, its slider showing it.
      // A seek to the end ran out the incoming song of a crossfade, the
      // DJ having silenced the deck and the ramp then moved its slider: the
      // song it faded out stays silent as the DJ left it, and the slider
      // shows it so.
      {"a seek to the end of the incoming song of a crossfade",
       {curve(1), dbl(1, 3), dbl(1, 2), vol(1, 100), ticks(1), seek(1, kEnd), volIs(1, 0, 0), sliderIs(1, 100)}},
      {"a crossfade inside a deck overtaken by one out of the deck",
       {dbl(2, 1), pause(2), play(1), ticks(68), pause(1), heard, dbl(1, 2), ticks(1), stop(2), play(2), heard}},
      // Checked before the timer's next run, which would hide them: the
      // song waiting on a stopped deck's song, or on a paused one when Auto
      // Mix is switched off, is heard at once.
      {"Stop of the song a waiting one came in over",
       {play(1), vol(2, 0), play(2), pre, stop(1), volIs(2, 0, 100)}},
      {"Auto Mix switched off after the outgoing song was paused",
       {dbl(2, 1), dbl(2, 2), pause(2), off, volIs(2, 1, 100)}},
      // A song the DJ silenced during Auto Mix's crossfade inside its deck
      // came back when the incoming song stopped being heard (ran out, was
      // paused), at the volume the ramp had last shown on the slider.
      {"a silenced song stays silent when the short song it fades into runs out",
       {curve(0), list(2, "as"), play(2), vol(2, 100), ticks(74), heard, ticks(30), heard}},
      {"a silenced song stays silent when the song it fades into is paused",
       {curve(0), play(1), ticks(120), pause(1), vol(1, 100), ticks(1), heard, ticks(40), heard}},
      {"a silenced song stays silent when the song it cuts into is paused (no fade-in)",
       {curve(5), play(1), ticks(120), pause(1), vol(1, 100), ticks(1), heard, ticks(40), heard}},
      // A song waiting silent as the incoming one of a crossfade into its
      // deck was raised to its deck's slider when a new crossfade took it
      // as its outgoing song.
      {"a crossfade's start leaves its silent outgoing song silent",
       {curve(0), play(1), vol(2, 87), play(2), stop(1), play(1), heard, ticks(40), heard}},
      // The next-row step found a resumed song waiting silent near its end
      // and started the next row on its player at full beside the heard
      // song, which it sent back to its start.
      {"the next row after a song resumed beside the deck's heard one",
       {curve(8), list(2, "aaa"), play(2), ticks(55), pause(2), ticks(8), pause(2), ticks(1), heard, ticks(60)}},
      // Sets that stopped with rows left: a 1 s song ran out before its
      // fade-in (which starts after the outgoing song has stopped) was
      // complete; a 1 s song crossfaded into itself, both ending in one run.
      {"a short song that runs out during its fade-in", {curve(4), list(1, "asxs"), play(1), ticks(100)}},
      {"a short song crossfaded into itself", {curve(0), list(1, "sa"), play(1), dbl(1, 1), ticks(40), songIs(1, 0, 'a')}},
      // Cuts left a run of the timer with nothing heard.
      {"a cut at a mix time of 0", {mix(0), play(1), ticks(120)}},
      {"a cut at a mix time of 0 into a short song", {mix(0), list(1, "sasb"), play(1), ticks(250)}},
      {"a cut by a fade-in of no length after a song ran out", {curve(5), play(2), runout(2), heard}},
      // A mix time of 0 set during a crossfade cuts it short: the new song,
      // already heard, was sent back to its start.
      {"a mix time of 0 set during a crossfade", {dbl(2, 1), ticks(64), mix(0), ticks(1), heard}},
      // A deleted row made Auto Mix pass over the song after it.
      {"a delete of the playing row", {list(1, "abca"), play(1), del(1, 1), ticks(60), songIs(1, 1, 'b')}},
      // Curves drawn backwards (the fade-out ends before it begins) stop the
      // outgoing song at the first step: between 1 s songs no run of the
      // timer is left silent.
      {"a fade-out drawn backwards between short songs", {points(40, 16, 12, 10), list(2, "sscbj"), play(2), ticks(60)}},
      {"a fade-out drawn backwards into a short song", {points(72, 33, 65, 63), list(1, "bsbcj"), play(1), ticks(200)}},
      // A song that ran out while the other deck played: the next row comes
      // in over the other deck's song.
      {"a song resumed beside the other deck's runs out",
       {play(1), play(2), pause(1), ticks(13), runout(1), pause(1), runout(1), ticks(3)}},
      {"a song resumed alone on its deck runs out", {dbl(2, 2), pause(2), dbl(1, 1), pause(2), runout(2), ticks(3)}},
      // A song the DJ silenced and paused while the crossfade brought in
      // the next one stays silent when resumed after that one ended.
      {"a silenced song paused through the crossfade, then resumed",
       {mix(6), dbl(1, 2), ticks(1), vol(1, 100), pause(1), ticks(73), pause(1), volIs(1, 0, 0), sliderIs(1, 100)}},
      // A crossfade out of a song the DJ had silenced, which then ran out,
      // never ended, and held back the next row until its own song ended.
      {"a crossfade out of a silenced song that runs out",
       {curve(5), list(2, "s"), dbl(2, 1), vol(2, 100), play(1), ticks(91)}},
      // A song resumed after the ramp had moved its deck's slider (for the
      // song brought in meanwhile) took the slider instead of the volume the
      // DJ had given it.
      {"a song resumed after a crossfade moved its slider",
       {mix(6), dbl(1, 2), ticks(1), vol(1, 50), pause(1), ticks(73), pause(1), volIs(1, 0, 50), sliderIs(1, 50),
        heard}},
      {"a song resumed after a cut moved its slider",
       {curve(5), mix(7), play(2), ticks(1), vol(2, 50), ticks(1), pause(2), runout(2), pause(2), heard}},
      // The DJ silenced deck 1 during its crossfade into a 1 s song, which
      // the ramp brought in all the same: when it ends, the deck goes on with
      // the song it faded out, silent as the DJ left it.
      {"a short song brought in over a deck the DJ silenced",
       {list(1, "jccss"), play(1), curve(0), dbl(1, 4), add(1, 'a'), fader(100), ticks(19), volIs(1, 0, 0), ticks(60)}},
      // A row that failed to open on the player of a paused song left it
      // paused with no song; resumed, it counted as playing nothing, and the
      // next start faded in over it.
      {"a row that fails on the player of a paused song",
       {list(2, "axsss"), off, dbl(2, 3), pause(2), fader(30), dbl(2, 2), pause(2), dbl(2, 4), heard}},
      // The ended song of one deck waited while the other deck's song,
      // within its mix time, took the step.
      {"a song that ends while the other deck's song is due",
       {dbl(1, 3), pre, dbl(2, 2), fader(100), list(2, "sb"), ticks(36), pre, runout(2), ticks(2)}},
      // A seek past the end of the outgoing song of a crossfade inside a
      // deck, which pre-listen then ended: a seek back brought the ended
      // song in again beside the deck's new one, both at full.
      // Songs whose file ends before its header says ('k'), and a song
      // shorter than its fade-in: the set goes on from where the ended song
      // was, and the deck shows the song it goes on with.
      {"a cut song heard to its end", {list(1, "bsk"), dbl(1, 3), ticks(4), ticks(23), heard}},
      {"a cut song brought in by Auto Mix", {mix(4), list(1, "akb"), play(1), ticks(40), heard, ticks(80), heard}},
      {"a cut song crossfaded out", {mix(8), list(2, "kab"), play(2), ticks(30), heard, ticks(100)}},
      // Found so: a short song that took a short one's place was due for
      // the next row at once, which came in in the same run.
      {"short songs after a cut one, a curve of any four points",
       {points(34, 85, 82, 67), play(1), list(1, "kssjb"), ticks(74)}},
      {"a 1 s song shorter than its fade-in, the list ending with it",
       {mix(2), list(1, "as"), play(1), ticks(40), heard, ticks(40), heard}},
      // Found so too: the DJ silenced deck 2's song, which Auto Mix's
      // crossfade then faded out; paused, it outlived the crossfade, and
      // resumed beside the new song it came back at full once that one
      // ended.
      {"a silenced song paused through its crossfade's end, then resumed",
       {points(30, 86, 25, 39), mix(7), list(2, "ba"), play(2), vol(2, 100), ticks(20), pause(2), ticks(5), pause(2),
        ticks(67), volIs(2, 0, 0), sliderIs(2, 100)}},
      // So too a song the DJ had turned down, which the crossfade faded
      // further: it went back to full, not to where the crossfade left it.
      {"a song turned down paused through its crossfade's end, then resumed",
       {curve(8), mix(20), list(2, "aksk"), play(2), ticks(17), vol(2, 50), ticks(46), pause(2), ticks(16), pause(2),
        ticks(8), heard}},
      // The song resumed beside the song that took its place is raised no
      // further than the crossfade left it once that song ends (the lowest
      // the crossfade brought it to, 79, not the 99 of its first step), and
      // its deck's slider shows it so (not the song that ended).
      {"a song faded out, paused through its crossfade's end, resumed, and the new song sought to its end",
       {points(19, 96, 0, 1), mix(11), list(1, "xakc"), play(1), ticks(33), pause(1), ticks(1), pause(1), seek(1, kEnd),
        volIs(1, 0, 79), sliderIs(1, 21), heard}},
      // Found so too: a crossfade out of deck 1 took its song waiting silent
      // beside the heard one (resumed after the crossfade inside the deck);
      // the deck showed the silent song's labels, not the heard one's.
      {"a crossfade out of a deck whose song waits silent beside the heard one",
       {curve(5), mix(19), list(1, "xba"), play(1), ticks(1), pause(1), ticks(1), pause(1), play(2), ticks(1)}},
      {"a seek back after the outgoing song of a deck ran out",
       {list(2, "csj"), add(2, 'b'), dbl(2, 1), dbl(2, 4), seek(2, 3), pre, seek(2, 0), volIs(2, 1, 100), heard}},
  };
  for (const Case& k : cases) RunTable(k.name, k.steps);
}

// Songs that end before their time in the deck states a DJ reaches: the
// song coming in paused, both songs of a crossfade ending in one run or a
// run apart, a deck turned to silence. Each row also runs every check of the
// sequences.
TEST(HandMix, EarlyEndsInEveryDeckState) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      // The song faded out (1.75 s of sound, its header saying 10 s) ended
      // while the DJ held the song coming in paused at 1 %: resumed, it rose
      // alone from there over the rest of its fade-in.
      {"the song coming in paused when the song it fades out ends",
       {mix(8), list(1, "k"), list(2, "a"), play(1), play(2), ticks(1), pause(2), ticks(40), ticks(2), pause(2),
        ticks(1), volIs(2, 0, 100), sliderIs(2, 0), heard}},
      // Both songs of a crossfade longer than they are ended in one run: the
      // next row came in as a new crossfade's song at 0 for a run, then
      // jumped to full.
      {"both songs of a crossfade end in one run",
       {mix(15), list(1, "ab"), list(2, "a"), play(2), play(1), ticks(100), songIs(1, 0, 'b'), volIs(1, 0, 100),
        heard}},
      // So too when only the deck of the song faded out has a row left: the
      // set stopped for good (deck 2's song, coming in, had no row after it).
      {"both songs of a crossfade end in one run, a row left on the outgoing deck only",
       {mix(15), list(1, "ab"), list(2, "a"), play(1), play(2), ticks(100), songIs(1, 0, 'b'), volIs(1, 0, 100),
        heard}},
      // So too when the song faded out ends at its fade-out's end (seeks take
      // both songs to their ends before the run).
      {"both songs of a crossfade at their ends in one run",
       {list(1, "ab"), play(2), ticks(40), play(1), ticks(3), seek(2, kEnd), seek(1, kEnd), ticks(1), songIs(1, 0, 'b'),
        volIs(1, 0, 100), heard}},
      // Found so: the incoming deck's next row was a missing file; its start
      // had stopped the song faded out, and nothing followed.
      {"both songs of a crossfade end in one run, the incoming deck's next row missing",
       {mix(12), list(1, "ax"), play(2), play(1), ticks(91), songIs(2, 0, 'b'), volIs(2, 0, 100), heard}},
      {"both songs of a crossfade at their ends in one run, a row left on the outgoing deck only",
       {list(1, "ab"), list(2, "a"), play(1), ticks(40), play(2), ticks(3), seek(1, kEnd), seek(2, kEnd), ticks(1),
        songIs(1, 0, 'b'), volIs(1, 0, 100), heard}},
      // The song faded out ended a run before the song coming in, which had
      // 8 ms left then (songs 14 ms apart, as two Plays 14 ms apart leave two
      // songs of one length): the crossfade ended with deck 2's song at
      // full, which ended at the next run with no row after it, and deck 1's
      // next row never played.
      {"the song faded out ends a run before the song coming in, a row left on the outgoing deck only",
       {mix(15), list(1, "db"), list(2, "d"), play(1), play(2), ticks(100), songIs(1, 0, 'b'), volIs(1, 0, 100),
        heard}},
      // So from deck 2 into deck 1 (19 ms left), and out of deck 1's second
      // player (deck 1's song sought back to its start as deck 2 starts).
      {"the song faded out on deck 2 ends a run before the song coming in",
       {mix(15), list(1, "e"), list(2, "db"), play(2), play(1), ticks(100), songIs(2, 0, 'b'), volIs(2, 0, 100),
        heard}},
      {"the song faded out on player 1B ends a run before the song coming in",
       {mix(1), list(1, "adb"), list(2, "d"), play(1), ticks(100), songIs(1, 1, 'd'), seek(1, 0), mix(15), play(2),
        ticks(100), songIs(1, 0, 'b'), volIs(1, 0, 100), heard}},
      // The song coming in with 52 ms left, just within a run, is followed
      // so; with 58 ms left, just over a run, the set follows deck 2's list,
      // whose end it has reached.
      {"the song coming in has just less than a run left as the song faded out ends",
       {mix(15), list(1, "db"), list(2, "e"), play(1), play(2), ticks(100), songIs(1, 0, 'b'), volIs(1, 0, 100),
        heard}},
      {"the song coming in has just more than a run left as the song faded out ends",
       {mix(15), list(1, "db"), list(2, "f"), play(1), play(2), ticks(100), idle(1), idle(2)}},
      // A Stop, also of the deck at rest, Stop and Play of the song coming in
      // (deck 2's song plays again from its start), Auto Mix switched off
      // and on or pre-listen on and off in the run between the two ends let
      // the song coming in end as at the end of its list; a song the DJ
      // silences ends silent, its deck put at rest (it stayed playing at its
      // end, and Play did nothing until a Stop). A pause of it holds the set
      // until the resume.
      {"a Stop of the outgoing deck between the two songs' ends",
       {mix(15), list(1, "db"), list(2, "d"), play(1), play(2), ticks(87), songIs(2, 0, 'd'), idle(1), stop(1),
        ticks(13), idle(1), idle(2)}},
      {"Stop and Play of the incoming deck between the two songs' ends",
       {mix(15), list(1, "db"), list(2, "d"), play(1), play(2), ticks(87), stop(2), play(2), ticks(100), idle(1),
        idle(2)}},
      {"Auto Mix off and on between the two songs' ends",
       {mix(15), list(1, "db"), list(2, "d"), play(1), play(2), ticks(87), off, on, ticks(13), idle(1), idle(2)}},
      {"pre-listen on and off between the two songs' ends",
       {mix(15), list(1, "db"), list(2, "d"), play(1), play(2), ticks(87), pre, pre, ticks(13), idle(1), idle(2)}},
      {"a pause of the song coming in between the two songs' ends",
       {mix(15), list(1, "db"), list(2, "d"), play(1), play(2), ticks(87), pause(2), ticks(5), idle(1), pause(2),
        ticks(1), songIs(1, 0, 'b'), volIs(1, 0, 100), heard}},
      {"the song coming in silenced between the two songs' ends",
       {mix(15), list(1, "db"), list(2, "d"), play(1), play(2), ticks(87), vol(2, 100), ticks(13), idle(1), idle(2),
        play(2), songIs(2, 0, 'd'), volIs(2, 0, 100)}},
      // Found by the generated sets: deck 1's song, the last of its list,
      // and deck 2's song cut short (the DJ had held it paused through the
      // crossfade) ended in one run; the step ended deck 1's and left deck
      // 2's next row for the next run, a run with nothing heard.
      {"two songs end in one run, the first with no row after it",
       {list(1, "c"), list(2, "kn"), play(2), play(1), pause(2), ticks(36), pause(2), ticks(37), songIs(2, 0, 'n'),
        ticks(3)}},
      // A song with no sound on a deck the DJ had silenced, passed over by a
      // cut (a mix time of 0), was stopped without a word.
      {"a song with no sound on a silenced deck passed over by a cut",
       {mix(0), list(1, "n"), play(1), vol(1, 100), play(2), ticks(1), ticks(3)}},
      {"a song with no sound on a silenced deck passed over by a flat curve",
       {curve(3), list(1, "n"), play(1), vol(1, 100), play(2), ticks(1), ticks(3)}},
      // The DJ brought the song coming in to full; it ended early (2 s of
      // sound, 6 s said) while the song it faded out played on: the next row
      // comes in at full, not at the ramp's level.
      {"a song the DJ brought to full ends during its fade-in",
       {mix(8), list(1, "a"), list(2, "kb"), play(1), play(2), ticks(2), vol(2, 0), ticks(40), songIs(2, 0, 'b'),
        volIs(2, 0, 100), heard}},
      // The DJ pulled the outgoing deck's slider down; its song then ended
      // early: the crossfade ends with the song coming in at full, not where
      // its ramp had it.
      {"the song faded out ends early, its deck silenced by the DJ",
       {mix(8), list(1, "k"), list(2, "a"), play(1), play(2), ticks(4), vol(1, 100), ticks(40), volIs(2, 0, 100),
        sliderIs(2, 0), heard, ticks(20), volIs(2, 0, 100)}},
      // Both songs of a crossfade end in one run, and the row the rule starts
      // on the incoming deck cannot be played: a missing file or a file of
      // junk is passed over at once, a song with no sound at the next run;
      // with no row after it, the set goes on with the outgoing deck's 'b' at
      // full (with a song with no sound it had stopped for good), and with
      // one, with that row.
      {"both songs end in one run, the incoming deck's next row missing",
       {mix(15), list(1, "ab"), list(2, "ax"), play(1), play(2), ticks(100), songIs(1, 0, 'b'), volIs(1, 0, 100),
        heard}},
      {"both songs end in one run, the incoming deck's next row junk",
       {mix(15), list(1, "ab"), list(2, "aj"), play(1), play(2), ticks(100), songIs(1, 0, 'b'), volIs(1, 0, 100),
        heard}},
      {"both songs end in one run, the incoming deck's next row a song with no sound",
       {mix(15), list(1, "ab"), list(2, "an"), play(1), play(2), ticks(100), songIs(1, 0, 'b'), volIs(1, 0, 100),
        heard}},
      {"both songs end in one run, the incoming deck's next row a song with no sound, a row after it",
       {mix(15), list(1, "ab"), list(2, "anc"), play(1), play(2), ticks(100), songIs(2, 0, 'c'), volIs(2, 0, 100),
        idle(1), heard}},
      {"the song faded out ends a run before the song coming in, whose next row has no sound",
       {mix(15), list(1, "db"), list(2, "dn"), play(1), play(2), ticks(100), songIs(1, 0, 'b'), volIs(1, 0, 100),
        heard}},
      // So too when the rule has gone on with the outgoing deck's row: with
      // no row after it there, the set goes on with a row the DJ has added
      // meanwhile to the list of the deck at rest.
      {"the song faded out ends a run before the song coming in, the outgoing deck's next row has no sound",
       {mix(15), list(1, "dn"), list(2, "d"), play(1), play(2), ticks(88), songIs(1, 0, 'n'), add(2, 'b'), ticks(1),
        songIs(2, 0, 'b'), volIs(2, 0, 100), heard}},
      // The DJ silenced the song coming in in the run before both songs end
      // (a sloped fade-in, whose slider the DJ pulls down), with no row after
      // either: it stayed playing at its end, and Play did nothing until a
      // Stop. Its deck comes to rest, and Play starts its row.
      {"the song coming in silenced in the run before both songs end in one run",
       {curve(0), mix(15), list(1, "a"), list(2, "a"), play(1), play(2), ticks(90), vol(2, 100), ticks(1), idle(2),
        idle(1), ticks(3), play(2), songIs(2, 0, 'a'), volIs(2, 0, 100), heard}},
      // On the deck at rest while the song coming in waits paused (or in the
      // run between the two ends), a click or a Delete in its list: the row
      // the set goes on with is the row selected, as Play would start it,
      // the row that took a deleted one's place included.
      {"a click on the next row of the deck at rest",
       {mix(15), list(1, "dbc"), list(2, "d"), play(1), play(2), ticks(87), pause(2), sel(1, 2), pause(2), ticks(1),
        songIs(1, 0, 'b'), volIs(1, 0, 100), heard}},
      {"a click on a later row of the deck at rest between the two songs' ends",
       {mix(15), list(1, "dbc"), list(2, "d"), play(1), play(2), ticks(87), sel(1, 3), ticks(1), songIs(1, 0, 'c'),
        volIs(1, 0, 100), heard}},
      {"a delete of the next row of the deck at rest",
       {mix(15), list(1, "dbc"), list(2, "d"), play(1), play(2), ticks(87), pause(2), del(1, 2), pause(2), ticks(1),
        songIs(1, 0, 'c'), volIs(1, 0, 100), heard}},
      {"a delete of the row that ended on the deck at rest",
       {mix(15), list(1, "dbc"), list(2, "d"), play(1), play(2), ticks(87), pause(2), del(1, 1), pause(2), ticks(1),
        songIs(1, 0, 'b'), volIs(1, 0, 100), heard}},
      // The song faded out, silenced by the DJ, is not followed by its
      // deck's next row when both songs end together: its deck stays at rest.
      {"the song faded out silenced, both songs end in one run",
       {mix(15), list(1, "ab"), list(2, "a"), play(1), play(2), ticks(2), vol(1, 100), ticks(100), idle(1), idle(2)}},
      {"the song faded out silenced in the run before both songs end in one run, the incoming deck's next row missing",
       {mix(15), list(1, "ab"), list(2, "ax"), play(1), play(2), ticks(90), vol(1, 100), ticks(10), idle(1), idle(2)}},
      {"the song faded out silenced, it ends a run before the song coming in",
       {mix(15), list(1, "db"), list(2, "d"), play(1), play(2), ticks(2), vol(1, 100), ticks(100), idle(1), idle(2)}},
      {"the song faded out silenced in the run before it ends a run before the song coming in, whose next row has no "
       "sound",
       {mix(15), list(1, "db"), list(2, "dn"), play(1), play(2), ticks(86), vol(1, 100), ticks(14), idle(1),
        idle(2)}},
      // A run of the timer that comes early finds the song coming in (8 ms
      // left as the song faded out ends) 3 ms short of its end: it is kept,
      // and followed by the outgoing deck's next row when the next run finds
      // it ended.
      {"a run of the timer comes early between the two songs' ends",
       {mix(15), list(1, "db"), list(2, "d"), play(1), play(2), ticks(87), early(5), songIs(2, 0, 'd'), ticks(1),
        songIs(1, 0, 'b'), volIs(1, 0, 100), heard}},
      // The song coming in ends first (19 ms left of the song faded out) and
      // its deck has a row after it: that row comes in at full at once, not
      // at the ended song's 64 for a run.
      {"the song coming in ends a run before the song faded out, a row after it on its deck",
       {mix(15), list(1, "e"), list(2, "db"), play(1), play(2), ticks(88), songIs(2, 0, 'b'), volIs(2, 0, 100),
        sliderIs(2, 0), ticks(1), idle(1), volIs(2, 0, 100), heard}},
  };
  for (const Case& k : cases) RunTable(k.name, k.steps);
}

// The reported run: after it, deck 1 plays its new song while the crossfade
// from deck 2 into it waits. Auto Mix switched on completes that crossfade:
// deck 2 is let go and deck 1 plays on alone at full volume.
TEST(HandMix, AWaitingCrossfadeIsCompletedByAutoMixLater) {
  HandMixWorld m;
  m.Reset();
  for (const Step& s : {off, fader(0), play(1), play(2), stop(1), play(1)}) ASSERT_EQ(m.Run(s), "") << Name(s);
  djvp::MainState& w = *m.d.w;
  ASSERT_TRUE(w.Decks.FadeActive[decks::k2A_1A]);
  ASSERT_TRUE(w.Decks.CrossfadeRunning);
  EXPECT_FALSE(w.Decks.FadeActive[decks::k1A_2A]) << "the crossfade out of deck 1's stopped song is gone";
  EXPECT_EQ(m.d.P(1, 0).volume(), 100);
  ASSERT_EQ(m.Run(on), "");
  for (int i = 0; i < 60 && w.Decks.CrossfadeRunning; ++i) m.d.Tick();
  EXPECT_FALSE(w.Decks.CrossfadeRunning);
  EXPECT_FALSE(w.Decks.AnyTransition());
  EXPECT_FALSE(m.d.P(2, 0).IsPlaying());
  EXPECT_TRUE(m.d.P(1, 0).IsPlaying());
  EXPECT_EQ(m.d.P(1, 0).volume(), 100);
  EXPECT_EQ(w.Volume1.value(), 0);
  const std::vector<float> out = DeckWorld::Render(8820);
  EXPECT_NEAR(ToneAmplitude(out, 440), kToneLevel, 0.05);
  EXPECT_NEAR(ToneAmplitude(out, 550), 0, 0.05);
}

// Mixed by hand, a crossfade inside a deck waits with its new song silent;
// when the outgoing one runs out the crossfade has nothing left to wait
// for, the new song takes the deck's slider, and both decks take starts
// again. Switched on, Auto Mix completes a waiting one instead.
TEST(HandMix, AWaitingCrossfadeInsideADeckEndsEitherWay) {
  {
    HandMixWorld m;
    m.Reset();
    djvp::MainState& w = *m.d.w;
    for (const Step& s : {off, play(1), ticks(40), dbl(1, 2)}) ASSERT_EQ(m.Run(s), "") << Name(s);
    ASSERT_TRUE(w.Decks.FadeActive[decks::k1A_1B]);
    EXPECT_EQ(m.d.P(1, 1).volume(), 0);
    for (int i = 0; i < 200 && m.d.P(1, 0).IsPlaying(); ++i) ASSERT_EQ(m.Run(ticks(1)), "");  // the first song's 5 s run out
    EXPECT_FALSE(w.Decks.CrossfadeRunning);
    EXPECT_FALSE(w.Decks.AnyTransition());
    EXPECT_TRUE(m.d.P(1, 1).IsPlaying());
    EXPECT_EQ(m.d.P(1, 1).volume(), 100);
    EXPECT_EQ(m.HeardAsSet(), "");
    ASSERT_EQ(m.Run(play(2)), "");
    EXPECT_TRUE(m.d.P(2, 0).IsPlaying()) << "the start is not refused";
  }
  {
    HandMixWorld m;
    m.Reset();
    djvp::MainState& w = *m.d.w;
    for (const Step& s : {off, play(1), ticks(10), dbl(1, 2), ticks(10), on}) ASSERT_EQ(m.Run(s), "") << Name(s);
    for (int i = 0; i < 80 && w.Decks.CrossfadeRunning; ++i) ASSERT_EQ(m.Run(ticks(1)), "");
    EXPECT_FALSE(w.Decks.CrossfadeRunning);
    EXPECT_FALSE(m.d.P(1, 0).IsPlaying());
    EXPECT_EQ(m.d.P(1, 1).volume(), 100);
    EXPECT_EQ(m.HeardAsSet(), "");
  }
}

// Seeded random sequences of a DJ's actions under a crossfade curve of its
// own, every step checked as above. The test command runs a bounded number
// (fewer under the sanitizers, which run the same code many times slower);
// HANDMIX_SEQUENCES asks for more and HANDMIX_SEED for another seed (the
// fuzz script's long run). A failing sequence is shortened (steps left out
// and runs of the timer cut while it still fails) and printed as a table
// row.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kBoundedSequences = 30;
constexpr int kBoundedSets = 4;
constexpr int kBoundedEndings = 10;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr int kBoundedSequences = 30;
constexpr int kBoundedSets = 4;
constexpr int kBoundedEndings = 10;
#else
constexpr int kBoundedSequences = 400;
constexpr int kBoundedSets = 40;
constexpr int kBoundedEndings = 100;
#endif
#else
constexpr int kBoundedSequences = 400;
constexpr int kBoundedSets = 40;
constexpr int kBoundedEndings = 100;
#endif

// Shortest first: the steps after the failure go, then each step that the
// failure does not need, then the runs of the timer are cut as far as the
// failure allows.
std::vector<Step> Shorten(HandMixWorld& m, std::vector<Step> seq, int at) {
  seq.resize(static_cast<size_t>(at) + 1);
  auto fails = [&m](std::vector<Step>& candidate) {
    const auto r = RunSequence(m, candidate);
    if (r.first.empty()) return false;
    candidate.resize(static_cast<size_t>(r.second) + 1);
    return true;
  };
  for (size_t i = seq.size(); i-- > 0;) {
    std::vector<Step> shorter = seq;
    shorter.erase(shorter.begin() + static_cast<std::ptrdiff_t>(i));
    if (fails(shorter)) {
      seq = shorter;
      i = std::min(i, seq.size());
    }
  }
  for (size_t i = 0; i < seq.size(); ++i) {
    while (seq[i].what == Do::kTicks && seq[i].a > 1) {
      std::vector<Step> fewer = seq;
      fewer[i].a = seq[i].a / 2;
      if (!fails(fewer)) {
        fewer = seq;
        fewer[i].a = seq[i].a - 1;
        if (!fails(fewer)) break;
      }
      seq = fewer;
      if (i >= seq.size()) break;
    }
  }
  return seq;
}

// The DJ's whole space, drawn: every action of the table, the curve (a
// preset or any four points) and the mix time (0-8 s, in sets up to 20 s)
// changed at any moment, lists of 0-5 rows with a 1 s song, songs cut short,
// songs with no sound, missing and junk files, rows selected, deleted, moved,
// cleared, added and lists replaced while their songs play or wait, tempo
// moves, the master volume, long runs of the timer and runs that come
// early.
class Draw {
 public:
  explicit Draw(uint32_t seed) : rng_(seed) {}

  int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::string Rows() {
    std::string rows;
    for (int n = Pick(0, 5); n > 0; --n) rows += "abcsskxjn"[Pick(0, 8)];
    if (!rows.empty() && rows.find('s') == std::string::npos && Pick(0, 3) > 0)
      rows[static_cast<size_t>(Pick(0, static_cast<int>(rows.size()) - 1))] = 's';
    return rows;
  }

  Step Curve() {
    if (Pick(0, 3) == 0) return points(Pick(0, 100), Pick(0, 100), Pick(0, 100), Pick(0, 100));
    return curve(Pick(0, static_cast<int>(kCurves.size()) - 1));
  }

  // Any action of the DJ's, or a run of the timer.
  Step Any() {
    const int deck = Pick(1, 2);
    switch (Pick(0, 33)) {
      case 0: return Pick(0, 1) ? on : off;
      case 1: return pre;
      case 2: return play(deck);
      case 3: case 4: return dbl(deck, Pick(1, 4));
      case 5: case 6: return pause(deck);
      case 7: return stop(deck);
      case 8: return fader(std::array{0, 30, 50, 70, 100}[static_cast<size_t>(Pick(0, 4))]);
      case 9: case 10: return vol(deck, std::array{0, 30, 50, 87, 100}[static_cast<size_t>(Pick(0, 4))]);
      case 11: return seek(deck, std::array{0, 1, 3, kEnd}[static_cast<size_t>(Pick(0, 3))]);
      case 12: return runout(deck);
      case 13: case 14: return ticks(Pick(10, 40));
      case 15: return ticks(Pick(41, 100));
      case 16: return heard;
      case 17: return Curve();
      case 18: return mix(Pick(0, 8));
      case 19: return del(deck, Pick(1, 4));
      case 20: return Pick(0, 1) ? up(deck, Pick(1, 4)) : down(deck, Pick(1, 4));
      case 21: return Pick(0, 2) == 0 ? clear(deck) : list(deck, Rows().c_str());
      case 22: return add(deck, "abcskxjn"[Pick(0, 7)]);
      case 23: return tempo(deck, Pick(-30, 30));
      case 24: return master(Pick(0, 100));
      case 25: return ticks(Pick(100, 400));
      case 26: return sel(deck, Pick(1, 4));
      case 27: return early(Pick(1, 54));
      default: return ticks(Pick(1, 4));
    }
  }

  // A hand-mixing sequence: Auto Mix on or off, then 3 to 20 actions.
  std::vector<Step> HandMix() {
    std::vector<Step> seq;
    if (Pick(0, 1)) seq.push_back(Curve());
    if (Pick(0, 2) == 0) seq.push_back(mix(Pick(0, 8)));
    for (int deck : {1, 2})
      if (Pick(0, 2) == 0) seq.push_back(list(deck, Rows().c_str()));
    seq.push_back(Pick(0, 1) ? on : off);
    for (int i = Pick(3, 20); i > 0; --i) seq.push_back(Any());
    return seq;
  }

  // A set Auto Mix plays out: lists, curve and mix time drawn, Play on a
  // deck, then long runs of the timer with now and then an action of the
  // DJ's, to the end of the lists.
  std::vector<Step> Set() {
    std::vector<Step> seq{Curve(), mix(Pick(0, 3) ? Pick(0, 8) : Pick(9, 20)), list(1, Rows().c_str()),
                          list(2, Rows().c_str()), on, play(Pick(1, 2))};
    for (int i = Pick(1, 8); i > 0; --i) {
      seq.push_back(ticks(Pick(1, 300)));
      if (Pick(0, 3) > 0) seq.push_back(Any());
    }
    seq.push_back(ticks(Pick(300, 700)));
    return seq;
  }

  // A set round songs that end before their time: short lists of songs of
  // 1-6 s, songs cut short and songs with no sound, mix times mostly longer
  // than the songs; both decks started together (songs of one length end in
  // one run, the songs 'd', 'e' and 'f' within a run of each other in
  // either order or just more than a run apart) or one after the other;
  // then, between runs of the timer (the first, for songs ending near each
  // other, often in the runs about their ends), the deck a song comes in on
  // (or goes out of) paused and resumed, a deck turned to silence or back,
  // Auto Mix or pre-listen switched off and on, a run of the timer that
  // comes early, and any other action of the DJ's.
  std::vector<Step> Ending() {
    // One ending in four begins both lists with one of 'd', 'e' and 'f'
    // (each list, three times in seven, that song alone), the decks started
    // together under a crossfade longer than the songs.
    const bool near = Pick(0, 3) == 0;
    auto rows = [this, near] {
      std::string r = near ? std::string(1, "def"[Pick(0, 2)]) : std::string();
      for (int n = Pick(near ? -2 : 1, 4); n > 0; --n) r += "aabcdefskknnxj"[Pick(0, 13)];
      return r;
    };
    const int first = Pick(1, 2), second = 3 - first;
    std::vector<Step> seq{Curve(), mix(near ? Pick(6, 20) : Pick(0, 3) ? Pick(3, 20) : Pick(0, 2)),
                          list(1, rows().c_str()), list(2, rows().c_str()), on, play(first)};
    switch (near ? 0 : Pick(0, 3)) {
      case 0: seq.push_back(play(second)); break;
      case 1:
        seq.push_back(ticks(Pick(1, 30)));
        seq.push_back(play(second));
        break;
      default: break;
    }
    if (Pick(0, 3) == 0) seq.push_back(vol(Pick(1, 2), 100));
    // Songs ending near each other: one time in two, the first action comes
    // in the runs about their ends.
    bool betweenEnds = near && Pick(0, 1) == 0;
    for (int i = Pick(1, 5); i > 0; --i) {
      seq.push_back(ticks(std::exchange(betweenEnds, false) ? Pick(84, 88) : Pick(1, 80)));
      const int deck = Pick(1, 2);
      switch (Pick(0, 7)) {
        case 0:
        case 1:
          seq.push_back(pause(deck));
          seq.push_back(ticks(Pick(0, 1) ? Pick(1, 6) : Pick(7, 120)));
          if (Pick(0, 4) > 0) seq.push_back(pause(deck));
          break;
        case 2: seq.push_back(vol(deck, std::array{0, 50, 100}[static_cast<size_t>(Pick(0, 2))])); break;
        case 3: {
          const bool automix = Pick(0, 1) == 0;
          seq.push_back(automix ? off : pre);
          seq.push_back(ticks(Pick(1, 40)));
          seq.push_back(automix ? on : pre);
          break;
        }
        case 4: seq.push_back(heard); break;
        case 5: seq.push_back(early(Pick(1, 54))); break;
        default: seq.push_back(Any()); break;
      }
    }
    seq.push_back(ticks(Pick(100, 400)));
    return seq;
  }

 private:
  std::mt19937 rng_;
};

// Runs `count` drawn sequences (HANDMIX_SEQUENCES or HANDMIX_SETS ask for
// more, HANDMIX_SEED for another seed); the first failing one is shortened
// and printed as a table row. With HANDMIX_KEEP_GOING set, every failing
// one is, and the run goes on to the end.
void RunDrawn(const char* kind, const char* countVariable, int bounded, std::vector<Step> (Draw::*make)()) {
  int sequences = bounded;
  if (const char* n = std::getenv(countVariable)) sequences = std::max(1, std::atoi(n));
  uint32_t seed = 4111;
  if (const char* v = std::getenv("HANDMIX_SEED")) seed = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  const bool keepGoing = std::getenv("HANDMIX_KEEP_GOING") != nullptr;
  Draw draw(seed);
  HandMixWorld m;
  long steps = 0;
  int failed = 0;
  for (int n = 0; n < sequences; ++n) {
    std::vector<Step> seq = (draw.*make)();
    const auto [bad, at] = RunSequence(m, seq);
    steps += static_cast<long>(seq.size());
    if (bad.empty()) continue;
    ++failed;
    seq = Shorten(m, seq, at);
    const auto [why, where] = RunSequence(m, seq);
    ADD_FAILURE() << kind << " " << n << " (seed " << seed << "): " << (why.empty() ? bad : why) << "\n  "
                  << Names(seq);
    if (!keepGoing) return;
  }
  std::cout << "[ handmix ] " << sequences << " " << kind << "s, " << steps << " steps, seed " << seed << ", "
            << failed << " failed\n";
}

TEST(HandMixSequences, NoDeadAirNoJumpOneSongADeckHeardAsShown) {
  RunDrawn("sequence", "HANDMIX_SEQUENCES", kBoundedSequences, &Draw::HandMix);
}

TEST(HandMixSequences, AutoMixSetsGoOnAndKeepWhatTheDJTurnedDown) {
  RunDrawn("set", "HANDMIX_SETS", kBoundedSets, &Draw::Set);
}

TEST(HandMixSequences, SongsEndingEarlyInEveryDeckStateLeaveNoGapAndAreTold) {
  RunDrawn("ending", "HANDMIX_ENDINGS", kBoundedEndings, &Draw::Ending);
}

}  // namespace
