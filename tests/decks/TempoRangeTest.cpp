// A deck's tempo slider reaches as far as the deck's song can be played
// faster or slower: at its right end the playing song runs 30 % faster, at
// its left end 30 % slower, on either deck (the window's range is checked
// against its table elsewhere; this checks what the ends do to the sound).
#include "DeckTestEnv.h"
#include "decks/Transport.h"
#include "ui/Deck.h"

namespace {

TEST(TempoSlider, ItsEndsPlayTheDecksSongThirtyPercentFasterOrSlower) {
  DeckWorld d;
  d.Add(1, "tone440.ogg");
  d.Add(2, "tone550.ogg");
  for (int number : {1, 2}) {
    SCOPED_TRACE(number);
    const djvp::Deck deck(*d.w, DeckNo(number));
    decks::PlayListView_DblClick(*d.w, deck.Id());
    const djvp::clsBassPlayer& p = d.P(number, 0);
    ASSERT_TRUE(p.IsPlaying());
    EXPECT_NEAR(engine::RateRatio(p.STRM()), 1.0, 1e-4);
    djvp::ui::Slider& tempo = deck.EffectSlider(0);
    tempo.setValue(tempo.maximum());
    EXPECT_NEAR(engine::RateRatio(p.STRM()), 1.3, 1e-4);
    tempo.setValue(tempo.minimum());
    EXPECT_NEAR(engine::RateRatio(p.STRM()), 0.7, 1e-4);
    tempo.setValue(0);
    EXPECT_NEAR(engine::RateRatio(p.STRM()), 1.0, 1e-4);
    deck.Button(djvp::ctl::kStop).click();
  }
}

}  // namespace
