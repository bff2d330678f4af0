// Puts a deck back to rest after its players stopped: sliders home, times and
// tempo zeroed, the title back to the product text, the meters dark, the
// Play button usable, and the crossfade bookkeeping into the deck cleared.
#pragma once

#include "ui/DeckId.h"

namespace djvp {
class MainState;
}

namespace decks {

// Touches no player. Clears CrossfadeRunning, MasterBPM and EndsJustAfter
// (shared by both decks) and the six transitions into this deck's players,
// and AutomixTransition when that leaves no transition armed (the next-row
// step no longer has one to wait for); leaves the fade end times and the
// other deck's transitions alone. A song that a cleared transition was
// fading out plays on as it is heard, its deck's slider showing it.
void ResetDeck(djvp::MainState& s, djvp::DeckId deck);

}  // namespace decks
