#include "decks/DeckReset.h"

#include "decks/DeckControls.h"
#include "decks/MixerTitles.h"
#include "decks/Volumes.h"
#include "ui/Deck.h"

namespace decks {

void ResetDeck(djvp::MainState& s, djvp::DeckId id) {
  const djvp::Deck deck(s, id);
  s.Decks.MasterBPM = 0;
  SetSliderQuietly(&deck.Volume(), 100);
  SetSliderQuietly(&deck.Position(), 0);
  s.Decks.CrossfadeRunning = false;
  // A song the timer kept for the other deck's next row to follow is let go:
  // the decks have changed since.
  s.Decks.EndsJustAfter = 0;
  // The songs the crossfades into the deck were fading out play on as they
  // are heard, their decks' sliders showing them. The automatic next-row
  // step that waited for the last of the transitions is free again.
  bool ended = false;
  for (int k = 0; k < djvp::Deck::kFadesInto; ++k) {
    if (!deck.FadeInto(k)) continue;
    deck.FadeInto(k) = false;
    ended = true;
    ShowHeardSongsOf(s, static_cast<int>(id.Slot(djvp::Deck::kFadesInto, k)));
  }
  if (ended && !s.Decks.AnyTransition()) s.Decks.AutomixTransition = false;

  ShowScrollerIdle(s, id, true);
  deck.Elapsed().setText(QStringLiteral(" 00:00.00"));
  deck.Remaining().setText(QStringLiteral(" 00:00.00"));
  deck.Length().setText(QStringLiteral(" 00:00"));
  deck.RowBpm().setText(QStringLiteral("000.0"));
  deck.TempoBpm().setText(QStringLiteral("000.0"));

  // The deck's meter and both master meters go dark; the next meter tick
  // draws over them.
  deck.Meter().setLit(0);
  s.pctVolumeLeft.setLit(0);
  s.pctVolumeRight.setLit(0);
  deck.Button(djvp::ctl::kPlay).setEnabled(true);
}

}  // namespace decks
