// The playback timer's run (every 55 ms on the window's thread): the status
// bar's clock and elapsed time, the position sliders and time labels of the
// playing players, and with Auto Mix on and pre-listen off the end-of-song
// stops, the crossfade ramps and the automatic start of the next row;
// without, the end of songs that have run out by themselves.
#pragma once

namespace djvp {
class MainState;
}

namespace decks {

// The time between two runs, in milliseconds.
constexpr int kRunMs = 55;

// One whole run.
void tmrPlaying_ThatTime(djvp::MainState& s);

// Its parts, in the order a run takes them.
// Status-bar panel 1: the time of day; panel 2: the time since the window
// was made, on a clock that never runs backwards (hours go past 23).
void ShowClock(djvp::MainState& s);
// A playing song whose length the engine knew only as an estimate at its
// start: once the engine has the exact length, the player's length, the
// song's end (unless an end mix point sets it) and the deck's position
// slider follow.
void FollowKnownLengths(djvp::MainState& s);
// Stops every player that has passed its playable end at a volume above 0
// and resets its deck, unless the deck's other player plays or waits paused
// (the deck goes on with it) or the next-row step takes the song over: the
// deck's last song, having ended, first leaves the crossfades that were
// bringing it in, and its list's next row comes in in its place. A song that
// ends while a crossfade is still bringing it in over a song that plays on
// (a file shorter than its header says, a song shorter than its fade-in)
// hands its place in that crossfade to the next row, which goes on rising
// from where the ended song was while the other song goes on fading out. A
// song a crossfade fades out that ends before its fade-out would have ends
// that crossfade first: the song coming in is at full at once, whether it
// plays or waits paused, and whatever else ends in the same run follows
// from there. When both songs of a crossfade between the decks end within
// one run of each other, in either order or in the same run, the set goes on
// with the next row of the incoming deck's list, else (the song faded out
// heard to its end) with the outgoing deck's, at full; a song with no sound
// that it goes on with is passed over like a row that cannot be played, and
// a deck at rest meanwhile goes on from the row the DJ has selected there
// since, as Play would. A song coming in that the DJ silenced, ending so with
// no row to follow it, puts its deck at rest. A song whose file holds no
// sound at all is told in a notice, once, before anything stops it. True
// when a row was started so.
bool StopEndedSongs(djvp::MainState& s);
// Without Auto Mix (and before a Play): stops every player whose song has
// run out by itself (its sound has ended; it still counts as playing until
// stopped), and puts its deck at rest as Stop does unless the deck's other
// player plays on or waits paused. atTheirEnd (a Play): also the songs that
// have reached their playable end, whose sound the next moment ends. A song
// whose file holds no sound is told as above.
void EndRunOutSongs(djvp::MainState& s, bool atTheirEnd = false);
// One step of every armed crossfade transition.
void RunTransitions(djvp::MainState& s);
// Starts the next row of the first playing player's deck once its song is
// within the mix time of its end. The deck's song is the one heard: a song
// waiting silent beside a heard one is not followed, and while both songs of
// a deck are heard the step waits for one to end. A song that has run out
// (also after the step found no row after it, when one has been added
// since) stops and the next row comes in at once; a song not heard beside
// the one followed gives its player to the next row, and a song of the
// other deck that has run out too stops rather than have the next row
// rise from silence over it. A song kept for two songs ending together is
// not followed before its end, no more than a run away.
void NextRowStep(djvp::MainState& s);
// Position sliders and time labels of the players the mode shows, once the
// run has stopped and started what it does: the elapsed and remaining time,
// and the length and tempo of the row each song came from.
void ShowPositions(djvp::MainState& s);

}  // namespace decks
