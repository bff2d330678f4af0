#include "decks/MixerSliders.h"

#include "audio/BassPlayer.h"
#include "audio/ModBass.h"
#include "decks/DeckControls.h"
#include "decks/Volumes.h"
#include "engine/Engine.h"
#include "platform/SystemMixer.h"
#include "resources/StringIds.h"
#include "ui/MainState.h"
#include "ui/Text.h"

#include <array>
#include <cmath>

namespace djvp::mixer {

namespace {

std::array<clsBassPlayer*, 2> PlayersOf(const MainState& s, DeckId deck) {
  return {s.Player(deck, 0), s.Player(deck, 1)};
}


// Moves one stream to the slider's second and plays it on from there.
void SeekStream(engine::Handle stream, const ui::Slider& slider) {
  engine::Pause(stream);
  const float seconds = static_cast<float>(slider.value());
  const auto bytes = static_cast<uint32_t>(engine::SecondsToBytes(stream, seconds));
  modBass_SetPosition(stream, bytes);
  engine::Play(stream, false);
}

}  // namespace

bool AutomixRuns(const MainState& s) { return s.AutomixOn && !s.PreListenOn; }

void Position_ValueChanged(MainState& s, DeckId deck) {
  const auto players = PlayersOf(s, deck);
  if (!decks::IsPlaying(players[0]) && !decks::IsPlaying(players[1])) return;
  const ui::Slider& slider = s.PositionSlider(deck);
  for (int ab = 0; ab < 2; ++ab) {
    clsBassPlayer* p = players[static_cast<size_t>(ab)];
    if (!decks::IsPlaying(p)) continue;
    // A song that has run out beside one of its deck that plays on stays
    // ended (the timer stops it at its next run): moved back, it would be
    // heard again beside the deck's song at the volume it ended at.
    if (!decks::PlaysOn(s, deck, ab) && decks::PlaysOn(s, deck, 1 - ab)) continue;
    SeekStream(p->STRM(), slider);
    // A player without a headphone device has no mirror (handle 0), which
    // the engine refuses quietly.
    SeekStream(p->PreSTRM(), slider);
  }
}

void Volume_ValueChanged(MainState& s, DeckId deck) {
  const int value = s.VolumeSlider(deck).value();
  for (clsBassPlayer* p : PlayersOf(s, deck)) {
    if (!decks::IsPlaying(p) && !(p && p->IsPaused())) continue;
    p->volume(static_cast<int16_t>(100 - value));
    decks::GivenByTheDJ(s, *p);
  }
}

void VolumeHP_ValueChanged(MainState& s, DeckId deck) {
  const int value = s.HeadphoneSlider(deck).value();
  for (clsBassPlayer* p : PlayersOf(s, deck))
    if (decks::IsPlaying(p)) p->PreVolume(static_cast<int16_t>(100 - value));
}

void Slider1_ValueChanged(MainState& s) {
  // Each volume slider's handler runs from the slider's own event when its
  // value changes and once more from the call, so that the volumes apply
  // also when the slider already stood there; a slider whose events are held
  // back stays quiet both ways.
  const decks::SettleAfter settle(s);
  const int v = s.Slider1.value();
  s.Volume1.setValueClamped(v);
  if (!s.Volume1.Blocked()) Volume_ValueChanged(s, kDeck1);
  s.Volume2.setValueClamped(100 - v);
  if (!s.Volume2.Blocked()) Volume_ValueChanged(s, kDeck2);
}

void ShowPreListenState(MainState& s) {
  s.SCLabel1[ctl::kLblPreListenState].setText(ui::T(s.PreListenOn ? kStrOn : kStrOff));
}

void Command1_Click(MainState& s) {
  // The switch itself decides the way, not the label's text: the label may
  // have been re-captioned by a change of language meanwhile.
  const decks::SettleAfter settle(s);
  s.PreListenOn = !s.PreListenOn;
  ShowPreListenState(s);
}

void MainVolume_ValueChanged(MainState& s) {
  if (!s.SystemVolume) return;
  const double v = std::nearbyint(s.WaveVolumeStep * (100.0 - s.MainVolume.value()));
  s.SystemVolume->WaveVolume(static_cast<int32_t>(v));
}

}  // namespace djvp::mixer
