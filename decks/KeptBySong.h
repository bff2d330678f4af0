// What the decks keep about a song while it plays, by the song's stream. The
// engine never hands out a stream's handle again, so a record can never be
// taken for another song's; records of songs no player of the window holds
// any more are dropped whenever a new one is kept. Only the window's thread
// uses them.
#pragma once

#include "audio/BassPlayer.h"
#include "ui/MainState.h"

#include <map>

namespace decks {

template <typename T>
class KeptBySong {
 public:
  void Keep(const djvp::MainState& s, const djvp::clsBassPlayer& p, T value) {
    std::map<engine::Handle, T> kept;
    for (djvp::DeckId d : djvp::kBothDecks) {
      for (int ab = 0; ab < 2; ++ab) {
        const djvp::clsBassPlayer* q = s.Player(d, ab);
        if (!q || !q->STRM() || q == &p) continue;
        if (const auto it = kept_.find(q->STRM()); it != kept_.end()) kept.insert(*it);
      }
    }
    if (p.STRM()) kept[p.STRM()] = std::move(value);
    kept_.swap(kept);
  }
  // The record of the song on p; nullptr when none was kept.
  const T* Find(const djvp::clsBassPlayer& p) const {
    const auto it = kept_.find(p.STRM());
    return p.STRM() && it != kept_.end() ? &it->second : nullptr;
  }

 private:
  std::map<engine::Handle, T> kept_;
};

}  // namespace decks
