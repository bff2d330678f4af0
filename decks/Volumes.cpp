#include "decks/Volumes.h"

#include "audio/BassPlayer.h"
#include "decks/DeckControls.h"
#include "decks/MixerSliders.h"
#include "decks/Transitions.h"
#include "ui/MainState.h"

#include <array>

namespace djvp::mixer {

namespace {

std::array<clsBassPlayer*, 2> PlayersOf(const MainState& s, DeckId deck) {
  return {s.Player(deck, 0), s.Player(deck, 1)};
}

bool Playing(const clsBassPlayer* p) { return p && p->IsPlaying(); }

}  // namespace

bool DeckHeardBesides(const MainState& s, DeckId deck, const clsBassPlayer* p) {
  for (const clsBassPlayer* q : PlayersOf(s, deck))
    if (q != p && Playing(q) && q->volume() > 0) return true;
  return false;
}

void HearWaitingSongs(MainState& s) {
  if (AutomixRuns(s)) return;
  for (DeckId deck : kBothDecks) {
    const auto players = PlayersOf(s, deck);
    if (!Playing(players[0]) && !Playing(players[1])) continue;
    if (DeckHeardBesides(s, deck, nullptr)) continue;
    bool comesIn = false;
    for (size_t k = 0; k < decks::kTransitions.size(); ++k) {
      const decks::Transition& t = decks::kTransitions[k];
      if (!s.Decks.FadeActive[k] || t.inDeck != deck || t.SameDeck()) continue;
      const clsBassPlayer* out = s.Player(t.outDeck, t.outAB);
      if (Playing(out) && out->volume() > 0) comesIn = true;
    }
    if (!comesIn) Volume_ValueChanged(s, deck);
  }
}

void TakeDeckVolumes(MainState& s, DeckId deck, clsBassPlayer& p) {
  p.volume(DeckHeardBesides(s, deck, &p) ? int16_t{0} : static_cast<int16_t>(100 - s.VolumeSlider(deck).value()));
  p.PreVolume(static_cast<int16_t>(100 - s.HeadphoneSlider(deck).value()));
}

}  // namespace djvp::mixer

namespace decks {

void VolumeToCrossfader(djvp::MainState& s, djvp::DeckId deck) {
  const int fader = s.Slider1.value();
  SetSliderQuietly(&s.VolumeSlider(deck), deck.IsFirst() ? fader : 100 - fader);
}

bool LeaveTransitions(djvp::MainState& s, djvp::DeckId deck, int ab) {
  bool left = false;
  for (size_t k = 0; k < kTransitions.size(); ++k) {
    if (!s.Decks.FadeActive[k] || !kTransitions[k].Involves(deck, ab)) continue;
    s.Decks.FadeActive[k] = false;
    left = true;
  }
  return left;
}

}  // namespace decks
