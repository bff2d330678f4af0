#include "decks/Transport.h"

#include "audio/BassPlayer.h"
#include "decks/DeckControls.h"
#include "decks/DeckReset.h"
#include "decks/MixerSliders.h"
#include "decks/PlaybackTimer.h"
#include "decks/StartRoutine.h"
#include "decks/Transitions.h"
#include "decks/Volumes.h"
#include "platform/Grid.h"
#include "ui/Deck.h"

namespace decks {

namespace {

using namespace djvp::ctl;

void Play(djvp::MainState& s, djvp::DeckId id) {
  const djvp::Deck deck(s, id);
  // A song that ran out since the timer's last run (or reached its end)
  // would otherwise count as playing, and the new one would fade in over it
  // without a sound; a crossfade waiting on it by hand ends with it.
  EndRunOutSongs(s, true);
  if (s.Decks.CrossfadeRunning) return;
  djvp::Grid* grid = deck.Playlist();
  if (!grid || grid->RowCount() == 0) return;
  if (grid->SelectionCount() == 0) grid->SetCurrentRow(1);
  deck.Button(kPlay).setEnabled(false);
  deck.Button(kPause).setEnabled(true);
  PlayDeckOrNextPlayable(s, id);
}

// Pause resumes a paused player (A first) or else pauses a playing one (A
// first): at most one player changes per press. A resumed song sounds as its
// deck's sliders show now, unless a running ramp sets it; a song that waited
// silent beside the paused one is heard in its place (SettleVolumes).
void Pause(const djvp::Deck& deck) {
  djvp::clsBassPlayer* a = deck.Player(0);
  djvp::clsBassPlayer* b = deck.Player(1);
  if (a->IsPaused()) {
    a->ResumePlay();
    Resumed(deck.State(), deck.Id(), 0);
  } else if (b->IsPaused()) {
    b->ResumePlay();
    Resumed(deck.State(), deck.Id(), 1);
  } else if (IsPlaying(a)) {
    deck.Button(kPlay).setEnabled(false);
    a->PausePlay();
  } else if (IsPlaying(b)) {
    deck.Button(kPlay).setEnabled(false);
    b->PausePlay();
  }
}

// Stop ends every playing or paused player of the deck, resetting the deck
// after each, and makes Play usable again; a stopped deck's volume slider
// goes back where the crossfader has it.
void Stop(djvp::MainState& s, djvp::DeckId deck) {
  // Also on a deck at rest, a Stop lets go the song the timer kept for the
  // other deck's next row to follow (EndsJustAfter): a deck the DJ has just
  // stopped does not start by itself a moment later.
  s.Decks.EndsJustAfter = 0;
  bool stopped = false;
  for (int ab = 0; ab < 2; ++ab) {
    djvp::clsBassPlayer* p = s.Player(deck, ab);
    if (p->IsPlaying() || p->IsPaused()) {
      p->StopPlay();
      ResetDeck(s, deck);
      stopped = true;
    }
  }
  // A song of the other deck that waited on this deck's is heard
  // (SettleVolumes).
  if (stopped) VolumeToCrossfader(s, deck);
  djvp::Deck(s, deck).Button(kPlay).setEnabled(true);
}

}  // namespace

void cmdPlayer_Transport(djvp::MainState& s, int index) {
  const auto button = djvp::DeckId::FromGroupIndex(index, kDeckButtons);
  if (!button) return;
  const SettleAfter settle(s);
  switch (button->k) {
    case kPlay: Play(s, button->deck); break;
    case kPause: Pause(djvp::Deck(s, button->deck)); break;
    case kStop: Stop(s, button->deck); break;
    default: break;
  }
}

void PlayListView_DblClick(djvp::MainState& s, djvp::DeckId deck) {
  cmdPlayer_Transport(s, static_cast<int>(deck.Slot(kDeckButtons, kPlay)));
}

}  // namespace decks
