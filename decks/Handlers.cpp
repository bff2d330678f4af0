/*
 * Wires the window's controls to their handlers: each deck's transport buttons, playlist
 * double-click and sliders, then the mixer controls. Each event runs the matching decks or mixer
 * function on the shared MainState. Every lambda captures s by reference, so MainState must
 * outlive the controls' callbacks. Calling this again replaces the assigned callbacks but adds a
 * second playlist connection.
 */
#include "decks/Handlers.h"

#include "decks/AutomixSettings.h"
#include "decks/MixerCurve.h"
#include "decks/MixerSliders.h"
#include "decks/Transport.h"
#include "decks/Volumes.h"
#include "platform/Grid.h"
#include "ui/Deck.h"

namespace decks {

void ConnectHandlers(djvp::MainState& s) {
  using namespace djvp;
  for (DeckId id : kBothDecks) {
    const Deck deck(s, id);
    for (ctl::PlayerButton b : {ctl::kPlay, ctl::kPause, ctl::kStop}) {
      // cmdPlayer_Transport receives one flat index that id.Slot builds from the deck and the
      // button, not the DeckId and button separately.
      const int index = static_cast<int>(id.Slot(ctl::kDeckButtons, b));
      deck.Button(b).Click = [&s, index] { cmdPlayer_Transport(s, index); };
    }
    if (Grid* grid = deck.Playlist())
      QObject::connect(grid, &Grid::DblClick, grid, [&s, id] { PlayListView_DblClick(s, id); });
    // A seek to a song's end, or a deck silenced by its slider, may leave a
    // waiting song without the heard song it waited on (SettleVolumes).
    deck.Position().Change = [&s, id] {
      // Declared before the call, the guard lives until the lambda returns, so it spans the whole
      // handler.
      const SettleAfter settle(s);
      mixer::Position_ValueChanged(s, id);
    };
    deck.Volume().Change = [&s, id] {
      const SettleAfter settle(s);
      mixer::Volume_ValueChanged(s, id);
    };
    deck.Headphone().Change = [&s, id] { mixer::VolumeHP_ValueChanged(s, id); };
  }
  s.Slider1.Change = [&s] { mixer::Slider1_ValueChanged(s); };
  s.Command1.Click = [&s] { mixer::Command1_Click(s); };
  s.MainVolume.Change = [&s] { mixer::MainVolume_ValueChanged(s); };

  s.MixerTime.Change = [&s] { mixer::MixerTime_ValueChanged(s); };
  // The index given to Check1_Click is the checkbox's place in Check1, and it picks the field the
  // checkbox sets.
  for (int i = 0; i < 4; ++i) s.Check1[static_cast<size_t>(i)].Click = [&s, i] { mixer::Check1_Click(s, i); };
  for (int i = 0; i < 2; ++i)
    s.AutomationSlider[static_cast<size_t>(i)].Change = [&s, i] { mixer::AutomationSlider_ValueChanged(s, i); };
  for (int i = 0; i < 6; ++i) s.MixPreview[static_cast<size_t>(i)].Click = [&s, i] { mixer::MixPreview_Click(s, i); };
  s.pctDimmer.MouseDown = [&s](int16_t b, int16_t sh, float x, float y) { mixer::pctDimmer_MouseDown(s, b, sh, x, y); };
  s.pctDimmer.MouseMove = [&s](int16_t b, int16_t sh, float x, float y) { mixer::pctDimmer_MouseMove(s, b, sh, x, y); };
  s.pctDimmer.MouseUp = [&s](int16_t b, int16_t sh, float x, float y) { mixer::pctDimmer_MouseUp(s, b, sh, x, y); };
}

}  // namespace decks
