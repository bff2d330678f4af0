// Who is heard at what volume. The rule, for every crossfade curve and every
// order of a DJ's actions:
//
// - A playing song is heard as its deck's volume slider shows it (the
//   crossfader sets the deck sliders). The slider's and the crossfader's
//   handlers give it that volume (a paused song too), a plain start does,
//   and a resume shows the resumed song's on the slider.
// - Except while a crossfade transition moves it: the timer's ramps lower
//   its outgoing song and raise its incoming one (never the other way: a
//   song the DJ has brought further keeps what the DJ gave it) and move the
//   sliders as they go; mixed by hand the ramps wait, and the songs keep the
//   volumes they had. A new song over the deck's own playing song waits
//   silent; one coming in from the other deck by hand plays at its deck's
//   slider.
// - Or while it waits silent beside a heard song of its deck (a resumed song
//   beside a song that took its place).
// - A transition whose incoming song has stopped, been replaced or fades
//   out into a newer crossfade has nothing left to do and ends; so does one
//   mixed by hand whose outgoing song has stopped while its incoming one is
//   heard (while the timer mixes, its ramp brings the incoming song up
//   alone). The songs it leaves keep their volumes, and the deck's slider
//   shows the one still heard; a song it was fading out that it leaves
//   silent stays silent, the slider showing its deck so, and one it left
//   quieter is not raised above that (also when it waited paused as the
//   crossfade ended, or silent beside another song of its deck heard after
//   it), until the DJ's slider or the crossfader gives it a volume.
// - No dead air: a deck that shows a song playing, heard by no song, and
//   brought in by no crossfade (the timer's ramp, or by hand a heard song of
//   the other deck), takes its slider on its playing songs; a waiting
//   transition into it ends then, its song having taken over. A song that a
//   crossfade fades out is not raised so: the slider shows its deck silent.
//
// - A deck whose songs all wait paused shows on its slider the volume they
//   play at again.
//
// So no rule raises a song above what the DJ's sliders last gave it: only
// the DJ, or a crossfade bringing that song in, does. A song silenced by the
// DJ stays silent whatever the ramps have shown on its slider since.
//
// The handlers and the timer apply their own parts at their moment (the
// start, resume and stop volumes below, the ramps in the timer) and leave the
// rest to SettleVolumes, which runs once after every action and every run of
// the timer.
#pragma once

#include "ui/DeckId.h"

#include <cstdint>

namespace djvp {
class MainState;
class clsBassPlayer;
}  // namespace djvp

namespace decks {

// Ends the transitions that have nothing left to do, then ends dead air, as
// the rule above says. A switch changes no volume through it except to end
// dead air. With Auto Mix off or pre-listen on, the timer's record of a song
// to follow with the other deck's next row (EndsJustAfter) goes.
void SettleVolumes(djvp::MainState& s);

// Applies SettleVolumes once, when the outermost handler of one action (or
// the timer's run) returns, whatever handlers it ran on the way.
class SettleAfter {
 public:
  explicit SettleAfter(djvp::MainState& s);
  ~SettleAfter();
  SettleAfter(const SettleAfter&) = delete;
  SettleAfter& operator=(const SettleAfter&) = delete;

 private:
  djvp::MainState& s_;
};

// The volume a crossfade start gives its new song: silent for the timer's
// ramps to bring up, and silent beside the deck's own playing song, which
// plays on; mixed by hand, one coming in from the other deck plays at its
// deck's slider, the crossfader deciding between the decks.
int16_t CrossfadeStartVolume(const djvp::MainState& s, djvp::DeckId deck, bool overOwnSong);

// True when player ab (0 = A, 1 = B) of the deck is heard: it plays, has
// not run out, at a volume above 0.
bool IsHeard(const djvp::MainState& s, djvp::DeckId deck, int ab);
// True when player ab of the deck plays a song that has not run out (heard
// or not).
bool PlaysOn(const djvp::MainState& s, djvp::DeckId deck, int ab);
// True when an armed crossfade that still has something to do fades out
// player ab of the deck.
bool FadedOut(const djvp::MainState& s, djvp::DeckId deck, int ab);

// A player of the deck plays again after a pause. A running ramp that sets
// its volume at its next step keeps it (silent meanwhile beside a heard song
// of its deck); otherwise it plays at the volume it was paused at, or at the
// one the DJ's volume slider or crossfader gave it while it was paused (a
// ramp's moves of the slider do not reach it), the slider showing it, or
// waits silent beside a heard song of its deck. It takes the headphone
// slider, which may have moved meanwhile.
void Resumed(djvp::MainState& s, djvp::DeckId deck, int ab);

// True when a running ramp sets the volume of player ab (0 = A, 1 = B) of the
// deck at its next step: the timer mixes, and the player is the incoming one
// of a transition, or its outgoing one with a sloped fade-out.
bool RampSets(const djvp::MainState& s, djvp::DeckId deck, int ab);

// The DJ's volume slider or the crossfader has given p its volume: a song a
// crossfade faded out is heard again as they give it.
void GivenByTheDJ(djvp::MainState& s, djvp::clsBassPlayer& p);

// True when an armed crossfade fades player ab of the deck in or out.
bool InAnyTransition(const djvp::MainState& s, djvp::DeckId deck, int ab);

// True when the deck's other player than ab plays or waits paused: a song
// that stops on the deck leaves the deck to it (no reset, its slider stays).
bool DeckGoesOnBesides(const djvp::MainState& s, djvp::DeckId deck, int ab);

// After a deck's songs ended without Auto Mix's help (Stop, a song that ran
// out by itself): the reset pulled the deck's volume slider down to silence,
// and it goes back where the crossfader has it, because a start that finds
// the crossfader already on the deck's side does not move it and would play
// the next song silently. The slider's event is held back.
void VolumeToCrossfader(djvp::MainState& s, djvp::DeckId deck);

// Transition k has nothing left to do: its incoming song has stopped or
// fades out into a newer song, or, mixed by hand, its outgoing song has
// stopped and the incoming one is heard. (While the timer mixes, its ramp
// still brings the incoming song up alone; by hand, a silent one waits for
// that.)
bool TransitionIdle(const djvp::MainState& s, int k);
// Ends transition k outside the timer's ramp: its switch, and the crossfade
// and automatic-mix switches once no transition is left. Its songs keep
// their volumes; the deck's slider shows one that is still heard and the
// only heard song of its deck.
void EndTransitionAside(djvp::MainState& s, int k);
// After transition k ended outside the timer's ramp (aside, or by a deck
// reset): the deck's slider shows a song of it that is still heard and in no
// other transition, unless another song of its deck outside crossfades is
// heard.
void ShowHeardSongsOf(djvp::MainState& s, int k);
// Ends every transition that has nothing left to do.
void EndIdleTransitions(djvp::MainState& s);
// Player ab (0 = A, 1 = B) of the deck takes a new song: every transition it
// has a part in ends aside.
void LeaveTransitions(djvp::MainState& s, djvp::DeckId deck, int ab);

}  // namespace decks
