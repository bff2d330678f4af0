// The decks' playback and mixing state that the main window carries: the
// twelve crossfade transitions, the fade lengths of the curve, the automatic
// next-row switch, the mix points of the song started last and the tempo
// that automatic tempo matching works against, and what the decks keep of
// each playing song.
#pragma once

#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>

namespace decks {

// The twelve crossfade transitions by slot. Slots 0-5 fade into a deck-1
// player, 6-11 into a deck-2 player.
enum Slot : int {
  k1A_1B = 0,
  k1B_1A = 1,
  k2A_1A = 2,
  k2A_1B = 3,
  k2B_1A = 4,
  k2B_1B = 5,
  k2A_2B = 6,
  k2B_2A = 7,
  k1A_2A = 8,
  k1B_2A = 9,
  k1A_2B = 10,
  k1B_2B = 11,
};
constexpr int kSlots = 12;

struct DeckState {
  // Transition k is armed: its outgoing player fades out towards
  // FadeOutEndMs[k] (a position of the outgoing stream in milliseconds)
  // while its incoming player fades in.
  std::array<bool, kSlots> FadeActive{};
  std::array<int32_t, kSlots> FadeOutEndMs{};
  // Lengths of the fade-out and fade-in in percent of the mix time, taken
  // from the crossfade curve at every accepted start.
  int16_t FadeOutPercent = 0;
  int16_t FadeInPercent = 0;
  // The playback timer's next-row step fired and its transition has not
  // ended; no further automatic start fires meanwhile.
  bool AutomixTransition = false;
  // Mix points of the row started last, in bytes of its stream; 0 = none.
  int64_t StartMixBytes = 0;
  int64_t EndMixBytes = 0;
  // The tempo that automatic tempo matching works against.
  float MasterBPM = 0;
  // Set while a crossfade transition runs; starts are refused meanwhile.
  bool CrossfadeRunning = false;
  // When the window was made, on a clock that never runs backwards: the
  // status bar's elapsed time counts from here.
  std::chrono::steady_clock::time_point Created = std::chrono::steady_clock::now();
  // What the decks keep of each song a player holds, by the song's stream
  // handle (the engine never hands one out again): the length and tempo
  // labels of the row it started from, and, for a song that took the place
  // of one that ended during its fade-in, how far that fade-in had come
  // (milliseconds). Records of songs no player holds any more go whenever
  // a new one is kept.
  struct RowLabels {
    QString length;
    QString bpm;
  };
  std::map<uint32_t, RowLabels> SongLabels;
  std::map<uint32_t, float> FadeInHeadStart;
  // The songs whose files were found to hold no sound, once told.
  std::map<uint32_t, bool> NoSoundTold;
  // The volume a crossfade has faded each song down to, until the DJ's
  // slider or the crossfader gives the song a volume.
  std::map<uint32_t, int16_t> FadedOutTo;
  // The song a crossfade between the decks was bringing in when the song it
  // faded out ended early, that song then having no more than a run of the
  // playback timer left, or the song the timer started when both songs of
  // such a crossfade had ended together (its stream handle; 0: none). Should
  // it end with no row after it on its deck (a song with no sound ends at
  // the next run), the set goes on with the other deck's next row, as when
  // both songs end in the same run.
  uint32_t EndsJustAfter = 0;
  // Where the set stood in the list of the other deck, at rest, when the
  // song in EndsJustAfter was kept: that list's selected row, the file the
  // row held and the list's row count. A selection the DJ has moved since
  // (a click on another row, a delete that put another row under it) is the
  // row that deck goes on with, as Play would start it; otherwise the row
  // after it follows.
  struct RowMark {
    int32_t row = 0;
    QString file;
    int32_t rows = 0;
  };
  RowMark RestingDeckRow;

  bool AnyTransition() const {
    for (bool on : FadeActive)
      if (on) return true;
    return false;
  }
};

}  // namespace decks
