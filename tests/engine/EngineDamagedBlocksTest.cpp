// The guard against decoded damage, block by block: a decoder made for the
// test hands over blocks of a level it is told (and breaks it is told of),
// and the test reads which blocks play and which play as silence. Each of
// the guard's limits is pinned by a case on either side of it: the far
// limit of each kind of sound, its over limit for a rise, the rise against
// the song's level, the wait before that level counts, the stretch held
// back before damage and the one after it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/Decoder.h"

namespace {

using Kind = engine::Decoder::SoundKind;

// Blocks of 256 frames at 8192 Hz: 1/32 s each, so that the guard's
// stretches (whole multiples of it) are counted in exact blocks.
constexpr int kRate = 8192;
constexpr int64_t kBlock = 256;
constexpr int kPerSecond = kRate / kBlock;

struct Block {
  float level = 0;     // every sample is +level or -level
  bool broken = false;  // the format finds a break in its data just before it
  float odd = 0;        // where not 0: the block's first sample instead
};

class ScriptedDecoder : public engine::Decoder {
 public:
  ScriptedDecoder(Kind kind, std::vector<Block> blocks) : blocks_(std::move(blocks)) {
    SetSoundKind(kind);
    Setup(kRate, 1, static_cast<int64_t>(blocks_.size()) * kBlock, nullptr);
  }

 protected:
  bool DecodeMore() override {
    if (next_ >= blocks_.size()) return false;
    const Block& b = blocks_[next_++];
    if (b.broken) DamageFound();
    std::vector<float> samples(kBlock);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = i % 2 ? -b.level : b.level;
    if (b.odd != 0) samples[0] = b.odd;
    EmitInterleaved(samples.data(), kBlock, kRate, 1);
    return true;
  }
  bool SeekNative(int64_t frame) override {
    next_ = static_cast<size_t>(frame / kBlock);
    return true;
  }

 private:
  std::vector<Block> blocks_;
  size_t next_ = 0;
};

// Plays the blocks through the guard; for each block, whether it plays
// (any sample not zero).
std::vector<bool> Plays(Kind kind, const std::vector<Block>& blocks, std::vector<float>* out = nullptr) {
  ScriptedDecoder d(kind, blocks);
  std::vector<float> all(blocks.size() * kBlock);
  int64_t got = 0;
  for (int64_t n; (n = d.Read(all.data() + got, static_cast<int64_t>(all.size()) - got)) > 0;) got += n;
  EXPECT_EQ(got, static_cast<int64_t>(all.size())) << "every block keeps its time";
  std::vector<bool> plays(blocks.size());
  for (size_t b = 0; b < blocks.size(); ++b)
    for (size_t i = 0; i < kBlock; ++i) plays[b] = plays[b] || all[b * kBlock + i] != 0.0f;
  if (out) *out = all;
  return plays;
}

// `count` blocks at `level`, appended.
void Add(std::vector<Block>& blocks, size_t count, float level) { blocks.insert(blocks.end(), count, Block{level}); }

struct KindLimits {
  const char* name;
  Kind kind;
  float over;
  float far;
};
constexpr KindLimits kKinds[] = {
    {"MPEG audio", Kind::kMpeg, 10.0f, 20.0f}, {"Vorbis", Kind::kVorbis, 10.0f, 20.0f},
    {"AAC", Kind::kAac, 16.0f, 32.0f},         {"WMA", Kind::kWma, 10.0f, 20.0f},
    {"Opus", Kind::kOpus, 20.0f, 40.0f},      {"another lossy codec", Kind::kLossy, 20.0f, 40.0f},
};

}  // namespace

TEST(EngineDamagedBlocks, ABlockBeyondItsCodecsFarLimitIsDamageWhateverTheSong) {
  for (const KindLimits& k : kKinds) {
    SCOPED_TRACE(k.name);
    // The first block of a song (no level known yet), and one after a
    // second at the same level, just below the far limit and just above.
    for (bool loudSong : {false, true}) {
      const float base = loudSong ? k.far * 0.97f : 0.0f;
      std::vector<Block> below, above;
      if (loudSong) {
        Add(below, kPerSecond, base);
        Add(above, kPerSecond, base);
      }
      Add(below, 1, k.far * 0.99f);
      Add(above, 1, k.far * 1.01f);
      Add(below, 2, 0.1f);
      Add(above, 2, 0.1f);
      EXPECT_TRUE(Plays(k.kind, below)[below.size() - 3]) << "loud song " << loudSong;
      EXPECT_FALSE(Plays(k.kind, above)[above.size() - 3]) << "loud song " << loudSong;
    }
    // A sample that is not a number, or endless, is damage in any block.
    for (float odd : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
      std::vector<Block> blocks;
      Add(blocks, 3, 0.3f);
      blocks[1].odd = odd;
      const std::vector<bool> plays = Plays(k.kind, blocks);
      EXPECT_FALSE(plays[1]);
      EXPECT_TRUE(plays[2]);
    }
  }
}

TEST(EngineDamagedBlocks, ARiseBeyondTheOverLimitIsDamageAndTakesTheRestOfTheCrack) {
  for (const KindLimits& k : kKinds) {
    SCOPED_TRACE(k.name);
    // After a second of a quiet chord (0.03): a loud part at just below the
    // over limit plays whole; just above it, it is damage, all of it.
    for (float level : {k.over * 0.99f, k.over * 1.01f}) {
      SCOPED_TRACE(level);
      std::vector<Block> blocks;
      Add(blocks, kPerSecond, 0.03f);
      Add(blocks, kPerSecond, level);
      const std::vector<bool> plays = Plays(k.kind, blocks);
      for (size_t b = 0; b < blocks.size(); ++b) EXPECT_EQ(plays[b], b < kPerSecond || level < k.over) << "block " << b;
    }
    // A quiet song's crack: a block just above the over limit, between
    // blocks far above the song but below it (two fifths of the over
    // limit, which sets no level to measure the next against, and a
    // fifth), then the chord again. The crack goes whole; the chord before
    // and after it plays.
    std::vector<Block> blocks;
    Add(blocks, kPerSecond, 0.03f);
    Add(blocks, 1, k.over * 0.4f);
    Add(blocks, 1, k.over * 1.01f);
    Add(blocks, 2, k.over * 0.2f);
    Add(blocks, kPerSecond, 0.03f);
    const std::vector<bool> plays = Plays(k.kind, blocks);
    for (size_t b = 0; b < blocks.size(); ++b)
      EXPECT_EQ(plays[b], b < kPerSecond || b >= kPerSecond + 4u) << "block " << b;
    // The same crack below the over limit, where nothing tells it from a
    // loud part stepping in, plays.
    for (Block& b : blocks)
      if (b.level > k.over) b.level = k.over * 0.99f;
    for (bool p : Plays(k.kind, blocks)) EXPECT_TRUE(p);
  }
}

TEST(EngineDamagedBlocks, ARiseCountsAgainstTheSongsLevelOnceItHasPlayedAMoment) {
  // Opus: over 20. A block at 25 after `intro` blocks at `level`: a rise
  // where the song has played 0.2 s (7 blocks, not 6) and 25 is more than
  // four times its level (6.2, not 6.3).
  const struct {
    int intro;
    float level;
    bool silenced;
  } cases[] = {
      {6, 0.1f, false}, {7, 0.1f, true},  // the wait before the level counts
      {8, 6.2f, true},  {8, 6.3f, false},  // four times the song's level
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.intro << " blocks at " << c.level);
    std::vector<Block> blocks;
    Add(blocks, static_cast<size_t>(c.intro), c.level);
    Add(blocks, 1, 25.0f);
    Add(blocks, 4, 0.1f);
    const std::vector<bool> plays = Plays(Kind::kOpus, blocks);
    EXPECT_EQ(plays[static_cast<size_t>(c.intro)], !c.silenced);
    EXPECT_TRUE(plays.back());
  }
  // Two rising blocks in a row both go; the song after them plays.
  std::vector<Block> blocks;
  Add(blocks, 8, 0.1f);
  Add(blocks, 2, 25.0f);
  Add(blocks, 4, 0.1f);
  std::vector<bool> plays = Plays(Kind::kOpus, blocks);
  for (size_t b = 0; b < blocks.size(); ++b) EXPECT_EQ(plays[b], b < 8 || b >= 10) << "block " << b;
}

TEST(EngineDamagedBlocks, DamageTakesTheLouderSoundHalfASecondEitherSideOfIt) {
  // Vorbis (far 20): a second at 0.1, 24 blocks at 1.5 (beyond full scale,
  // louder than the song), a block at 25 (damage), 24 blocks at 1.5, a
  // second at 0.1. The 16 blocks (0.5 s) before the damage and the 16 after
  // it that are louder go with it; the 17th either side plays. A break the
  // format reports before a block at 1.5 does the same, the half second
  // after it counted from the break (the block after it is the first).
  for (bool reported : {false, true}) {
    SCOPED_TRACE(reported ? "a break reported" : "a block beyond the far limit");
    std::vector<Block> blocks;
    Add(blocks, kPerSecond, 0.1f);
    Add(blocks, 24, 1.5f);
    const size_t damage = blocks.size();
    if (reported) {
      blocks.push_back({1.5f, true});
    } else {
      Add(blocks, 1, 25.0f);
    }
    Add(blocks, 24, 1.5f);
    Add(blocks, kPerSecond, 0.1f);
    const size_t after = reported ? 16 : 17;
    const std::vector<bool> plays = Plays(Kind::kVorbis, blocks);
    EXPECT_TRUE(plays[damage - 17]);
    for (size_t b = damage - 16; b < damage + after; ++b) EXPECT_FALSE(plays[b]) << "block " << b;
    EXPECT_TRUE(plays[damage + after]);
    // Sound no louder than the song around it plays.
    EXPECT_TRUE(plays[static_cast<size_t>(kPerSecond) - 1]);
    EXPECT_TRUE(plays.back());
  }
  // Quieter sound near damage plays: a break amid the quiet chord costs
  // nothing of it.
  std::vector<Block> quiet;
  Add(quiet, 2 * kPerSecond, 0.1f);
  quiet[kPerSecond].broken = true;
  for (bool p : Plays(Kind::kVorbis, quiet)) EXPECT_TRUE(p);
}

TEST(EngineDamagedBlocks, PcmIsNeverDamage) {
  // A float file at any level, after any intro, with a break reported: all
  // of it plays as it is; a sample that is not a number plays as zero,
  // the rest of its block as it is.
  std::vector<Block> blocks;
  Add(blocks, kPerSecond, 0.03f);
  Add(blocks, 4, 9.0f);
  Add(blocks, 4, 1e6f);
  blocks.push_back({2.0f, true});
  blocks.push_back({2.0f, false, std::numeric_limits<float>::quiet_NaN()});
  Add(blocks, 4, 2.0f);
  std::vector<float> out;
  const std::vector<bool> plays = Plays(Kind::kPcm, blocks, &out);
  for (size_t b = 0; b < plays.size(); ++b) EXPECT_TRUE(plays[b]) << "block " << b;
  const size_t nan = (blocks.size() - 5) * kBlock;
  EXPECT_EQ(out[nan], 0.0f);
  EXPECT_EQ(out[nan + 1], -2.0f);
  EXPECT_EQ(out[kPerSecond * kBlock + 4 * kBlock], 1e6f);
}
