#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) and runs each for a
# bounded time. Each target starts from its seed corpus in
# tests/fuzz/corpus/<target>/ (made by tests/fuzz/make_corpus.sh from longer
# runs over real-world-like files), the inputs kept in tests/fuzz/found/<target>/
# and the test fixtures, so that the short runs start deep. A crash fails the
# run; each crash found becomes a fixture or a kept input. Leaks inside the
# libraries the targets call (not in this project's code) are suppressed by
# tests/fuzz/lsan.supp. A target with a dictionary (tests/fuzz/<target>.dict;
# the targets that read ID3v2 tags share id3v2_fuzz.dict, whose tokens build
# compressed frames and deflate bombs) runs with it. Each target keeps its
# work per input small; the time limit per input (60 s, libFuzzer's
# -timeout) is far beyond that even on a busy machine, and is there for an
# input that never ends.
#   FUZZ_SECONDS     seconds per target (default 20)
#   FUZZ_BUILD_DIR   build folder (default build-fuzz)
#   FUZZ_TARGET      run only this target
#   FUZZ_JOBS        parallel build jobs (default: the processors)
#   FUZZ_PARALLEL    targets fuzzed at once (default: the processors)
#   FUZZ_BUILD_ONLY  set: build the targets and run nothing
#   FUZZ_LONG        set: also the long runs of the generated tests (at the end)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
build=${FUZZ_BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DDJVP_FUZZ=ON -DDJVP_SANITIZE=ON -DDJVP_BUILD_PROGRAM=OFF -DDJVP_BUILD_TESTS=ON -DDJVP_WERROR=ON >/dev/null
# Only the fuzz targets (and what they link): the test programs are built
# and run under the sanitizers by the test command already.
targets=()
for src in tests/fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$build" -j"${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]}"
if [ -n "${FUZZ_BUILD_ONLY:-}" ]; then exit 0; fi
shopt -s nullglob
# The targets run side by side, as many at a time as there are processors
# (FUZZ_PARALLEL), each for its own bounded time.
parallel=${FUZZ_PARALLEL:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fuzz_one() {
  local name=$1 corpus="$work/$1.corpus" log="$work/$1.log" rc=0 dict=()
  mkdir -p "$corpus"
  case "$name" in
    analyze_fuzz|mpeg_tags_fuzz) dict=(-dict=tests/fuzz/id3v2_fuzz.dict) ;;
    *) if [ -f "tests/fuzz/$name.dict" ]; then dict=(-dict="tests/fuzz/$name.dict"); fi ;;
  esac
  local seeds=()
  for d in "tests/fuzz/corpus/$name" "tests/fuzz/found/$name" tests/fixtures/*/; do
    if [ -d "$d" ]; then seeds+=("$d"); fi
  done
  ASAN_OPTIONS=detect_leaks=1 LSAN_OPTIONS=suppressions="$PWD/tests/fuzz/lsan.supp" "$build/bin/$name" -max_total_time="$seconds" -max_len=262144 \
    -rss_limit_mb=2048 -timeout=60 -print_final_stats=1 "${dict[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || rc=$?
  echo "$rc" > "$work/$name.rc"
}
names=()
for src in tests/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  if [ -n "${FUZZ_TARGET:-}" ] && [ "$name" != "$FUZZ_TARGET" ]; then continue; fi
  names+=("$name")
  echo "fuzzing $name for ${seconds}s"
  fuzz_one "$name" &
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
done
wait
failed=0
for name in "${names[@]}"; do
  rc=$(cat "$work/$name.rc")
  echo "== $name"
  if [ "$rc" -ne 0 ]; then
    tail -n 80 "$work/$name.log"
    echo "fuzz target $name failed" >&2
    failed=$rc
  else
    tail -n 3 "$work/$name.log"
  fi
done
# Opt-in (FUZZ_LONG=1): the long runs of the generated tests, bounded in the
# test command: the hand-mixing sequences and the sets Auto Mix plays out of
# the decks' tests, and the sets round songs that end before their time
# (HANDMIX_SEQUENCES, HANDMIX_SETS and HANDMIX_ENDINGS for each seed of
# HANDMIX_SEEDS, default 20000 of each for each of 4111 1 2 3 4, side by side
# as FUZZ_PARALLEL allows) in the optimised build, the round trip of fields
# of several values against mutagen (DJVP_INTEROP_FILES per format, way and
# seed, default 45, over
# DJVP_INTEROP_SEEDS seeds, default 10) and the ID3v2 tags generated from the
# format's grammar (DJVP_ID3V2_CASES, default 1500) and the ID3v2 tags of hostile
# compressed frames (DJVP_ID3V2_HOSTILE_CASES, default 600, with larger bombs)
# in the optimised build, the seeded
# damage tests (MP3 frames, Ogg Vorbis and Opus pages, quiet songs in every
# lossy codec) over many more cases (DJVP_DAMAGE_CASES per song, default 500)
# and the seeded honest songs through every encoder and through lame's whole
# range (DJVP_HONEST_SONGS per encoder, and 12 times as many MP3s, default 40)
# under the sanitizers of this build, and WMA, APE and MP4 tags generated from their
# grammars against mutagen (DJVP_GRAMMAR_FILES per kind, default 200) in the
# optimised build.
if [ -n "${FUZZ_LONG:-}" ]; then
  cmake --build build -j"${FUZZ_JOBS:-$(nproc)}" --target decks_tests >/dev/null
  seeds=${HANDMIX_SEEDS:-4111 1 2 3 4}
  echo "== hand-mixing sequences, Auto Mix sets and sets of songs ending early: ${HANDMIX_SEQUENCES:-20000}, ${HANDMIX_SETS:-20000} and ${HANDMIX_ENDINGS:-20000} for each seed of $seeds"
  for seed in $seeds; do
    (rc=0
     HANDMIX_SEED=$seed HANDMIX_SEQUENCES=${HANDMIX_SEQUENCES:-20000} HANDMIX_SETS=${HANDMIX_SETS:-20000} \
       HANDMIX_ENDINGS=${HANDMIX_ENDINGS:-20000} QT_QPA_PLATFORM=offscreen \
       build/bin/decks_tests --gtest_filter='HandMixSequences.*' --gtest_brief=1 >"$work/handmix.$seed.log" 2>&1 || rc=$?
     echo "$rc" >"$work/handmix.$seed.rc") &
    while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  done
  wait
  for seed in $seeds; do
    grep -E '^\[ handmix \]|^sequence|^set|^ending|^  \{' "$work/handmix.$seed.log" || true
    if [ "$(cat "$work/handmix.$seed.rc")" -ne 0 ]; then
      tail -n 40 "$work/handmix.$seed.log"
      failed=1
    fi
  done
  cmake --build build -j"${FUZZ_JOBS:-$(nproc)}" --target taglib_tests >/dev/null
  echo "== several values against mutagen: ${DJVP_INTEROP_FILES:-45} files per format, way and seed, ${DJVP_INTEROP_SEEDS:-10} seeds"
  DJVP_INTEROP_FILES=${DJVP_INTEROP_FILES:-45} DJVP_INTEROP_SEEDS=${DJVP_INTEROP_SEEDS:-10} \
    build/bin/taglib_tests --gtest_filter='InteropRoundTrip.*' --gtest_brief=1 || failed=1
  echo "== WMA, APE and MP4 tags from their grammars against mutagen: ${DJVP_GRAMMAR_FILES:-200} files per kind"
  DJVP_GRAMMAR_FILES=${DJVP_GRAMMAR_FILES:-200} build/bin/taglib_tests --gtest_filter='TagGrammar.*' --gtest_brief=1 || failed=1
  echo "== ID3v2 tags from the format's grammar against mutagen: ${DJVP_ID3V2_CASES:-1500} tags"
  DJVP_ID3V2_CASES=${DJVP_ID3V2_CASES:-1500} build/bin/taglib_tests --gtest_filter='Id3v2Generated.*' --gtest_brief=1 || failed=1
  echo "== ID3v2 tags of hostile compressed frames against mutagen and the inflation budget: ${DJVP_ID3V2_HOSTILE_CASES:-600} tags"
  FUZZ_LONG=1 DJVP_ID3V2_HOSTILE_CASES=${DJVP_ID3V2_HOSTILE_CASES:-600} build/bin/taglib_tests \
    --gtest_filter='Id3v2HostileGenerated.*' --gtest_brief=1 || failed=1
  cmake --build "$build" -j"${FUZZ_JOBS:-$(nproc)}" --target engine_tests
  echo "== damaged MP3s, Ogg songs and quiet songs, ${DJVP_DAMAGE_CASES:-500} cases per song"
  DJVP_DAMAGE_CASES=${DJVP_DAMAGE_CASES:-500} "$build/bin/engine_tests" \
    --gtest_filter='EngineDamaged*.SeededDamage*' || failed=1
  echo "== honest songs, ${DJVP_HONEST_SONGS:-40} per encoder, 12 times as many through lame"
  DJVP_HONEST_SONGS=${DJVP_HONEST_SONGS:-40} "$build/bin/engine_tests" \
    --gtest_filter='EngineHonestSongs.Seeded*' || failed=1
  seeds=${DJVP_CHANGED_FILE_SEEDS:-6601 1 2 3}
  echo "== songs whose file another program changes while they play, ${DJVP_CHANGED_FILE_CASES:-400} cases for each seed of $seeds"
  for seed in $seeds; do
    DJVP_CHANGED_FILE_SEED=$seed DJVP_CHANGED_FILE_CASES=${DJVP_CHANGED_FILE_CASES:-400} "$build/bin/engine_tests" \
      --gtest_filter='FileChanged.Seeded*' --gtest_brief=1 || failed=1
  done
fi
exit "$failed"
