// The deck's row labels (the song's length and its row's tempo) follow the
// song the deck shows: each song keeps the labels its row gave it when it
// started, and when the deck goes on with another of its songs (the one a
// crossfade was fading out, once the song it brought in has ended) that
// song's labels come back.
#pragma once

#include "ui/DeckId.h"

#include <QString>

namespace djvp {
class MainState;
class clsBassPlayer;
}  // namespace djvp

namespace decks {

// Keeps the row labels as the song on p's, and shows them on the deck unless
// told not to (the deck goes on showing another song for now).
void KeepSongLabels(djvp::MainState& s, djvp::DeckId deck, const djvp::clsBassPlayer& p, const QString& length,
                    const QString& bpm, bool show = true);
// Shows on the deck the row labels kept for the song on p (none kept: the
// labels stay as they are).
void ShowKeptLabels(djvp::MainState& s, djvp::DeckId deck, const djvp::clsBassPlayer& p);

}  // namespace decks
