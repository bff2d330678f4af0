// What the decks keep about a song while it plays, by the song's stream (a
// map of the window's deck state). The engine never hands out a stream's
// handle again, so a record can never be taken for another song's; records
// of songs no player of the window holds any more are dropped whenever a new
// one is kept.
#pragma once

#include "audio/BassPlayer.h"
#include "ui/MainState.h"

#include <map>

namespace decks {

// Keeps `value` as the record of the song on p.
template <typename T>
void KeepForSong(const djvp::MainState& s, std::map<engine::Handle, T>& records, const djvp::clsBassPlayer& p,
                 T value) {
  std::map<engine::Handle, T> kept;
  for (djvp::DeckId d : djvp::kBothDecks) {
    for (int ab = 0; ab < 2; ++ab) {
      const djvp::clsBassPlayer* q = s.Player(d, ab);
      if (!q || !q->STRM() || q == &p) continue;
      if (const auto it = records.find(q->STRM()); it != records.end()) kept.insert(*it);
    }
  }
  if (p.STRM()) kept[p.STRM()] = std::move(value);
  records.swap(kept);
}

// Drops the record of the song on p.
template <typename T>
void ForgetForSong(std::map<engine::Handle, T>& records, const djvp::clsBassPlayer& p) {
  if (p.STRM()) records.erase(p.STRM());
}

// The record of the song on p; nullptr when none was kept.
template <typename T>
const T* FindForSong(const std::map<engine::Handle, T>& records, const djvp::clsBassPlayer& p) {
  const auto it = records.find(p.STRM());
  return p.STRM() && it != records.end() ? &it->second : nullptr;
}

}  // namespace decks
