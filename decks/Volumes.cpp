#include "decks/Volumes.h"

#include "audio/BassPlayer.h"
#include "decks/AudioOps.h"
#include "decks/DeckControls.h"
#include "decks/KeptBySong.h"
#include "decks/MixerSliders.h"
#include "decks/Transitions.h"
#include "ui/MainState.h"

#include <algorithm>
#include <vector>

namespace decks {

namespace {

using djvp::clsBassPlayer;
using djvp::DeckId;
using djvp::MainState;

bool Active(const clsBassPlayer* p) { return p && (p->IsPlaying() || p->IsPaused()); }

// The song has run out: its stream has finished, or it has reached its
// playable end. The player may still count it as playing until the timer or
// a start stops it, but nothing of it is heard.
bool RanOut(const clsBassPlayer& p) {
  const float pos = PlayerPosition(p);
  return engine::IsActive(p.STRM()) == engine::kStopped || (pos >= 0 && pos >= static_cast<float>(p.StreamTime()));
}

// The deck shows the song playing.
bool Sounds(const clsBassPlayer* p) { return IsPlaying(p) && !RanOut(*p); }
bool Heard(const clsBassPlayer* p) { return Sounds(p) && p->volume() > 0; }

bool HeardBesides(const MainState& s, DeckId deck, const clsBassPlayer* p) {
  for (int ab = 0; ab < 2; ++ab)
    if (const clsBassPlayer* q = s.Player(deck, ab); q != p && Heard(q)) return true;
  return false;
}

int16_t SliderVolume(const MainState& s, DeckId deck) {
  return static_cast<int16_t>(100 - (deck.IsFirst() ? s.Volume1 : s.Volume2).value());
}

// A crossfade into the deck brings it in although nothing of it is heard yet:
// the timer's ramp raises its incoming song, or, mixed by hand, the heard
// song of the other deck that it waits on plays on (the crossfader decides).
bool BroughtIn(const MainState& s, DeckId deck) {
  for (size_t k = 0; k < kTransitions.size(); ++k) {
    const Transition& t = kTransitions[k];
    if (!s.Decks.FadeActive[k] || t.inDeck != deck || !Sounds(s.Player(t.inDeck, t.inAB))) continue;
    if (djvp::mixer::AutomixRuns(s)) return true;
    if (!t.SameDeck() && Heard(s.Player(t.outDeck, t.outAB))) return true;
  }
  return false;
}

// A song that an armed crossfade fades out keeps the volume the crossfade
// has brought it down to (silence, for one the DJ had silenced): once that
// crossfade is over, nothing but the DJ's slider or the crossfader raises
// it above that, also when it waited paused as the crossfade ended, or
// silent beside a song of its deck that has ended since.
void NoteFadedOutLevels(MainState& s) {
  for (size_t k = 0; k < kTransitions.size(); ++k) {
    if (!s.Decks.FadeActive[k]) continue;
    const clsBassPlayer* p = s.Player(kTransitions[k].outDeck, kTransitions[k].outAB);
    if (!Active(p)) continue;
    const int16_t* kept = FindForSong(s.Decks.FadedOutTo, *p);
    if (!kept || *kept > p->volume()) KeepForSong(s, s.Decks.FadedOutTo, *p, p->volume());
  }
}

// The volume the deck's slider would give p: at most the one a crossfade
// faded it down to.
int16_t TakenFromSlider(const MainState& s, DeckId deck, const clsBassPlayer& p) {
  const int16_t slider = SliderVolume(s, deck);
  const int16_t* kept = FindForSong(s.Decks.FadedOutTo, p);
  return kept ? std::min(slider, *kept) : slider;
}

// No dead air: a deck that shows a song playing, of which nothing is heard
// and which no crossfade brings in, takes its slider on its playing songs
// (as the slider's own handler would). A waiting transition into the deck
// ends then: its song has taken over. A song that a crossfade fades out is
// not raised (the ramp only lowers it, and it may be silent because the DJ
// silenced it), and one it faded out that plays on after it ended is raised
// no further than the crossfade left it: when nothing of the deck would be
// heard, the slider shows the deck silent instead. True when a deck was set.
bool EndDeadAir(MainState& s) {
  bool set = false;
  for (DeckId deck : djvp::kBothDecks) {
    if (!Sounds(s.Player(deck, 0)) && !Sounds(s.Player(deck, 1))) continue;
    if (HeardBesides(s, deck, nullptr) || BroughtIn(s, deck)) continue;
    std::vector<clsBassPlayer*> raised;
    for (int ab = 0; ab < 2; ++ab)
      if (clsBassPlayer* p = s.Player(deck, ab); IsPlaying(p) && !FadedOut(s, deck, ab)) raised.push_back(p);
    // The slider shows the loudest of them that still sounds (one that has
    // run out is heard at no volume).
    int16_t loudest = 0;
    for (const clsBassPlayer* p : raised)
      if (Sounds(p)) loudest = std::max(loudest, TakenFromSlider(s, deck, *p));
    if (loudest <= 0) {
      SetSliderQuietly(&s.VolumeSlider(deck), 100);
      continue;
    }
    for (clsBassPlayer* p : raised) p->volume(TakenFromSlider(s, deck, *p));
    SetSliderQuietly(&s.VolumeSlider(deck), 100 - loudest);
    for (size_t k = 0; k < kTransitions.size(); ++k) {
      const Transition& t = kTransitions[k];
      if (s.Decks.FadeActive[k] && t.inDeck == deck && IsPlaying(s.Player(t.inDeck, t.inAB)))
        EndTransitionAside(s, static_cast<int>(k));
    }
    set = true;
  }
  return set;
}

// A deck whose songs all wait paused shows on its slider the volume they
// play at when resumed (a ramp may have moved the slider for another song
// of the deck that has stopped since).
void ShowPausedSongs(MainState& s) {
  for (DeckId deck : djvp::kBothDecks) {
    int loudest = -1;
    for (int ab = 0; ab < 2; ++ab) {
      const clsBassPlayer* p = s.Player(deck, ab);
      if (IsPlaying(p)) {
        loudest = -1;
        break;
      }
      if (p && p->IsPaused()) loudest = std::max<int>(loudest, p->volume());
    }
    if (loudest >= 0) SetSliderQuietly(&s.VolumeSlider(deck), 100 - loudest);
  }
}

thread_local int g_settleDepth = 0;

}  // namespace

bool IsHeard(const djvp::MainState& s, djvp::DeckId deck, int ab) { return Heard(s.Player(deck, ab)); }

bool PlaysOn(const djvp::MainState& s, djvp::DeckId deck, int ab) { return Sounds(s.Player(deck, ab)); }

bool FadedOut(const djvp::MainState& s, djvp::DeckId deck, int ab) {
  for (size_t k = 0; k < kTransitions.size(); ++k)
    if (s.Decks.FadeActive[k] && kTransitions[k].outDeck == deck && kTransitions[k].outAB == ab &&
        !TransitionIdle(s, static_cast<int>(k)))
      return true;
  return false;
}

void SettleVolumes(djvp::MainState& s) {
  if (!djvp::mixer::AutomixRuns(s)) s.Decks.EndsJustAfter = 0;
  NoteFadedOutLevels(s);
  EndIdleTransitions(s);
  // A deck that takes its slider may leave the other deck's waiting song
  // without the heard song it waited on.
  for (int pass = 0; pass < 2 && EndDeadAir(s); ++pass) {
  }
  ShowPausedSongs(s);
}

SettleAfter::SettleAfter(djvp::MainState& s) : s_(s) { ++g_settleDepth; }

SettleAfter::~SettleAfter() {
  if (--g_settleDepth == 0) SettleVolumes(s_);
}

int16_t CrossfadeStartVolume(const djvp::MainState& s, djvp::DeckId deck, bool overOwnSong) {
  return djvp::mixer::AutomixRuns(s) || overOwnSong ? int16_t{0} : SliderVolume(s, deck);
}

bool RampSets(const djvp::MainState& s, djvp::DeckId deck, int ab) {
  if (!djvp::mixer::AutomixRuns(s)) return false;
  const bool outSloped = s.MixLeftD != s.MixLeftU;
  for (size_t k = 0; k < kTransitions.size(); ++k) {
    const Transition& t = kTransitions[k];
    if (!s.Decks.FadeActive[k] || TransitionIdle(s, static_cast<int>(k))) continue;
    if (t.inDeck == deck && t.inAB == ab) return true;
    if (t.outDeck == deck && t.outAB == ab && outSloped) return true;
  }
  return false;
}

void Resumed(djvp::MainState& s, djvp::DeckId deck, int ab) {
  clsBassPlayer* p = s.Player(deck, ab);
  if (!p) return;
  const bool besides = HeardBesides(s, deck, p);
  if (RampSets(s, deck, ab)) {
    if (besides) p->volume(0);
    return;
  }
  // The volume it was paused at, or what the DJ's slider gave it since (a
  // ramp's move of the slider, which showed another song, does not reach
  // it): the slider shows it when it is the deck's only heard song.
  if (besides)
    p->volume(0);
  else if (Heard(p))
    SetSliderQuietly(&s.VolumeSlider(deck), 100 - p->volume());
  p->PreVolume(static_cast<int16_t>(100 - s.HeadphoneSlider(deck).value()));
}

bool DeckGoesOnBesides(const djvp::MainState& s, djvp::DeckId deck, int ab) { return Active(s.Player(deck, 1 - ab)); }

bool InAnyTransition(const djvp::MainState& s, djvp::DeckId deck, int ab) {
  for (size_t k = 0; k < kTransitions.size(); ++k)
    if (s.Decks.FadeActive[k] && kTransitions[k].Involves(deck, ab)) return true;
  return false;
}

void GivenByTheDJ(djvp::MainState& s, djvp::clsBassPlayer& p) {
  ForgetForSong(s.Decks.FadedOutTo, p);
}

void VolumeToCrossfader(djvp::MainState& s, djvp::DeckId deck) {
  const int fader = s.Slider1.value();
  SetSliderQuietly(&s.VolumeSlider(deck), deck.IsFirst() ? fader : 100 - fader);
}

bool TransitionIdle(const djvp::MainState& s, int k) {
  const Transition& t = kTransitions[static_cast<size_t>(k)];
  if (!Active(s.Player(t.inDeck, t.inAB))) return true;
  for (size_t j = 0; j < kTransitions.size(); ++j)
    if (static_cast<int>(j) != k && s.Decks.FadeActive[j] && kTransitions[j].outDeck == t.inDeck &&
        kTransitions[j].outAB == t.inAB)
      return true;
  // Mixed by hand, once the outgoing song has gone: an incoming song that is
  // heard (at the volume a ramp left it, or its slider's) is the deck's
  // song now, while a silent one waits for Auto Mix to bring it in.
  return !Active(s.Player(t.outDeck, t.outAB)) && !djvp::mixer::AutomixRuns(s) &&
         s.Player(t.inDeck, t.inAB)->volume() > 0;
}

void EndTransitionAside(djvp::MainState& s, int k) {
  DeckState& st = s.Decks;
  st.FadeActive[static_cast<size_t>(k)] = false;
  if (!st.AnyTransition()) {
    st.CrossfadeRunning = false;
    st.AutomixTransition = false;
  }
  ShowHeardSongsOf(s, k);
}

void ShowHeardSongsOf(djvp::MainState& s, int k) {
  const Transition& t = kTransitions[static_cast<size_t>(k)];
  for (const auto& [deck, ab] : {std::pair{t.inDeck, t.inAB}, std::pair{t.outDeck, t.outAB}}) {
    const clsBassPlayer* p = s.Player(deck, ab);
    if (InAnyTransition(s, deck, ab)) continue;
    const int other = 1 - ab;
    if (!Heard(p)) {
      // The song it was fading out, left silent (by the ramp or by the DJ),
      // stays so: the slider shows its deck silent unless another song of
      // it is heard, so that nothing takes the slider's last ramp position
      // for it.
      if (deck == t.outDeck && ab == t.outAB && Sounds(p) && !Heard(s.Player(deck, other)))
        SetSliderQuietly(&s.VolumeSlider(deck), 100);
      continue;
    }
    // The slider speaks for the deck's songs outside crossfades: it shows
    // this one unless another of them is heard.
    if (Heard(s.Player(deck, other)) && !InAnyTransition(s, deck, other)) continue;
    SetSliderQuietly(&s.VolumeSlider(deck), 100 - p->volume());
  }
}

void EndIdleTransitions(djvp::MainState& s) {
  // Which transitions are idle is judged on the state before any of them
  // ends, so that ending one does not bring back another it had replaced.
  std::vector<int> idle;
  for (int k = 0; k < kSlots; ++k)
    if (s.Decks.FadeActive[static_cast<size_t>(k)] && TransitionIdle(s, k)) idle.push_back(k);
  for (int k : idle) EndTransitionAside(s, k);
}

void LeaveTransitions(djvp::MainState& s, djvp::DeckId deck, int ab) {
  for (size_t k = 0; k < kTransitions.size(); ++k)
    if (s.Decks.FadeActive[k] && kTransitions[k].Involves(deck, ab)) EndTransitionAside(s, static_cast<int>(k));
}

}  // namespace decks
