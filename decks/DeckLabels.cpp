/*
 * Both functions find labels by the player's current stream through s.Decks.SongLabels, so
 * KeepSongLabels must run while p holds the song whose labels they are.
 */
#include "decks/DeckLabels.h"

#include "decks/KeptBySong.h"
#include "ui/Deck.h"

namespace decks {

void KeepSongLabels(djvp::MainState& s, djvp::DeckId id, const djvp::clsBassPlayer& p, const QString& length,
                    const QString& bpm, bool show) {
  KeepForSong(s, s.Decks.SongLabels, p, DeckState::RowLabels{length, bpm});
  if (!show) return;
  const djvp::Deck deck(s, id);
  deck.Length().setText(length);
  deck.RowBpm().setText(bpm);
}

void ShowKeptLabels(djvp::MainState& s, djvp::DeckId id, const djvp::clsBassPlayer& p) {
  const DeckState::RowLabels* kept = FindForSong(s.Decks.SongLabels, p);
  if (!kept) return;
  const djvp::Deck deck(s, id);
  // Only labels that differ are set again, since this runs from the playback timer's ShowPlayer.
  if (deck.Length().text() != kept->length) deck.Length().setText(kept->length);
  if (deck.RowBpm().text() != kept->bpm) deck.RowBpm().setText(kept->bpm);
}

}  // namespace decks
