#include "decks/PlaybackTimer.h"

#include "audio/BassPlayer.h"
#include "audio/Messages.h"
#include "audio/ModBass.h"
#include "decks/AudioOps.h"
#include "decks/DeckControls.h"
#include "decks/DeckLabels.h"
#include "decks/DeckReset.h"
#include "decks/KeptBySong.h"
#include "decks/MixerSliders.h"
#include "decks/StartRoutine.h"
#include "decks/Transitions.h"
#include "decks/Volumes.h"
#include "display/TimeFormat.h"
#include "platform/FileProblems.h"
#include "platform/Grid.h"
#include "platform/Notice.h"
#include "resources/StringIds.h"
#include "ui/Deck.h"
#include "ui/Text.h"
#include "ui/TrackColumns.h"

#include <QTime>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <utility>

namespace decks {

namespace {

using djvp::mixer::AutomixRuns;
using djvp::ui::T;

// Shows player p on deck d: the position slider in whole seconds, the
// current and the remaining time. A position that is unknown (the stream is
// gone) shows as 0.
void ShowPlayer(djvp::MainState& s, const djvp::clsBassPlayer* p, djvp::DeckId id) {
  if (!p) return;
  const djvp::Deck deck(s, id);
  const float pos = PlayerPosition(*p);
  const bool known = pos >= 0;
  // A slider the user holds is left under the pointer: the seek comes when
  // it is let go.
  djvp::ui::Slider& slider = deck.Position();
  if (!slider.isHeld()) SetSliderQuietly(&slider, known ? static_cast<int64_t>(std::nearbyint(pos)) : 0);
  const float remaining = known ? static_cast<float>(p->StreamTime() - static_cast<double>(pos)) : 0.0f;
  deck.Elapsed().setText(djvp::TimeToString(known ? pos : 0.0f));
  deck.Remaining().setText(djvp::TimeToString(remaining));
  // The length and tempo beside them are those of the same song (the deck
  // may have gone back to a song whose labels a newer one had taken).
  if (p->IsPlaying() || p->IsPaused()) ShowKeptLabels(s, id, *p);
}

}  // namespace

void ShowClock(djvp::MainState& s) {
  s.SetStatusPanelText(1, T(djvp::kStrCurrentTime) + QLatin1Char(' ') +
                              QTime::currentTime().toString(QStringLiteral("hh:mm:ss")));
  if (!s.StartTime.isValid()) return;
  const auto since = std::chrono::steady_clock::now() - s.Decks.Created;
  const long long total = std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
  const QString elapsed = QString::asprintf("%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  s.SetStatusPanelText(2, T(djvp::kStrTimeElapsed) + QLatin1Char(' ') + elapsed);
}

void ShowPositions(djvp::MainState& s) {
  using djvp::kDeck1;
  using djvp::kDeck2;
  // The player each deck shows (none: the deck's display stands).
  std::array<djvp::clsBassPlayer*, 2> shown{};
  auto at = [&shown](djvp::DeckId deck) -> djvp::clsBassPlayer*& { return shown[deck.Index()]; };
  // With Auto Mix a running transition decides: a crossfade inside a deck
  // shows its incoming player, one between the decks both of its players.
  // A player of it that has stopped or waits paused while the other player
  // of its deck plays leaves its deck to that one, which is what is heard
  // there; so does one that waits silent beside a heard song of its deck
  // that no transition moves.
  if (AutomixRuns(s) && s.Decks.AnyTransition()) {
    auto show = [&s, &at](djvp::DeckId deck, int ab) {
      djvp::clsBassPlayer* p = s.Player(deck, ab);
      djvp::clsBassPlayer* other = s.Player(deck, 1 - ab);
      const bool silentBeside =
          !IsHeard(s, deck, ab) && IsHeard(s, deck, 1 - ab) && !InAnyTransition(s, deck, 1 - ab);
      at(deck) = p && ((!p->IsPlaying() && IsPlaying(other)) || silentBeside) ? other : p;
    };
    const auto& fade = s.Decks.FadeActive;
    if (fade[k1A_1B]) {
      show(kDeck1, 1);
    } else if (fade[k1B_1A]) {
      show(kDeck1, 0);
    } else if (fade[k2A_1A] || fade[k1A_2A]) {
      show(kDeck1, 0);
      show(kDeck2, 0);
    } else if (fade[k2A_1B] || fade[k1B_2A]) {
      show(kDeck1, 1);
      show(kDeck2, 0);
    } else if (fade[k2B_1A] || fade[k1A_2B]) {
      show(kDeck1, 0);
      show(kDeck2, 1);
    } else if (fade[k2B_1B] || fade[k1B_2B]) {
      show(kDeck1, 1);
      show(kDeck2, 1);
    } else if (fade[k2A_2B]) {
      show(kDeck2, 1);
    } else if (fade[k2B_2A]) {
      show(kDeck2, 0);
    }
  }
  // Every other deck that plays shows its song that is heard (a song waiting
  // silent beside it is not): deck 1 the later of two, deck 2 the first, as
  // when neither is heard.
  for (djvp::DeckId deck : djvp::kBothDecks) {
    if (at(deck)) continue;
    const std::array<int, 2> order = deck == kDeck1 ? std::array{1, 0} : std::array{0, 1};
    for (const bool heardOnly : {true, false}) {
      for (int ab : order) {
        if (at(deck) || !IsPlaying(s.Player(deck, ab)) || (heardOnly && !IsHeard(s, deck, ab))) continue;
        at(deck) = s.Player(deck, ab);
      }
    }
  }
  for (djvp::DeckId deck : djvp::kBothDecks) ShowPlayer(s, at(deck), deck);
}

namespace {

// The song on p has run out: its position reached the playable end, or its
// stream finished before that (a length rounded up to a whole second, an end
// mix point past the file's end).
bool SongEnded(const djvp::clsBassPlayer& p) {
  const double pos = PlayerPosition(p);
  if (pos < 0) return false;
  return pos >= p.StreamTime() || (p.IsPlaying() && engine::IsActive(p.STRM()) == engine::kStopped);
}

// A song whose file holds no sound at all (it opened, its header giving it
// a length, but not one sample decoded) is told once it is found out, as a
// row that could not be played is, in a notice that does not stop the mix,
// so that the user learns why the set passed over it. It is told before
// anything of the run stops it, so that whatever then does (its end, a cut
// or a crossfade out of it, the next row taking its player, on a deck the
// DJ silenced or not), it is told once.
void TellSongsWithoutSound(djvp::MainState& s) {
  for (djvp::DeckId deck : djvp::kBothDecks) {
    for (int ab = 0; ab < 2; ++ab) {
      djvp::clsBassPlayer* p = s.Player(deck, ab);
      if (!IsPlaying(p) || engine::Length(p->STRM()) != 0 || FindForSong(s.Decks.NoSoundTold, *p)) continue;
      KeepForSong(s, s.Decks.NoSoundTold, *p, true);
      djvp::FileProblems noSound;
      noSound.Add(djvp::FileMessage{T(djvp::kStrCantCreateStream), p->filename(), T(djvp::kStrNotSound)}.Reason(),
                  p->filename());
      djvp::Notice(T(djvp::kStrSongsSkipped) + QLatin1Char('\n') + noSound.Text());
    }
  }
}

// The next-row step starts the song after the one player ab of the deck
// plays: it plays, is within the mix time of its end (at its end, with a
// mix time of 0) or has run out, and no transition is under way. A heard
// song that has run out is due also after the step found no row after it
// (a row added since plays next). The deck's song is the one heard: a song
// waiting silent beside a heard one of its deck is not followed, and while
// both of the deck's songs are heard (the DJ brought in both) the step
// waits for one of them to end. Nor is a song followed that the timer keeps
// for two songs ending together (EndsJustAfter) before it has ended: no more
// than a run from its end, it is followed at its end, the next song at full
// at once, rather than by a row rising from silence over its last moments.
bool DueForNextRow(const djvp::MainState& s, djvp::DeckId deck, int ab) {
  const djvp::clsBassPlayer* p = s.Player(deck, ab);
  if (!p || !p->IsPlaying() || s.Decks.CrossfadeRunning) return false;
  const bool ended = SongEnded(*p);
  if (!ended && p->STRM() == s.Decks.EndsJustAfter) return false;
  if (s.Decks.AutomixTransition && !(ended && p->volume() > 0)) return false;
  if (IsHeard(s, deck, 1 - ab)) return false;
  if (ended) return true;
  const double posMs = 1000.0 * static_cast<double>(PlayerPosition(*p));
  const int64_t mixStartMs = 1000 * static_cast<int64_t>(p->StreamTime()) - 1000 * static_cast<int64_t>(s.MixTime);
  if (posMs > static_cast<double>(mixStartMs)) return true;
  return s.MixTime <= 0 && posMs >= static_cast<double>(mixStartMs);
}

// How far an incoming song has come along its fade-in, in milliseconds. The
// fade-in counts from where the song began: a song started at its start mix
// point rises from silence like one started at 0. A song that took the place
// of one that ended during its fade-in goes on from where that one was.
float FadeInPosMs(const djvp::MainState& s, const djvp::clsBassPlayer& in) {
  float inPosMs = 1000.0f * PlayerPosition(in);
  if (inPosMs < 0) return inPosMs;
  if (in.StoredStartMixPoint() > 0)
    inPosMs -= 1000.0f * std::max(0.0f, djvp::modBass_Bytes2Seconds(in.STRM(), in.StoredStartMixPoint()));
  if (const float* head = FindForSong(s.Decks.FadeInHeadStart, in)) inPosMs += *head;
  return inPosMs;
}

// A song that ended while a crossfade was still bringing it in, the song that
// crossfade was fading out playing on: the next row takes the ended song's
// place in the crossfade. Its fade-in goes on from where the ended song's
// was, at the volume that song had reached (so a song that was already full
// is followed by one at full, with no dip and no new fade from silence),
// and the song being faded out goes on fading as it was, to the same end.
struct Handover {
  djvp::clsBassPlayer* out = nullptr;  // the song being faded out
  int32_t fadeOutEndMs = 0;            // where its fade-out ends
  int16_t reached = 0;                 // the ended song's volume
  float fadeInMs = 0;                  // how far its fade-in had come
};

// Stops the song on player ab of the deck and puts the deck at rest, unless
// the deck's other player plays on or waits paused (the deck goes on with
// it).
void StopSong(djvp::MainState& s, djvp::DeckId deck, int ab) {
  const bool deckGoesOn = DeckGoesOnBesides(s, deck, ab);
  s.Player(deck, ab)->StopPlay();
  if (!deckGoesOn) ResetDeck(s, deck);
}

// Where the song on p ends as the timer sees it, in seconds from the file's
// start: its playable end, or the end of its sound where the engine knows
// the file to hold less.
double SoundEnd(const djvp::clsBassPlayer& p) {
  double end = p.StreamTime();
  if (const int64_t bytes = engine::Length(p.STRM()); bytes >= 0)
    end = std::min(end, engine::BytesToSeconds(p.STRM(), static_cast<uint64_t>(bytes)));
  return end;
}

// The song on p, playing, has no more than one run of the timer left to its
// end as the timer sees it.
bool EndsWithinARun(const djvp::clsBassPlayer& p) {
  const float pos = PlayerPosition(p);
  if (pos < 0) return false;
  return SoundEnd(p) - static_cast<double>(pos) <= kRunMs / 1000.0;
}

// The armed crossfade that brings player ab of the deck in while the song it
// fades out still plays on; -1 when there is none.
int BringsInOver(const djvp::MainState& s, djvp::DeckId deck, int ab) {
  for (size_t k = 0; k < kTransitions.size(); ++k) {
    const Transition& t = kTransitions[k];
    if (!s.Decks.FadeActive[k] || t.inDeck != deck || t.inAB != ab) continue;
    if (TransitionIdle(s, static_cast<int>(k))) continue;
    if (PlaysOn(s, t.outDeck, t.outAB)) return static_cast<int>(k);
  }
  return -1;
}

bool StartNextRow(djvp::MainState& s, djvp::DeckId deck, int ab, const Handover* from = nullptr,
                  djvp::clsBassPlayer** startedOn = nullptr);

// Keeps the song on p, of the deck, in EndsJustAfter: should it end with no
// row after it on its deck, the set goes on with the other deck's next row.
// With markAnew, that deck has just come to rest, and where its set stands
// in its list is marked (see StartRestingDeckRow); otherwise the mark made
// as it came to rest stands.
void KeepForTheOtherDeck(djvp::MainState& s, djvp::DeckId deck, const djvp::clsBassPlayer& p, bool markAnew) {
  s.Decks.EndsJustAfter = p.STRM();
  if (!markAnew) return;
  DeckState::RowMark& mark = s.Decks.RestingDeckRow;
  mark = {};
  if (const djvp::Grid* grid = s.Playlist(deck.Other())) {
    mark.row = djvp::ui::SelectedRow(*grid);
    mark.file = djvp::ui::CellText(*grid, mark.row, djvp::ui::kFilename);
    mark.rows = grid->RowCount();
  }
}

// Starts the next row of a deck at rest beside a song kept in EndsJustAfter
// that has ended: the row after the one its set stood on as the deck came to
// rest, or, where the DJ has moved the deck's selection since (a click on
// another row, a delete that put the row after the deleted one under it),
// the row selected, as Play would start it (row 1 when none is). True when a
// row started.
bool StartRestingDeckRow(djvp::MainState& s, djvp::DeckId deck, djvp::clsBassPlayer** startedOn) {
  if (djvp::Grid* grid = s.Playlist(deck)) {
    const DeckState::RowMark& mark = s.Decks.RestingDeckRow;
    const int32_t row = djvp::ui::SelectedRow(*grid);
    const bool moved = row != mark.row || djvp::ui::CellText(*grid, row, djvp::ui::kFilename) != mark.file ||
                       grid->RowCount() < mark.rows;
    // The next-row start takes the row after the selected one.
    if (moved) grid->SetCurrentRow(std::max(0, row - 1));
  }
  return StartNextRow(s, deck, 0, nullptr, startedOn);
}

// Ends transition i: its switch, the automatic-mix switch and the crossfade
// switch go together.
void EndTransition(djvp::MainState& s, int i) {
  s.Decks.FadeActive[static_cast<size_t>(i)] = false;
  s.Decks.AutomixTransition = false;
  s.Decks.CrossfadeRunning = false;
}

// The outgoing song of transition k, at its position now, has run out
// before its fade-out was to end (a file shorter than its header said, a
// song shorter than the mix time): its ramp had more than the last step
// left.
bool EndsBeforeItsFadeOut(const djvp::MainState& s, int k, const djvp::clsBassPlayer& out) {
  const double fadeOut = s.MixTime / 100.0 * s.Decks.FadeOutPercent * 1000.0;
  const float pos = PlayerPosition(out);
  if (fadeOut <= 0 || pos < 0) return false;
  const double remaining = s.Decks.FadeOutEndMs[static_cast<size_t>(k)] - 1000.0 * static_cast<double>(pos);
  return std::floor((100.0 / fadeOut) * remaining) > 1;
}

// The song crossfade k fades out plays on to an end no more than a run of
// the timer away that comes before its fade-out would have ended: should the
// song coming in end first, the two end together, and whichever ends first,
// the song that comes in next is at full at once.
bool FadedOutEndsWithinARun(const djvp::MainState& s, int k) {
  const Transition& t = kTransitions[static_cast<size_t>(k)];
  const djvp::clsBassPlayer* out = s.Player(t.outDeck, t.outAB);
  const double fadeOut = s.MixTime / 100.0 * s.Decks.FadeOutPercent * 1000.0;
  if (!out || !out->IsPlaying() || fadeOut <= 0 || !EndsWithinARun(*out)) return false;
  const double remaining = s.Decks.FadeOutEndMs[static_cast<size_t>(k)] - 1000.0 * SoundEnd(*out);
  return std::floor((100.0 / fadeOut) * remaining) > 1;
}

// The song crossfade k fades out has ended before its fade-out would have:
// the crossfade ends as at its end, the song coming in at full at once, its
// deck's slider showing it, rather than rising alone from where it was over
// what is left of its fade-in. So in every state the crossfade is in: the
// song coming in playing or waiting paused (it plays on at full when
// resumed), the song that ended heard or silenced by the DJ, the song coming
// in having ended in the same run too (the next row then follows it at full).
// The song that ended stops, and its deck is put at rest unless another song
// of it plays on or waits paused. True when the crossfade ended so.
bool EndFadeOutEndedEarly(djvp::MainState& s, int k) {
  const Transition& t = kTransitions[static_cast<size_t>(k)];
  djvp::clsBassPlayer* out = s.Player(t.outDeck, t.outAB);
  djvp::clsBassPlayer* in = s.Player(t.inDeck, t.inAB);
  if (!s.Decks.FadeActive[static_cast<size_t>(k)] || !out || !in || TransitionIdle(s, k)) return false;
  if (!out->IsPlaying() || !SongEnded(*out) || !EndsBeforeItsFadeOut(s, k, *out)) return false;
  in->volume(100);
  SetSliderQuietly(&s.VolumeSlider(t.inDeck), 0);
  EndTransition(s, k);
  // Heard to its end, as GoOnAfterBothEnded follows it.
  const bool outDue = DueForNextRow(s, t.outDeck, t.outAB) && out->volume() > 0;
  StopSong(s, t.outDeck, t.outAB);
  // The song coming in from the other deck ends within the next run: should
  // its deck have no row after it, the two songs go on as when both end in
  // this run (GoOnAfterEndsOneRunApart). So only when the deck of the song
  // that ended is at rest, nothing of it playing on or waiting paused.
  if (!t.SameDeck() && outDue && !DeckGoesOnBesides(s, t.outDeck, t.outAB) && in->IsPlaying() &&
      EndsWithinARun(*in))
    KeepForTheOtherDeck(s, t.inDeck, *in, true);
  return true;
}

// Both songs of crossfade k, between the decks, have run out in this run
// (the song faded out before its fade-out's end or at it): the set goes on
// as when the song coming in ends first and the other a run later, with the
// next row of the incoming deck's list, else with the outgoing deck's, at
// full; the outgoing deck's only when the song faded out was heard to its
// end (not silenced by the DJ). The crossfade ends; both songs stop, and
// their decks are put at rest unless a row started there or another song of
// theirs plays on or waits paused (a song coming in that the DJ silenced
// comes to rest too, as when it ends alone a run later). The new song is
// kept in EndsJustAfter: one that ends at the next run (a song with no
// sound) is passed over as a row that cannot be played is, to the next row
// of its list that plays, else to the other deck's. True when a row
// started.
bool GoOnAfterBothEnded(djvp::MainState& s, int k) {
  const Transition& t = kTransitions[static_cast<size_t>(k)];
  djvp::clsBassPlayer* out = s.Player(t.outDeck, t.outAB);
  djvp::clsBassPlayer* in = s.Player(t.inDeck, t.inAB);
  if (t.SameDeck() || !s.Decks.FadeActive[static_cast<size_t>(k)] || !out || !in || TransitionIdle(s, k)) return false;
  if (!out->IsPlaying() || !SongEnded(*out) || !in->IsPlaying() || !SongEnded(*in)) return false;
  EndTransition(s, k);
  // Their players may take the next row.
  const auto outSong = out->STRM();
  const auto inSong = in->STRM();
  // Heard to its end, the song faded out is followed as it would be a run
  // later (the incoming deck's start may stop it first, then find no row
  // that plays).
  const bool outDue = DueForNextRow(s, t.outDeck, t.outAB) && out->volume() > 0;
  djvp::clsBassPlayer* startedOn = nullptr;
  djvp::DeckId startedDeck = t.inDeck;
  bool started = false;
  if (DueForNextRow(s, t.inDeck, t.inAB)) {
    started = StartNextRow(s, t.inDeck, t.inAB, nullptr, &startedOn);
    if (!started && outDue) {
      started = StartNextRow(s, t.outDeck, t.outAB, nullptr, &startedOn);
      startedDeck = t.outDeck;
    }
  }
  if (out->IsPlaying() && out->STRM() == outSong) StopSong(s, t.outDeck, t.outAB);
  if (in->IsPlaying() && in->STRM() == inSong) StopSong(s, t.inDeck, t.inAB);
  if (started && outDue && startedOn) KeepForTheOtherDeck(s, startedDeck, *startedOn, true);
  return started;
}

// The song kept in EndsJustAfter (coming in from the other deck when the
// song its crossfade faded out ended early, a run or less from its own end,
// or started when both songs of such a crossfade had ended together) has
// ended: the two songs go on as when both end in the same run, with the
// next row of its deck's list, else with the other deck's (see
// StartRestingDeckRow), at full; the song a row started so is kept in its
// place. The song is kept while it plays on towards an end within a run (a
// run of the timer may come early), or waits paused there (the DJ's pause
// holds the set until the resume), and let go once anything else has
// happened to the decks: the song stopped, replaced or sought away from its
// end, a song started on either deck or waiting paused beside it, a
// crossfade armed (a Stop, Auto Mix switched off and pre-listen switched on
// let it go at once). One the DJ has silenced is followed by its deck's next
// row alone, and with none ends as at the end of its list: it stops, and its
// deck is put at rest. True when a row started.
bool GoOnAfterEndsOneRunApart(djvp::MainState& s) {
  const uint32_t song = std::exchange(s.Decks.EndsJustAfter, 0);
  if (!song || s.Decks.AnyTransition() || s.Decks.CrossfadeRunning) return false;
  for (djvp::DeckId deck : djvp::kBothDecks) {
    for (int ab = 0; ab < 2; ++ab) {
      djvp::clsBassPlayer* p = s.Player(deck, ab);
      if (!p || (!p->IsPlaying() && !p->IsPaused()) || p->STRM() != song) continue;
      // Its deck goes on with nothing else, and nothing of the other deck
      // plays or waits paused.
      const djvp::DeckId other = deck.Other();
      if (DeckGoesOnBesides(s, deck, ab) || !s.Player(other, 0) || DeckGoesOnBesides(s, other, 0) ||
          DeckGoesOnBesides(s, other, 1))
        return false;
      if (!SongEnded(*p)) {
        if (EndsWithinARun(*p)) s.Decks.EndsJustAfter = song;
        return false;
      }
      const bool heard = p->volume() > 0;
      const bool due = DueForNextRow(s, deck, ab);
      djvp::clsBassPlayer* startedOn = nullptr;
      if (due && StartNextRow(s, deck, ab, nullptr, &startedOn)) {
        if (startedOn && heard) KeepForTheOtherDeck(s, deck, *startedOn, false);
        return true;
      }
      if (!heard) {
        if (p->IsPlaying()) StopSong(s, deck, ab);
        return false;
      }
      // (A heard song that found no row after it has stopped.)
      if (!due) return false;
      if (StartRestingDeckRow(s, other, &startedOn)) {
        if (startedOn) KeepForTheOtherDeck(s, other, *startedOn, true);
        return true;
      }
      return false;
    }
  }
  return false;
}

}  // namespace

bool StopEndedSongs(djvp::MainState& s) {
  TellSongsWithoutSound(s);
  bool started = GoOnAfterEndsOneRunApart(s);
  for (int k = 0; k < kSlots && !started; ++k) started = GoOnAfterBothEnded(s, k);
  // The songs faded out that ended early go first, so that a song coming in
  // that ended in the same run is followed as a song at full.
  for (int k = 0; k < kSlots; ++k) EndFadeOutEndedEarly(s, k);
  for (djvp::DeckId deck : djvp::kBothDecks) {
    for (int ab = 0; ab < 2; ++ab) {
      djvp::clsBassPlayer* p = s.Player(deck, ab);
      if (!p || !p->IsPlaying() || !SongEnded(*p)) continue;
      // A song a crossfade was still bringing in (heard or not yet) ends as
      // the deck's song: the crossfade ends and the next row comes in in its
      // place, unless another crossfade holds the starts.
      if (const int k = BringsInOver(s, deck, ab); k >= 0 && !FadedOut(s, deck, ab)) {
        const Transition& t = kTransitions[static_cast<size_t>(k)];
        // The song being faded out ending within the next run, the two end
        // together: the next row comes in at full at once.
        const int16_t reached = FadedOutEndsWithinARun(s, k) ? int16_t{100} : p->volume();
        const Handover from{s.Player(t.outDeck, t.outAB), s.Decks.FadeOutEndMs[static_cast<size_t>(k)], reached,
                            std::max(0.0f, FadeInPosMs(s, *p))};
        EndTransitionAside(s, k);
        if (!s.Decks.CrossfadeRunning) {
          started = StartNextRow(s, deck, ab, &from) || started;
          continue;
        }
      }
      if (p->volume() <= 0) continue;
      // A song that ends while the deck's other player plays (a crossfade
      // into it, a new song started beside it) or waits paused ends alone:
      // the deck goes on with that one, its slider and titles as they are.
      const bool deckGoesOn = DeckGoesOnBesides(s, deck, ab);
      // The deck's last song has ended: the crossfades that were bringing
      // it in have nothing left to do (one fading it out goes on bringing
      // in its own song).
      if (!deckGoesOn && !FadedOut(s, deck, ab)) LeaveTransitions(s, deck, ab);
      // The next-row step takes over a song that ends before it fired (a mix
      // time of 0, a song shorter than its fade-in): the cut into the next
      // row replaces the stop.
      if (DueForNextRow(s, deck, ab)) continue;
      p->StopPlay();
      if (!deckGoesOn) ResetDeck(s, deck);
    }
  }
  return started;
}

void EndRunOutSongs(djvp::MainState& s, bool atTheirEnd) {
  TellSongsWithoutSound(s);
  bool anyEnded = false;
  for (djvp::DeckId deck : djvp::kBothDecks) {
    bool ended = false;
    for (int ab = 0; ab < 2; ++ab) {
      djvp::clsBassPlayer* p = s.Player(deck, ab);
      if (!IsPlaying(p)) continue;
      const float pos = PlayerPosition(*p);
      if (pos < 0) continue;
      if (engine::IsActive(p->STRM()) != engine::kStopped && !(atTheirEnd && pos >= static_cast<float>(p->StreamTime())))
        continue;
      p->StopPlay();
      ended = true;
    }
    // A deck whose other player plays, or waits paused, goes on with it.
    bool goesOn = false;
    for (int ab = 0; ab < 2; ++ab)
      if (const djvp::clsBassPlayer* p = s.Player(deck, ab); p && (p->IsPlaying() || p->IsPaused())) goesOn = true;
    if (!ended) continue;
    anyEnded = true;
    if (goesOn) continue;
    ResetDeck(s, deck);
    VolumeToCrossfader(s, deck);
  }
  // Mixed by hand, a crossfade waiting for the timer has nothing left to do
  // once one of its songs has ended, and the decks take starts again (a song
  // that waited silent on the one that ended is heard once the handler that
  // called this returns). The timer, while it mixes, brings the incoming
  // song of a crossfade up alone.
  if (anyEnded) EndIdleTransitions(s);
}

namespace {

// The outgoing deck of a transition between the decks is put at rest when its
// song ends, unless another song of it plays on or waits paused: that deck
// keeps its slider (which shows that song) and its position.
void CutOver(djvp::MainState& s, int i, const Transition& t, djvp::clsBassPlayer& out, djvp::clsBassPlayer& in) {
  const bool cross = !t.SameDeck();
  const bool outDeckRests = cross && !DeckGoesOnBesides(s, t.outDeck, t.outAB);
  // An incoming song already heard (a change of the mix time or curve cuts
  // a running crossfade short) plays on from where it is: its deck's
  // position slider is not moved back, which would seek it to its start.
  const bool inHeard = in.volume() > 0;
  SetSliderQuietly(&s.VolumeSlider(t.inDeck), 0);
  if (outDeckRests) SetSliderQuietly(&s.VolumeSlider(t.outDeck), 100);
  in.volume(100);
  s.Decks.AutomixTransition = false;
  s.Decks.FadeActive[static_cast<size_t>(i)] = false;
  out.StopPlay();
  if (outDeckRests) ResetDeck(s, t.outDeck);
  // These two moves reach the sliders' handlers, as a user's would.
  if (cross) {
    if (t.outDeck == djvp::kDeck2 ? outDeckRests : !inHeard) SetSliderValue(&s.Position2, 0);
    if (t.outDeck == djvp::kDeck1 ? outDeckRests : !inHeard) SetSliderValue(&s.Position1, 0);
  } else if (!inHeard) {
    SetSliderValue(&s.PositionSlider(t.inDeck), 0);
  }
  s.Decks.CrossfadeRunning = false;
}

void Step(djvp::MainState& s, int i) {
  const Transition& t = kTransitions[static_cast<size_t>(i)];
  djvp::clsBassPlayer* out = s.Player(t.outDeck, t.outAB);
  djvp::clsBassPlayer* in = s.Player(t.inDeck, t.inAB);
  if (!out || !in) return;
  // A transition whose songs have gone changes nothing: it ends.
  if (TransitionIdle(s, i)) {
    EndTransitionAside(s, i);
    return;
  }
  // Its outgoing song has ended early since the run's end of songs looked.
  if (EndFadeOutEndedEarly(s, i)) return;
  DeckState& st = s.Decks;
  const bool cross = !t.SameDeck();
  const bool outFlat = s.MixLeftD == s.MixLeftU;
  const bool inFlat = s.MixRightU == s.MixRightD;
  // Fade lengths in milliseconds, with the mix time and curve of this run. A
  // length of 0 or less has nothing to ramp: that side is done at once.
  const double fadeOut = s.MixTime / 100.0 * st.FadeOutPercent * 1000.0;
  const double fadeIn = s.MixTime / 100.0 * st.FadeInPercent * 1000.0;

  if ((outFlat && inFlat) || (fadeOut <= 0 && fadeIn <= 0)) {
    CutOver(s, i, t, *out, *in);
    return;
  }

  djvp::ui::Slider* inVolume = &s.VolumeSlider(t.inDeck);
  const float inPosMs = FadeInPosMs(s, *in);
  // The incoming song is at full volume from 80 % of its fade-in on.
  const bool inComplete = fadeIn <= 0 || (100.0 / fadeIn) * inPosMs >= 80.0;

  // Outgoing side: the volume falls with the outgoing position towards the
  // fade-out's end; at 1 or less the outgoing player stops. A player whose
  // stream is gone (stopped elsewhere) has nothing left to ramp. The ramp
  // only lowers: a song the DJ has already turned down (or silenced, the
  // incoming one heard in its place) is not brought back up by it. The
  // outgoing deck's slider follows while no other song of that deck plays,
  // whose volume it shows; the deck is put at rest at the end unless such a
  // song plays on or waits paused.
  bool outEnded = false;
  const float outPos = PlayerPosition(*out);
  const bool outDeckAlone = cross && !IsPlaying(s.Player(t.outDeck, 1 - t.outAB));
  const bool outDeckRests = cross && !DeckGoesOnBesides(s, t.outDeck, t.outAB);
  if (outPos >= 0) {
    double v = 0;
    if (fadeOut > 0) {
      const double remaining = st.FadeOutEndMs[static_cast<size_t>(i)] - 1000.0 * static_cast<double>(outPos);
      v = std::floor((100.0 / fadeOut) * remaining);
    }
    if (!outFlat) {
      const int16_t now = std::min(out->volume(), ClampVolume(v));
      out->volume(now);
      if (outDeckAlone) SetSliderQuietly(&s.VolumeSlider(t.outDeck), 100 - now);
    }
    // An outgoing song that has run out has nothing left to fade.
    if (v <= 1 || (out->IsPlaying() && SongEnded(*out))) {
      out->StopPlay();
      if (outDeckRests) {
        ResetDeck(s, t.outDeck);
        SetSliderQuietly(&s.VolumeSlider(t.outDeck), 100);
        SetSliderQuietly(&s.PositionSlider(t.outDeck), 0);
      } else if (!cross) {
        if (inComplete) SetSliderQuietly(inVolume, 0);
        SetSliderQuietly(&s.PositionSlider(t.inDeck), 0);
      }
      outEnded = true;
    }
  }

  // Incoming side: the volume rises with the incoming position and jumps to
  // full at 80 % of the fade-in; a song past its fade-in (sought there) is
  // full at once. The ramp only raises: a song the DJ has already brought
  // further keeps what the DJ gave it. The incoming deck's slider follows
  // (with a flat fade-in only once the song is full). A paused incoming song
  // is not heard and its position stands still: the ramp waits for it,
  // leaving its volume and the deck's slider alone.
  if (in->IsPaused()) {
    // the ramp waits
  } else if (fadeIn <= 0 || inPosMs >= static_cast<float>(fadeIn)) {
    SetSliderQuietly(inVolume, 0);
    in->volume(100);
  } else {
    double v = (100.0 / fadeIn) * inPosMs;
    if (v >= 80.0) v = 100.0;
    const int16_t now = std::max(in->volume(), ClampVolume(v));
    if (now >= 100)
      SetSliderQuietly(inVolume, 0);
    else if (!inFlat)
      SetSliderQuietly(inVolume, 100 - now);
    in->volume(now);
  }

  // The transition is over once the outgoing player no longer plays and the
  // incoming one is at full volume. Until then it keeps refusing starts, also
  // when the outgoing side finished first.
  if (!IsPlaying(out) && inComplete) {
    EndTransition(s, i);
  } else if (outEnded) {
    st.CrossfadeRunning = true;
  }
}

}  // namespace

void RunTransitions(djvp::MainState& s) {
  for (int i = 0; i < kSlots; ++i)
    if (s.Decks.FadeActive[static_cast<size_t>(i)]) Step(s, i);
}

namespace {

// The crossfade a handover's start armed from the song being faded out: that
// song's fade-out keeps its end, and the new song comes in at the volume the
// ended one had reached, its deck's slider showing it.
void TakeOver(djvp::MainState& s, const std::array<bool, kSlots>& armedBefore, const Handover& from) {
  for (size_t k = 0; k < kTransitions.size(); ++k) {
    const Transition& t = kTransitions[k];
    if (!s.Decks.FadeActive[k] || armedBefore[k] || s.Player(t.outDeck, t.outAB) != from.out) continue;
    s.Decks.FadeOutEndMs[k] = from.fadeOutEndMs;
    djvp::clsBassPlayer* in = s.Player(t.inDeck, t.inAB);
    if (!in) return;
    KeepForSong(s, s.Decks.FadeInHeadStart, *in, from.fadeInMs);
    if (in->volume() >= from.reached) return;
    in->volume(from.reached);
    SetSliderQuietly(&s.VolumeSlider(t.inDeck), 100 - from.reached);
    return;
  }
}

engine::Handle StreamOf(const djvp::clsBassPlayer* p) { return p ? p->STRM() : 0; }

// The next-row step fires for player ab of the deck; with `from`, for a song
// that ended while a crossfade was bringing it in (see Handover). True when
// a row started; startedOn, when given, then names the player it started
// on.
bool StartNextRow(djvp::MainState& s, djvp::DeckId deck, int ab, const Handover* from,
                  djvp::clsBassPlayer** startedOn) {
  djvp::clsBassPlayer* p = s.Player(deck, ab);
  s.Decks.AutomixTransition = true;
  const bool ended = SongEnded(*p);
  djvp::Grid* grid = s.Playlist(deck);
  const int32_t selected = grid ? djvp::ui::SelectedRow(*grid) : 0;
  StartResult started = StartResult::kRefused;
  if (grid && grid->RowCount() != selected) {  // else the list has no next row
    // A song that has run out has nothing left to fade out: it stops, and
    // the next row comes in at once. A song beside it that is not heard
    // (waiting silent, or run out too) gives its player to the next row,
    // which fades in over the heard one.
    // (The song a handover goes on fading out keeps its player.)
    if (ended) p->StopPlay();
    if (djvp::clsBassPlayer* q = s.Player(deck, 1 - ab); IsPlaying(q) && !(from && q == from->out)) q->StopPlay();
    // Nor does it rise from silence over a song of the other deck that has
    // run out too (the two ended in one run): that one stops, its deck put
    // at rest unless another song of it plays on or waits paused.
    const djvp::DeckId other = deck.Other();
    for (int ob = 0; ob < 2; ++ob) {
      djvp::clsBassPlayer* r = s.Player(other, ob);
      if (!IsPlaying(r) || !SongEnded(*r) || (from && r == from->out)) continue;
      StopSong(s, other, ob);
    }
    grid->SetCurrentRow(selected + 1);
    const std::array<bool, kSlots> armedBefore = s.Decks.FadeActive;
    const std::array<engine::Handle, 2> songsBefore{StreamOf(s.Player(deck, 0)), StreamOf(s.Player(deck, 1))};
    started = PlayDeckOrNextPlayable(s, deck);
    for (int n = 0; n < 2 && startedOn && started == StartResult::kStarted; ++n)
      if (djvp::clsBassPlayer* q = s.Player(deck, n); IsPlaying(q) && q->STRM() != songsBefore[static_cast<size_t>(n)])
        *startedOn = q;
    if (from && started == StartResult::kStarted) TakeOver(s, armedBefore, *from);
    // A crossfade it arms that brings its song in at full at once (a cut,
    // or a fade-in of no length) takes that step in this run rather than
    // leave a run of the timer with the new song silent. (A ramp from
    // silence takes its first step at the next run, the song it fades out
    // heard meanwhile.)
    const bool cut = (s.MixLeftD == s.MixLeftU && s.MixRightU == s.MixRightD) ||
                     s.MixTime / 100.0 * s.Decks.FadeInPercent * 1000.0 <= 0;
    for (int k = 0; k < kSlots && cut; ++k)
      if (s.Decks.FadeActive[static_cast<size_t>(k)] && !armedBefore[static_cast<size_t>(k)]) Step(s, k);
  }
  // A heard song that ended with no row after it to play ends as the end of
  // a song does (a silent one plays on, as it would).
  if (ended && started != StartResult::kStarted && (from || p->volume() > 0 || !p->IsPlaying())) {
    StopSong(s, deck, ab);
  }
  return started == StartResult::kStarted;
}

}  // namespace

void NextRowStep(djvp::MainState& s) {
  // While a transition runs, a start would be refused: the step waits rather
  // than move the playlist past a row that never plays. A song that has run
  // out goes first: nothing of it is heard any more, whereas a song within
  // its mix time still plays. A song whose list has no row after it to
  // play ends there, and the step goes on to the next song due (the other
  // deck's song may have ended in the same run).
  for (const bool endedOnly : {true, false}) {
    for (djvp::DeckId deck : djvp::kBothDecks) {
      for (int ab = 0; ab < 2; ++ab) {
        if (!DueForNextRow(s, deck, ab) || (endedOnly && !SongEnded(*s.Player(deck, ab)))) continue;
        if (StartNextRow(s, deck, ab)) return;
      }
    }
  }
}

void FollowKnownLengths(djvp::MainState& s) {
  for (djvp::DeckId deck : djvp::kBothDecks) {
    for (int ab = 0; ab < 2; ++ab) {
      djvp::clsBassPlayer* p = s.Player(deck, ab);
      if (!IsPlaying(p)) continue;
      const int32_t before = p->DummyTime();
      if (!p->RefreshLength() || p->StreamTime() != before) continue;  // an end mix point ends the song
      p->StreamTime(p->DummyTime());
      djvp::ui::Slider& slider = s.PositionSlider(deck);
      if (slider.maximum() == std::max(0, before)) {
        const djvp::ui::EventBlocker quiet(slider);
        slider.setMaximum(std::max(0, p->StreamTime()));
      }
    }
  }
}

void tmrPlaying_ThatTime(djvp::MainState& s) {
  const SettleAfter settle(s);
  ShowClock(s);
  if (!s.AnyPlaying()) return;
  FollowKnownLengths(s);
  s.PlaybackTick.Raise();
  for (djvp::DeckId deck : djvp::kBothDecks)
    if (!IsPlaying(s.Player(deck, 0)) && !IsPlaying(s.Player(deck, 1)))
      djvp::Deck(s, deck).RowBpm().setText(QStringLiteral("000.0"));
  if (!AutomixRuns(s)) {
    EndRunOutSongs(s);
  } else {
    // One row starts in a run: a handover's new song is not followed by the
    // next row in the same run (a song shorter than the mix time is due at
    // once), but at the next.
    const bool started = StopEndedSongs(s);
    RunTransitions(s);
    if (!started) NextRowStep(s);
  }
  // Shown once the run has stopped and started what it does, so that the
  // deck shows the song it goes on with, not one that ended in this run.
  ShowPositions(s);
}

}  // namespace decks
