// Songs that end before the length their deck had: a file shorter than its
// header says, a song shorter than its fade-in, a file that holds no sound at
// all. Auto Mix goes on with the set as at a song's end, with no dip, and the
// deck's labels show the song that is heard.
#include "DeckTestEnv.h"
#include "WavBytes.h"
#include "decks/StartRoutine.h"
#include "decks/Transport.h"
#include "decks/Volumes.h"
#include "display/TimeFormat.h"
#include "engine/decode/FileView.h"
#include "ui/Deck.h"

#include <filesystem>
#include <fstream>
#include <numbers>

namespace {

// A song of one second of a steady tone (half of full scale), as a WAV file.
QString OneSecondSong(DeckWorld& d, double hz) {
  const std::string path = d.env().file("short" + std::to_string(static_cast<int>(hz)) + ".wav");
  std::ofstream(path, std::ios::binary) << WavBytes(22050, 1, 22050, [hz](uint32_t i, uint16_t) {
    return 0.5 * std::sin(2 * std::numbers::pi * hz * i / 22050.0);
  });
  return QString::fromStdString(path);
}

struct EarlyEndCase {
  const char* name;
  int16_t mixTime;
  int16_t fadeInPercent;  // of the mix time; the fade-out is all of it
  bool crossDeck;         // the song that ends came in from the other deck's song
  bool shortWav;          // a song of 1 s instead of the cut MP3 (1.75 s of its 10)
};

void PrintTo(const EarlyEndCase& c, std::ostream* os) { *os << c.name; }

class EarlyEnd : public ::testing::TestWithParam<EarlyEndCase> {};

// The song brought in by a crossfade ends during its fade-in, the song it
// was fading out still playing: the next row comes in in the same run of
// the timer at the volume the ended song had reached (full when it was) and
// rises from there as its fade-in would have gone on, while the song being
// faded out goes on fading as it was and stops where its fade-out ends.
TEST_P(EarlyEnd, TheNextRowTakesTheEndedSongsPlaceInTheCrossfade) {
  const EarlyEndCase& c = GetParam();
  DeckWorld d;
  d.w->MixTime = c.mixTime;
  d.Curve(0, 100, c.fadeInPercent, 0);
  const int in = 1;
  const int out = c.crossDeck ? 2 : 1;
  d.Add(out, "tone440.ogg");
  const QString ends = c.shortWav ? OneSecondSong(d, 990) : Fixture("cut.mp3");
  d.Add(in, ends.toUtf8().constData());
  d.Add(in, "tone660.ogg");
  d.List(out).SetCurrentRow(1);
  if (c.crossDeck) d.List(in).SetCurrentRow(1);
  decks::PlayDeck(*d.w, DeckNo(out));
  djvp::clsBassPlayer& a = d.P(out, 0);
  if (c.crossDeck) {
    d.RenderSeconds(1.0);
    decks::tmrPlaying_ThatTime(*d.w);
    decks::PlayDeck(*d.w, DeckNo(in));  // Play on deck 1: a crossfade from deck 2's song
  } else {
    for (int n = 0; n < 200 && !d.w->Decks.AutomixTransition; ++n) d.Tick();
  }
  djvp::clsBassPlayer& b = d.P(in, c.crossDeck ? 0 : 1);
  ASSERT_EQ(b.filename(), ends);
  const int slot = c.crossDeck ? decks::k2A_1A : decks::k1A_1B;
  ASSERT_TRUE(d.w->Decks.FadeActive[static_cast<size_t>(slot)]);
  const double fadeOutEnd = d.w->Decks.FadeOutEndMs[static_cast<size_t>(slot)] / 1000.0;
  const double fadeIn = c.mixTime * c.fadeInPercent / 100.0;  // in seconds

  // Up to the run that sees the song end.
  int reached = 0, outBefore = 100;
  double endedAt = 0;
  for (int n = 0; n < 200 && b.filename() == ends; ++n) {
    reached = b.volume();
    outBefore = a.volume();
    endedAt = DeckWorld::Pos(b);
    d.Tick();
  }
  ASSERT_EQ(b.filename(), Fixture("tone660.ogg")) << "the next row comes in on the ended song's player";
  ASSERT_TRUE(b.IsPlaying());
  ASSERT_GT(reached, 0);
  EXPECT_LT(DeckWorld::Pos(b), 0.06) << "started in the run that saw the song end";
  const bool wasFull = reached == 100;
  // No dip: the new song is heard at once at what the ended one had reached,
  // and the song being faded out has not been cut off or raised.
  EXPECT_GE(b.volume(), reached);
  if (wasFull) { EXPECT_EQ(b.volume(), 100); }
  EXPECT_TRUE(a.IsPlaying());
  EXPECT_LE(a.volume(), outBefore);
  EXPECT_GE(a.volume(), outBefore - 5);
  EXPECT_EQ(djvp::ui::SelectedRow(d.List(in)), d.List(in).RowCount());
  const std::vector<float> sound = DeckWorld::Render(8820);
  double level = 0;
  for (size_t i = 0; i + 1 < sound.size(); i += 2) level = std::max(level, static_cast<double>(std::abs(sound[i])));
  EXPECT_GT(level, 0.5 * (reached + a.volume()) / 100.0 * 0.8) << "the set is heard at the level it had";
  decks::tmrPlaying_ThatTime(*d.w);

  // From here the new song rises as the ended one's fade-in would have gone
  // on (full from 80 % of it), never falling, and the outgoing song keeps
  // its fade-out's end.
  int last = b.volume();
  double outStoppedAt = -1;
  for (int n = 0; n < 200 && d.w->Decks.AnyTransition(); ++n) {
    const double outPos = DeckWorld::Pos(a);
    d.Tick();
    EXPECT_GE(b.volume(), last) << n;
    last = b.volume();
    const double along = endedAt + DeckWorld::Pos(b);
    if (along >= 0.8 * fadeIn + 0.06) { EXPECT_EQ(b.volume(), 100) << n; }
    if (!a.IsPlaying() && outStoppedAt < 0) outStoppedAt = outPos + 0.055;
  }
  EXPECT_EQ(b.volume(), 100);
  EXPECT_FALSE(a.IsPlaying());
  EXPECT_NEAR(outStoppedAt, fadeOutEnd - 0.02 * c.mixTime, 0.12) << "the fade-out ended where it was to end";
  EXPECT_FALSE(d.w->Decks.CrossfadeRunning);
  EXPECT_TRUE(d.env().notices.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EarlyEnd,
    ::testing::Values(EarlyEndCase{"CutMp3FullWhenItEnds", 4, 50, false, false},
                      EarlyEndCase{"CutMp3HalfwayUpWhenItEnds", 4, 90, false, false},
                      EarlyEndCase{"CutMp3FromTheOtherDeck", 4, 90, true, false},
                      EarlyEndCase{"ShorterThanItsFadeIn", 3, 90, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The song being faded out ends long before its fade-out would have (a file
// cut short, a song shorter than the mix time): the song coming in is heard
// at full in the run that sees it end, rather than rising alone from near
// silence over the rest of its fade-in, the crossfade is over, and the deck
// of the song that ended, when it is the other deck, is put at rest (its
// volume slider at silence, its position at 0). So also when the song ends
// after the run has looked for the songs' ends and before the crossfade's
// step (the run's parts called apart, the sound going on between them): the
// step ends the crossfade the same way.
TEST(EarlyEndOutgoing, TheSongComingInIsFullOnceTheSongItFadesOutHasEnded) {
  for (bool crossDeck : {false, true}) {
    for (bool beforeTheStep : {false, true}) {
      SCOPED_TRACE(std::string(crossDeck ? "from deck 2" : "inside deck 1") +
                   (beforeTheStep ? ", ending before the crossfade's step" : ""));
      DeckWorld d;
      d.w->MixTime = 8;
      const int out = crossDeck ? 2 : 1;
      d.Add(out, crossDeck ? OneSecondSong(d, 990).toUtf8().constData() : "cut.mp3");
      d.Add(1, "tone660.ogg");
      d.List(out).SetCurrentRow(1);
      decks::PlayDeck(*d.w, DeckNo(out));
      d.Tick();
      if (crossDeck) {
        d.List(1).SetCurrentRow(1);
        decks::PlayDeck(*d.w, djvp::kDeck1);
      }
      for (int n = 0; n < 20 && !d.w->Decks.AnyTransition(); ++n) d.Tick();
      djvp::clsBassPlayer& a = d.P(out, 0);
      djvp::clsBassPlayer& b = d.P(1, crossDeck ? 0 : 1);
      ASSERT_EQ(b.filename(), Fixture("tone660.ogg"));
      int rising = 0;
      for (int n = 0; n < 100 && a.IsPlaying(); ++n) {
        rising = b.volume();
        if (!beforeTheStep) {
          d.Tick();
          continue;
        }
        const decks::SettleAfter settle(*d.w);
        ASSERT_FALSE(decks::StopEndedSongs(*d.w));
        ASSERT_TRUE(a.IsPlaying()) << "the look finds the song playing";
        DeckWorld::Render(DeckWorld::kTickFrames);
        engine::WaitForBackgroundWork();
        decks::RunTransitions(*d.w);
        decks::NextRowStep(*d.w);
      }
      ASSERT_FALSE(a.IsPlaying());
      ASSERT_LT(rising, 40) << "it was still rising";
      EXPECT_EQ(b.volume(), 100);
      EXPECT_EQ(d.w->Volume1.value(), 0);
      EXPECT_FALSE(d.w->Decks.AnyTransition());
      EXPECT_FALSE(d.w->Decks.CrossfadeRunning);
      if (crossDeck) {
        EXPECT_EQ(d.w->Volume2.value(), 100);
        EXPECT_EQ(d.w->Position2.value(), 0);
      }
      const std::vector<float> sound = DeckWorld::Render(4410);
      double level = 0;
      for (size_t i = 0; i < sound.size(); i += 2) level = std::max(level, static_cast<double>(std::abs(sound[i])));
      EXPECT_GT(level, 0.45);
    }
  }
}

// A row whose file opens (its tags whole, its header giving a length) but
// holds no sound: the set passes over it to the next row as over a missing
// file, and the user is told once which file and why, whether it came in
// over a playing song or started alone.
TEST(EarlyEndNoSound, ARowThatHoldsNoSoundIsPassedOverAndToldOnce) {
  for (bool alone : {false, true}) {
    SCOPED_TRACE(alone);
    DeckWorld d;
    if (!alone) d.Add(1, "tone440.ogg");
    d.Add(1, "nosound.wma");
    d.Add(1, "tone660.ogg");
    d.List(1).SetCurrentRow(1);
    decks::cmdPlayer_Transport(*d.w, 7);
    for (int n = 0; n < 200 && d.P(1, 0).filename() != Fixture("tone660.ogg") &&
                    d.P(1, 1).filename() != Fixture("tone660.ogg");
         ++n)
      d.Tick();
    for (int n = 0; n < 20; ++n) d.Tick();
    const bool next = (d.P(1, 0).IsPlaying() && d.P(1, 0).filename() == Fixture("tone660.ogg")) ||
                      (d.P(1, 1).IsPlaying() && d.P(1, 1).filename() == Fixture("tone660.ogg"));
    EXPECT_TRUE(next) << "the next row plays";
    EXPECT_TRUE(d.env().messages.empty()) << "no message box stops the mix";
    ASSERT_EQ(d.env().notices.size(), 1u);
    EXPECT_EQ(d.env().notices[0], QStringLiteral("These songs could not be played and were skipped:\n"
                                                 "Can't create stream: not sound that this program can play:\n") +
                                      Fixture("nosound.wma"));
  }
}

// A song read from its file all along (too large to be copied into memory:
// the test makes the limit 0) whose file another program changes while it
// plays. Where a shorter song is copied over it, the file holds no sound at
// the place the deck has reached: the set passes over it to the next row
// with the notice of a song that could not be played, as over a song that
// holds no sound. Where the file only grows (a download's next part), the
// song plays on to its crossfade into the next row, and nothing is told.
TEST(EarlyEndNoSound, ASongWhoseFileNoLongerHoldsItsPlaceIsPassedOverAndTold) {
  struct NothingHeld {
    NothingHeld() { engine::decode::SongBytes::SetMostHeldForTest(0); }
    ~NothingHeld() { engine::decode::SongBytes::SetMostHeldForTest(-1); }
  } nothingHeld;
  for (const bool shorter : {true, false}) {
    SCOPED_TRACE(shorter ? "a shorter song copied over it" : "the file made longer");
    DeckWorld d;
    const std::string song = d.env().file("playing.wav");
    std::ofstream(song, std::ios::binary) << WavBytes(44100, 1, 6 * 44100, [](uint32_t i, uint16_t) {
      return 0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 44100.0);
    });
    d.Add(1, song.c_str());
    d.Add(1, "tone660.ogg");
    d.List(1).SetCurrentRow(1);
    decks::cmdPlayer_Transport(*d.w, 7);
    djvp::clsBassPlayer& a = d.P(1, 0);
    for (int n = 0; n < 20; ++n) d.Tick();
    ASSERT_TRUE(a.IsPlaying());
    ASSERT_GT(DeckWorld::Pos(a), 1.0);
    if (shorter) {
      const std::string other = OneSecondSong(d, 990).toStdString();
      std::filesystem::copy_file(other, song, std::filesystem::copy_options::overwrite_existing);
    } else {
      std::ofstream(song, std::ios::binary | std::ios::app) << std::string(1 << 20, '\0');
    }
    const auto next = [&] {
      for (int ab = 0; ab < 2; ++ab)
        if (d.P(1, ab).IsPlaying() && d.P(1, ab).filename() == Fixture("tone660.ogg")) return true;
      return false;
    };
    // What is heard until the next row has played for a moment: the silence
    // between the two songs is at most the timer's run that finds the song
    // gone.
    int ticks = 0, after = 0;
    size_t silent = 0, longestSilence = 0;
    for (; ticks < 200 && after < 5; ++ticks) {
      const std::vector<float> out = d.Tick();
      for (size_t i = 0; i < out.size(); i += 2) {
        silent = std::abs(out[i]) < 1e-4f ? silent + 1 : 0;
        longestSilence = std::max(longestSilence, silent);
      }
      if (next()) ++after;
    }
    EXPECT_TRUE(next()) << "the next row plays";
    EXPECT_LE(longestSilence, 2 * DeckWorld::kTickFrames);
    EXPECT_TRUE(d.env().messages.empty()) << "no message box stops the mix";
    if (shorter) {
      EXPECT_LE(ticks, 30) << "passed over once what was read before the change has played";
      ASSERT_EQ(d.env().notices.size(), 1u);
      EXPECT_EQ(d.env().notices[0], QStringLiteral("These songs could not be played and were skipped:\n"
                                                   "Can't create stream: not sound that this program can play:\n") +
                                        QString::fromStdString(song));
    } else {
      EXPECT_GE(ticks, 45) << "played on to its crossfade, 2 s before its end";
      EXPECT_TRUE(d.env().notices.empty());
    }
  }
}

// After a song shorter than its fade-in has ended, the deck goes on with the
// song the crossfade was fading out: the deck's labels are that song's (its
// tempo and length from its row, its elapsed and remaining time), not the
// ended song's.
TEST(EarlyEndLabels, TheDeckShowsTheSongThatPlaysOnAfterAShortSongEnded) {
  DeckWorld d;
  d.Add(1, "tone440.ogg", QStringLiteral("120.0"));
  d.Add(1, OneSecondSong(d, 990).toUtf8().constData(), QStringLiteral("090.0"));
  d.List(1).SetCellValue(2, d.List(1).ColumnNumber(QStringLiteral("Time")), QStringLiteral("00:01"));
  d.List(1).SetCurrentRow(1);
  decks::cmdPlayer_Transport(*d.w, 7);
  const djvp::Deck deck(*d.w, djvp::kDeck1);
  djvp::clsBassPlayer& a = d.P(1, 0);
  djvp::clsBassPlayer& b = d.P(1, 1);
  for (int n = 0; n < 200 && !b.IsPlaying(); ++n) d.Tick();
  ASSERT_TRUE(b.IsPlaying());
  EXPECT_EQ(deck.RowBpm().text(), QStringLiteral("090.0"));
  EXPECT_EQ(deck.Length().text(), QStringLiteral("00:01"));
  for (int n = 0; n < 200 && b.IsPlaying(); ++n) d.Tick();
  ASSERT_FALSE(b.IsPlaying());
  ASSERT_TRUE(a.IsPlaying()) << "the song it faded out plays on";
  EXPECT_EQ(deck.RowBpm().text(), QStringLiteral("120.0"));
  EXPECT_EQ(deck.Length().text(), QStringLiteral("00:05"));
  EXPECT_EQ(deck.Elapsed().text(), djvp::TimeToString(static_cast<float>(DeckWorld::Pos(a))));
  EXPECT_EQ(deck.Remaining().text(), djvp::TimeToString(static_cast<float>(5.0 - DeckWorld::Pos(a))));
  d.Tick();
  EXPECT_EQ(deck.RowBpm().text(), QStringLiteral("120.0"));
}

// Mixed by hand, a song started over the deck's playing song waits silent
// beside it: the deck goes on showing the song heard until the waiting one
// takes over, when it ends.
TEST(EarlyEndLabels, ASongWaitingSilentByHandLeavesTheLabelsToTheSongHeard) {
  DeckWorld d;
  d.w->AutomixOn = false;
  d.Add(1, "tone440.ogg", QStringLiteral("120.0"));
  d.Add(1, "tone660.ogg", QStringLiteral("090.0"));
  d.List(1).SetCellValue(2, d.List(1).ColumnNumber(QStringLiteral("Time")), QStringLiteral("00:04"));
  d.List(1).SetCurrentRow(1);
  decks::cmdPlayer_Transport(*d.w, 7);
  for (int n = 0; n < 20; ++n) d.Tick();
  d.List(1).SetCurrentRow(2);
  decks::PlayListView_DblClick(*d.w, djvp::kDeck1);
  const djvp::Deck deck(*d.w, djvp::kDeck1);
  ASSERT_TRUE(d.P(1, 1).IsPlaying());
  ASSERT_EQ(d.P(1, 1).volume(), 0);
  for (int n = 0; n < 3; ++n) {
    EXPECT_EQ(deck.RowBpm().text(), QStringLiteral("120.0")) << n;
    EXPECT_EQ(deck.Length().text(), QStringLiteral("00:05")) << n;
    d.Tick();
  }
  for (int n = 0; n < 200 && d.P(1, 0).IsPlaying(); ++n) d.Tick();
  d.Tick();
  ASSERT_TRUE(d.P(1, 1).IsPlaying());
  ASSERT_GT(d.P(1, 1).volume(), 0) << "the waiting song took over";
  EXPECT_EQ(deck.RowBpm().text(), QStringLiteral("090.0"));
  EXPECT_EQ(deck.Length().text(), QStringLiteral("00:04"));
}

// Once the next-row step has found no row after the playing one, a row added
// before that song ends still plays: the step is not held back for good.
TEST(EarlyEndLastRow, ARowAddedAfterTheStepFoundNoneCutsInWhenTheSongEnds) {
  DeckWorld d;
  d.Add(1, "tone440.ogg");
  d.List(1).SetCurrentRow(1);
  decks::cmdPlayer_Transport(*d.w, 7);
  for (int n = 0; n < 200 && !d.w->Decks.AutomixTransition; ++n) d.Tick();
  ASSERT_TRUE(d.w->Decks.AutomixTransition) << "the step fired and found no next row";
  d.Add(1, "tone660.ogg");
  djvp::clsBassPlayer& a = d.P(1, 0);
  for (int n = 0; n < 200 && a.filename() == Fixture("tone440.ogg") && a.IsPlaying(); ++n) d.Tick();
  EXPECT_EQ(a.filename(), Fixture("tone660.ogg"));
  EXPECT_TRUE(a.IsPlaying());
  EXPECT_EQ(a.volume(), 100);
  EXPECT_EQ(djvp::ui::SelectedRow(d.List(1)), 2);
}

}  // namespace
