// Who is heard at what volume when the decks are mixed by hand: a song
// waiting silent on another is heard once that one has gone, a resumed song
// takes its deck's sliders, a stopped deck's slider goes back where the
// crossfader has it, and a player taking a new song leaves its transitions.
#pragma once

#include "ui/DeckId.h"

namespace djvp {

class MainState;
class clsBassPlayer;

namespace mixer {

// Mixed by hand, a deck is never silent while it shows a song playing: a
// deck whose playing songs are all silent, and which no song of the other
// deck that is heard crossfades into, takes the volume its slider shows on
// its playing songs. So a song that waited silent is heard once the song it
// waited on has gone (stopped, paused or run out), also when the timer's
// ramps stop there. Does nothing while the timer mixes (its ramps set the
// volumes).
void HearWaitingSongs(MainState& s);
// True when another playing player of the deck than p is heard.
bool DeckHeardBesides(const MainState& s, DeckId deck, const clsBassPlayer* p);
// A player of the deck that plays again (resumed after a pause) takes the
// deck's volume and headphone volume sliders, which may have moved while it
// was paused; beside a song of the deck that is heard it waits silent, so
// that one song of a deck is heard unless a crossfade or the deck's slider
// brings in both.
void TakeDeckVolumes(MainState& s, DeckId deck, clsBassPlayer& p);

}  // namespace mixer
}  // namespace djvp

namespace decks {

// After a deck's songs ended without Auto Mix's help (Stop, a song that ran
// out by itself): the reset pulled the deck's volume slider down to silence,
// and it goes back where the crossfader has it, because a start that finds
// the crossfader already on the deck's side does not move it and would play
// the next song silently. The slider's event is held back.
void VolumeToCrossfader(djvp::MainState& s, djvp::DeckId deck);

// Clears every armed transition that player ab (0 = A, 1 = B) of the deck
// has a part in: its song is gone, so the transition has nothing left to
// fade. Touches no player and no other switch; true when one was cleared.
bool LeaveTransitions(djvp::MainState& s, djvp::DeckId deck, int ab);

}  // namespace decks
