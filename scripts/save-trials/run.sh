#!/usr/bin/env bash
# Trials of the tag library's saves from outside, each save or read a
# process of its own (driver.cpp): saves killed at a chosen system call or
# stalled there (strace), songs with names in two folders, another program
# changing a song between the analysis and the save (mutagen), a full file
# system. Prints one line of figures per trial; exits non-zero when a trial
# found a damaged, mixed or wrongly restored file.
#
#   scripts/save-trials/run.sh [build folder]     (default: build)
#
# Rounds per trial: ROUNDS_KILL, ROUNDS_REUSE, ROUNDS_TWO_SAVES,
# ROUNDS_TWO_SAVES_PLAIN, ROUNDS_READS, ROUNDS_OTHER_PROGRAM,
# ROUNDS_KILL_CALLS, ROUNDS_FULL, ROUNDS_DURING, ROUNDS_JOURNAL,
# ROUNDS_MARK_CALLS, ROUNDS_RANDOM (seed SEED_RANDOM), ROUNDS_GROW,
# ROUNDS_GENERATED, ROUNDS_PAIRS (seed SEED_PAIRS), ROUNDS_PAIRS_FULL,
# ROUNDS_POWERCUT (seed SEED_POWERCUT, TEARS_POWERCUT), ROUNDS_TWO_RUNS (environment). TRIALS (a list of numbers, say "8 9 10")
# runs only those. The full file system trial
# mounts a small tmpfs and needs root; it is skipped otherwise. The tools
# come from scripts/install-deps.sh. Not part of the test command (whose
# seeded trial of the same kind, SaveTrials in the tag library's tests,
# trial 13 runs longer).
set -uo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
work=$(mktemp -d /tmp/save-trials-XXXXXX)
trap 'umount "$work/full" "$work/t16tmpfs" 2>/dev/null; rm -rf "$work"' EXIT

driver=$work/driver
# The libraries the driver links, up to date with the sources it is built from.
cmake --build "$build" --target sonavex_core automation safefile >/dev/null || exit 1
g++ -std=c++20 -O1 -Itaglib -Itaglib/include -Iautomation/include -I. scripts/save-trials/driver.cpp \
  "$build/taglib/libsonavex_core.a" "$build/automation/libautomation.a" "$build/safefile/libsafefile.a" -lz \
  -o "$driver" || exit 1
py=/usr/bin/python3
bad=0

# The songs: an MP3 of about 4.5 MB with an ID3v2 and an APE tag titled
# "Old", a small MP3 to save beside it, a cover picture, FLAC files with and
# without padding.
ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=280 -b:a 128k "$work/song.mp3"
ffmpeg -loglevel error -f lavfi -i sine=frequency=330:duration=5 -b:a 128k "$work/small.mp3"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240 -frames:v 1 "$work/cover.jpg"
"$driver" save "$work/song.mp3" id3v2 Old >/dev/null && "$driver" save "$work/song.mp3" ape Old >/dev/null || exit 1
ffmpeg -loglevel error -f lavfi -i sine=frequency=440:duration=20 "$work/padded.flac"
cp "$work/padded.flac" "$work/nopad.flac"
metaflac --remove --block-type=PADDING --dont-use-padding "$work/nopad.flac"
export DRIVER_COVER=$work/cover.jpg

field() { sed -E "s/.*$1=([^ ]*).*/\1/"; }
leftovers() { find "$@" -name '.sonavex-*' | wc -l; }

# 1. A save through folder A killed when it cuts the file; then a read and
#    a save through folder B, a read and a sweep through A.
trial_other_folder() {
  local rounds=${ROUNDS_KILL:-20} torn=0 failed=0 undone=0 left=0
  for ((i = 0; i < rounds; ++i)); do
    local d=$work/t1/$i
    mkdir -p "$d/a" "$d/b"
    cp "$work/song.mp3" "$d/a/song.mp3"
    ln "$d/a/song.mp3" "$d/b/song.mp3"
    (strace -f -o /dev/null -e inject=ftruncate:signal=KILL "$driver" save "$d/a/song.mp3" ape X >/dev/null 2>&1; true) 2>/dev/null
    if [ "$("$driver" analyse "$d/b/song.mp3" | field ape)" != Old ] || ! cmp -s "$d/b/song.mp3" "$work/song.mp3"; then
      ((++torn))
    fi
    "$driver" save "$d/b/song.mp3" ape FromB >/dev/null || ((++failed))
    cp "$work/small.mp3" "$d/a/other.mp3"
    "$driver" save "$d/a/other.mp3" ape Y >/dev/null  # sweeps folder A
    [ "$("$driver" analyse "$d/a/song.mp3" | field ape)" = FromB ] || ((++undone))
    left=$((left + $(leftovers "$d")))
  done
  echo "1 other folder: $rounds kills at the cut; torn reads through B $torn, failed saves through B $failed," \
       "later saves undone $undone, leftovers $left"
  ((torn + failed + undone + left == 0)) || bad=1
}

# 2. A save of a song with two names killed when it cuts the file; the user
#    deletes both names and makes a new file; the next save in the folder
#    sweeps it.
trial_reuse() {
  local rounds=${ROUNDS_REUSE:-20} reused=0 written=0 left=0 reusedAll=0 writtenAll=0
  for ((i = 0; i < rounds; ++i)); do
    local d=$work/t2/$i
    mkdir -p "$d"
    cp "$work/song.mp3" "$d/song.mp3"
    ln "$d/song.mp3" "$d/twin.mp3"
    cp "$work/small.mp3" "$d/other.mp3"
    local ino
    ino=$(stat -c %i "$d/song.mp3")
    (strace -f -o /dev/null -e inject=ftruncate:signal=KILL "$driver" save "$d/song.mp3" ape X >/dev/null 2>&1; true) 2>/dev/null
    rm "$d/song.mp3" "$d/twin.mp3"
    echo fresh >"$d/new.txt"
    [ "$(stat -c %i "$d/new.txt")" = "$ino" ] && ((++reused))
    "$driver" save "$d/other.mp3" ape Y >/dev/null
    [ "$(cat "$d/new.txt")" = fresh ] || ((++written))
    left=$((left + $(leftovers "$d")))
    # The same, the user deleting the journal's names too.
    cp "$work/song.mp3" "$d/song.mp3"
    ln "$d/song.mp3" "$d/twin.mp3"
    ino=$(stat -c %i "$d/song.mp3")
    (strace -f -o /dev/null -e inject=ftruncate:signal=KILL "$driver" save "$d/song.mp3" ape X >/dev/null 2>&1; true) 2>/dev/null
    rm -f "$d/song.mp3" "$d/twin.mp3" "$d"/.sonavex-*
    echo fresh >"$d/new2.txt"
    [ "$(stat -c %i "$d/new2.txt")" = "$ino" ] && ((++reusedAll))
    "$driver" save "$d/other.mp3" ape Z >/dev/null
    [ "$(cat "$d/new2.txt")" = fresh ] || ((++writtenAll))
  done
  echo "2 reuse: $rounds kills, names deleted: inode number taken by the new file $reused, new file written $written," \
       "leftovers $left; journal deleted too: number taken $reusedAll, new file written $writtenAll"
  ((written + writtenAll + left == 0)) || bad=1
}

# 3. Two saves of one song at once: a new title and cover, stalled half a
#    second before it copies the audio, and an APE tag through another name
#    started 0 to 1.5 s later. The file must end as one save's whole result
#    (the first alone, the second alone, or both one after the other), and
#    no save reported as done may be lost.
trial_two_saves() {
  local linked=$1 rounds=$2 mixed=0 lost=0 firstOk=0 secondOk=0 refused=0
  for ((i = 0; i < rounds; ++i)); do
    local d=$work/t3$linked/$i
    mkdir -p "$d/other"
    cp "$work/song.mp3" "$d/song.mp3"
    local second=$d/song.mp3
    if [ "$linked" = linked ]; then
      ln "$d/song.mp3" "$d/other/song.mp3"
      second=$d/other/song.mp3
    fi
    strace -f -o /dev/null -e inject=copy_file_range:delay_enter=500000:when=1 \
      "$driver" save "$d/song.mp3" id3v2-cover First >"$d/r1" 2>&1 &
    sleep "$(awk -v r="$RANDOM" 'BEGIN { printf "%.2f", r / 32768 * 1.5 }')"
    "$driver" save "$second" ape Second >"$d/r2" 2>&1
    wait
    local r1 r2 now title pictures ape
    r1=$(cat "$d/r1") r2=$(cat "$d/r2")
    now=$("$driver" analyse "$d/song.mp3")
    title=$(field id3v2 <<<"$now") pictures=$(field pictures <<<"$now") ape=$(field ape <<<"$now")
    [ "$r1" = ok ] && ((++firstOk))
    [ "$r2" = ok ] && ((++secondOk))
    [[ "$r1$r2" == *fail* ]] && ((++refused))
    case "$(field format <<<"$now") $title $pictures $ape" in
      "1 First 1 Old" | "1 First 1 Second" | "1 Old 0 Second") ;;
      *) ((++mixed)) ;;
    esac
    [ "$r1" = ok ] && [ "$title" != First ] && ((++lost))
    [ "$r2" = ok ] && [ "$ape" != Second ] && ((++lost))
  done
  echo "3 two saves ($linked): $rounds rounds; first saved $firstOk, second saved $secondOk, rounds with a refused" \
       "save $refused; mixed files $mixed, saves reported done and lost $lost"
  ((mixed + lost == 0)) || bad=1
}

# 4. Reads of the whole song through another name (through the library's
#    file reader) while the song is saved again and again: each read must
#    see a state that a save left, known from the same saves made before on
#    a copy (the saves write the same bytes each time).
trial_reads() {
  local saves=${ROUNDS_READS:-100}
  local d=$work/t4
  mkdir -p "$d/other" "$d/replay"
  cp "$work/song.mp3" "$d/song.mp3"
  ln "$d/song.mp3" "$d/other/song.mp3"
  cp "$work/song.mp3" "$d/replay/song.mp3"
  save_n() {
    if (($2 % 2)); then "$driver" save "$1" id3v2-cover "Cover $2"; else "$driver" save "$1" ape "T$2"; fi
  }
  "$driver" reads "$d/replay/song.mp3" 1 >"$d/states"
  for ((i = 0; i < saves; ++i)); do
    save_n "$d/replay/song.mp3" "$i" >/dev/null
    "$driver" reads "$d/replay/song.mp3" 1 >>"$d/states"
  done
  local started=$EPOCHREALTIME
  (for ((i = 0; i < saves; ++i)); do save_n "$d/song.mp3" "$i"; done >"$d/saves"
   echo "$EPOCHREALTIME" >"$d/ended") &
  local saver=$!
  while kill -0 "$saver" 2>/dev/null; do "$driver" reads "$d/other/song.mp3" 10 >>"$d/seen"; done
  wait "$saver"
  local total whole busy torn
  total=$(wc -l <"$d/seen")
  busy=$(grep -c '^error' "$d/seen")
  whole=$(grep -v '^error' "$d/seen" | grep -cxFf "$d/states")
  torn=$((total - busy - whole))
  echo "4 reads: $total whole-file reads during $saves saves ($(grep -c '^ok' "$d/saves") done in" \
       "$(awk -v a="$started" -v b="$(cat "$d/ended")" 'BEGIN { printf "%.1f", b - a }') s): a state a save left" \
       "$whole, refused (busy) $busy, torn $torn"
  ((torn == 0)) || bad=1
}

# 5. Mutagen adds a genre to a FLAC file between our analysis and our save.
trial_other_program() {
  local rounds=${ROUNDS_OTHER_PROGRAM:-5} refused=0 kept=0 total=0
  for fixture in padded nopad; do
    for linked in plain linked; do
      for ((i = 0; i < rounds; ++i)); do
        local d=$work/t5/$fixture-$linked-$i
        mkdir -p "$d"
        cp "$work/$fixture.flac" "$d/song.flac"
        [ "$linked" = linked ] && ln "$d/song.flac" "$d/twin.flac"
        mkfifo "$d/in"
        "$driver" save "$d/song.flac" flac Ours --wait <"$d/in" >"$d/out" &
        exec 3>"$d/in"
        until grep -q analysed "$d/out" 2>/dev/null; do sleep 0.01; done
        $py -c 'import sys, mutagen.flac as m; f = m.FLAC(sys.argv[1]); f["genre"] = "Added"; f.save()' "$d/song.flac"
        echo >&3
        exec 3>&-
        wait
        ((++total))
        grep -q '^fail 213' "$d/out" && ((++refused))
        metaflac --show-tag=GENRE "$d/song.flac" | grep -qix genre=Added &&
          ! metaflac --show-tag=TITLE "$d/song.flac" | grep -q Ours && ((++kept))
      done
    done
  done
  echo "5 other program: $total saves after mutagen's change: refused with 213 $refused, genre kept and nothing" \
       "written $kept"
  ((refused == total && kept == total)) || bad=1
}

# 6. Saves killed at the n-th call of each system call that changes a file:
#    a tag that grows (a cover: the audio moves) and one that shrinks (the
#    file is cut), of a song with one name and of one with two. Afterwards
#    (a read through the other name, then a sweep) the song must be the old
#    or the new one under every name, and nothing of the save left.
trial_kills() {
  local kills=0 damaged=0 left=0
  local d=$work/t6
  for save in "id3v2-cover New" "ape X"; do
    for linked in plain linked; do
      local newSum oldSum
      rm -rf "$d/ref"
      mkdir -p "$d/ref"
      cp "$work/song.mp3" "$d/ref/song.mp3"
      # shellcheck disable=SC2086
      "$driver" save "$d/ref/song.mp3" $save >/dev/null
      newSum=$(sha1sum <"$d/ref/song.mp3") oldSum=$(sha1sum <"$work/song.mp3")
      for call in pwrite64 copy_file_range ftruncate fsync linkat renameat renameat2 unlinkat fsetxattr fremovexattr \
                  utimensat openat; do
        for ((n = 1; n <= ${ROUNDS_KILL_CALLS:-12}; ++n)); do
          rm -rf "$d/run"
          mkdir -p "$d/run/other"
          cp "$work/song.mp3" "$d/run/song.mp3"
          local names=1 other=$d/run/song.mp3
          if [ "$linked" = linked ]; then
            ln "$d/run/song.mp3" "$d/run/other/song.mp3"
            names=2 other=$d/run/other/song.mp3
          fi
          # shellcheck disable=SC2086
          (strace -f -o /dev/null -e inject="$call":signal=KILL:when="$n" \
            "$driver" save "$d/run/song.mp3" $save >/dev/null 2>&1; exit $?) 2>/dev/null
          (($? == 0)) && break  # the save ran through: no n-th call
          ((++kills))
          "$driver" analyse "$other" >/dev/null
          cp "$work/small.mp3" "$d/run/x.mp3"
          "$driver" save "$d/run/x.mp3" ape X >/dev/null  # sweeps the folder
          local a b
          a=$(sha1sum <"$d/run/song.mp3") b=$(sha1sum <"$other")
          if [ "$a" != "$b" ] || { [ "$a" != "$newSum" ] && [ "$a" != "$oldSum" ]; } ||
             [ "$(stat -c %h "$d/run/song.mp3")" != "$names" ]; then
            ((++damaged))
          fi
          left=$((left + $(leftovers "$d/run")))
        done
      done
    done
  done
  echo "6 kills: $kills saves killed; damaged $damaged, leftovers $left"
  ((damaged + left == 0)) || bad=1
}

# 7. Saves into a full file system (a small tmpfs, filled to a different
#    level each round): the song is the old or the new one, nothing left.
trial_full() {
  if [ "$(id -u)" != 0 ]; then
    echo "7 full disk: skipped (needs root for the tmpfs)"
    return
  fi
  local rounds=${ROUNDS_FULL:-60} failed=0 damaged=0 left=0 newSum oldSum
  mkdir -p "$work/full"
  mount -t tmpfs -o size=16m tmpfs "$work/full" || return
  local ref=$work/t7ref
  mkdir -p "$ref"
  cp "$work/song.mp3" "$ref/song.mp3"
  "$driver" save "$ref/song.mp3" id3v2-cover New >/dev/null
  newSum=$(sha1sum <"$ref/song.mp3") oldSum=$(sha1sum <"$work/song.mp3")
  for ((i = 0; i < rounds; ++i)); do
    find "$work/full" -mindepth 1 -delete
    mkdir -p "$work/full/other"
    cp "$work/song.mp3" "$work/full/song.mp3"
    ((i % 2)) && ln "$work/full/song.mp3" "$work/full/other/song.mp3"
    local free
    free=$(($(stat -f -c '%a*%S' "$work/full")))
    local fill=$((free - (i * 1013 * 1024 % (10 << 20)) - 4096 * (i % 7)))
    ((fill > 0)) && head -c "$fill" /dev/zero >"$work/full/filler" 2>/dev/null
    "$driver" save "$work/full/song.mp3" id3v2-cover New >/dev/null 2>&1 || ((++failed))
    rm -f "$work/full/filler"
    "$driver" analyse "$work/full/song.mp3" >/dev/null
    local a
    a=$(sha1sum <"$work/full/song.mp3")
    [ "$a" != "$newSum" ] && [ "$a" != "$oldSum" ] && ((++damaged))
    left=$((left + $(leftovers "$work/full")))
  done
  umount "$work/full"
  echo "7 full disk: $rounds saves ($failed failed); damaged $damaged, leftovers $left"
  ((damaged + left == 0)) || bad=1
}

# 8. Another program saves the song while ours is stalled at one system
#    call (the audio copy, a sync, the link of the new file, the exchange
#    of the names, a write within one page): it replaces the song by a
#    rename, as most taggers save, or writes into it. Ours must then fail
#    (213) or have finished before, and their change must stand.
trial_other_program_during_save() {
  local rounds=${ROUNDS_DURING:-3} total=0 refused=0 lost=0 unseen=0 damaged=0 left=0
  local d=$work/t8
  for save in "ape X" "id3v2 Y"; do
    for linked in plain linked; do
      for call in copy_file_range fsync linkat renameat2 pwrite64; do
        for how in rename inplace inplace-keeping-time chmod; do
          for ((i = 0; i < rounds; ++i)); do
            rm -rf "$d"
            mkdir -p "$d/other"
            cp "$work/song.mp3" "$d/song.mp3"
            touch -d '2 hours ago' "$d/song.mp3"
            [ "$linked" = linked ] && ln "$d/song.mp3" "$d/other/song.mp3"
            mkfifo "$d/in"
            # shellcheck disable=SC2086
            strace -f -o /dev/null -e inject="$call":delay_enter=700000:when=1 \
              "$driver" save "$d/song.mp3" $save --wait <"$d/in" >"$d/out" 2>/dev/null &
            exec 3>"$d/in"
            until grep -q analysed "$d/out" 2>/dev/null; do sleep 0.01; done
            echo >&3
            exec 3>&-
            sleep 0.25
            # Their change leaves a mark of its own in the song's bytes (or
            # gives it another mode; or writes and puts the modification
            # time back, as a file system that keeps it still would).
            local theirs="theirs-$i-$RANDOM$RANDOM"
            case $how in
              rename)
                $py -c 'import os, sys; p = sys.argv[1]; b = open(p, "rb").read()
open(p + ".tmp", "wb").write(b + sys.argv[2].encode()); os.rename(p + ".tmp", p)' "$d/song.mp3" "$theirs" ;;
              inplace)
                $py -c 'import sys; f = open(sys.argv[1], "r+b"); f.seek(2000000); f.write(sys.argv[2].encode())' \
                  "$d/song.mp3" "$theirs" ;;
              inplace-keeping-time)
                $py -c 'import os, sys; p = sys.argv[1]; st = os.stat(p); f = open(p, "r+b"); f.seek(2000000)
f.write(sys.argv[2].encode()); f.close(); os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))' "$d/song.mp3" "$theirs" ;;
              chmod) chmod 600 "$d/song.mp3" ;;
            esac
            wait
            ((++total))
            grep -q '^fail 213' "$d/out" && ((++refused))
            if grep -q '^ok' "$d/out" && { { [ "$how" != chmod ] && ! grep -qaF "$theirs" "$d/song.mp3"; } ||
                                            { [ "$how" = chmod ] && [ "$(stat -c %a "$d/song.mp3")" != 600 ]; }; }; then
              # A write that keeps the song's length and time, made while
              # the exchange itself runs, is the one change a replacing
              # save cannot see.
              if [ "$call" = renameat2 ] && [ "$how" = inplace-keeping-time ]; then
                ((++unseen))
              else
                ((++lost))
                echo "  lost: $save, $linked, stalled at $call, their $how" >&2
              fi
            fi
            if [ "$how" = chmod ] && [ "$(stat -c %a "$d/song.mp3")" != 600 ]; then
              ((++lost))
              echo "  mode undone: $save, $linked, stalled at $call" >&2
            fi
            [ "$("$driver" analyse "$d/song.mp3" | field format)" = 1 ] || ((++damaged))
            left=$((left + $(leftovers "$d")))
          done
        done
      done
    done
  done
  echo "8 another program during ours: $total saves stalled at a call while another program renamed or wrote" \
       "the song (or wrote and put its time back, or changed its mode): refused with 213 $refused, their change" \
       "lost or undone $lost (and $unseen in the exchange call itself, which keeps length and time), damaged" \
       "$damaged, leftovers $left"
  ((lost + damaged + left == 0)) || bad=1
}

# 9. A rewrite of a song with two names killed when it cuts the file (the
#    copy of the old song is then complete); then the copy is cut to 1,000
#    bytes, or the folder holding the copy and the name saved is deleted.
#    Every read and save through the name left must fail with 215 and
#    leave the song as it is; none may report success.
trial_journal_damaged() {
  local rounds=${ROUNDS_JOURNAL:-10} total=0 good=0 written=0 refused=0
  for damage in cut folder; do
    for ((i = 0; i < rounds; ++i)); do
      local d=$work/t9/$damage-$i
      mkdir -p "$d/a" "$d/b"
      cp "$work/song.mp3" "$d/a/song.mp3"
      ln "$d/a/song.mp3" "$d/b/song.mp3"
      (strace -f -o /dev/null -e inject=ftruncate:signal=KILL "$driver" save "$d/a/song.mp3" ape X >/dev/null 2>&1; true) 2>/dev/null
      if [ "$damage" = cut ]; then
        truncate -s 1000 "$d"/a/.sonavex-copy-*
      else
        rm -r "$d/a"
      fi
      local before
      before=$(sha1sum <"$d/b/song.mp3")
      for try in 1 2; do
        ((++total))
        local seen
        seen=$("$driver" analyse "$d/b/song.mp3")
        if [ "$(field error <<<"$seen")" = 215 ]; then ((++refused)); else ((++good)); fi
        ((++total))
        seen=$("$driver" save "$d/b/song.mp3" ape Y)
        if [ "$seen" = "fail 215" ]; then ((++refused)); else ((++good)); fi
      done
      [ "$(sha1sum <"$d/b/song.mp3")" = "$before" ] || ((++written))
    done
  done
  echo "9 damaged journal: $total reads and saves after a cut copy or a deleted journal folder: refused with 215" \
       "$refused, reported good $good, songs written $written"
  ((good + written == 0)) || bad=1
}

# 10. Rewrites of a song with names in two folders killed at the n-th call
#     of each system call that changes a file, the edges of the mark among
#     them (its setting and removal, the journal's names made and removed);
#     then only a read through the other folder's name: no copy, extra name
#     or mark may be left, and the song is the old or the new one.
trial_mark_edges() {
  local kills=0 damaged=0 left=0 marked=0 newSum oldSum
  local d=$work/t10
  for save in "ape X" "id3v2-cover New"; do
    rm -rf "$d/ref"
    mkdir -p "$d/ref"
    cp "$work/song.mp3" "$d/ref/song.mp3"
    # shellcheck disable=SC2086
    "$driver" save "$d/ref/song.mp3" $save >/dev/null
    newSum=$(sha1sum <"$d/ref/song.mp3") oldSum=$(sha1sum <"$work/song.mp3")
    for call in fsetxattr fremovexattr linkat unlinkat fsync pwrite64 copy_file_range ftruncate utimensat openat; do
      for ((n = 1; n <= ${ROUNDS_MARK_CALLS:-12}; ++n)); do
        rm -rf "$d/run"
        mkdir -p "$d/run/a" "$d/run/b"
        cp "$work/song.mp3" "$d/run/a/song.mp3"
        ln "$d/run/a/song.mp3" "$d/run/b/song.mp3"
        # shellcheck disable=SC2086
        (strace -f -o /dev/null -e inject="$call":signal=KILL:when="$n" \
          "$driver" save "$d/run/a/song.mp3" $save >/dev/null 2>&1; exit $?) 2>/dev/null
        (($? == 0)) && break
        ((++kills))
        "$driver" analyse "$d/run/b/song.mp3" >/dev/null
        left=$((left + $(leftovers "$d/run")))
        $py -c 'import os, sys; sys.exit(0 if "user.sonavex.rewrite" in os.listxattr(sys.argv[1]) else 1)' \
          "$d/run/b/song.mp3" && ((++marked))
        local a
        a=$(sha1sum <"$d/run/b/song.mp3")
        [ "$a" != "$newSum" ] && [ "$a" != "$oldSum" ] && ((++damaged))
      done
    done
  done
  echo "10 kills at the mark's edges: $kills saves killed, then one read through the other folder; leftovers" \
       "$left, marks left $marked, damaged $damaged"
  ((left + marked + damaged == 0)) || bad=1
}

# 11. A seeded random trial: a save (7 kinds: ID3v2 in place or with a cover,
#     APE, generic, FLAC comment, of an MP3 or a FLAC file without
#     padding) of a song with one name or two, killed at the n-th call of a
#     random system call (or run through); then another program through
#     either name: mutagen adds a composer, a write of a few bytes (which may
#     put the modification time back), a copy renamed over the name, ffmpeg
#     remuxing it into a new file renamed over it, a mode change, or
#     nothing; then our read or save through either name. Nothing they did
#     may be undone (their bytes stay under their name; a song refused with
#     215 is as they left it), a song nobody wrote is the old or the new one
#     and never refused, nothing of ours is left after a read or save that
#     was not refused (through the killed song's names), and a save of ours
#     reported done leaves a song that reads with their change in it.
trial_random() {
  local rounds=${ROUNDS_RANDOM:-450} seed=${SEED_RANDOM:-4711}
  local kills=0 through=0 undone=0 damaged=0 left=0 refusedAlone=0 badSave=0
  declare -A outcome=()
  RANDOM=$seed
  local calls=(pwrite64 copy_file_range ftruncate fsync linkat renameat2 unlinkat fsetxattr fremovexattr utimensat openat)
  local saves=("id3v2 New" "id3v2-cover New" "ape X" "generic Gen" "flac Flac")
  local others=(composer write write-keeping-time rename remux chmod nothing)
  local d=$work/t11
  # The new song of each save, and the calls each save makes (of a song
  # with one name and with two), each as often as it makes it.
  declare -A newSums=() made=()
  mkdir -p "$d/ref"
  local s l
  for s in "${saves[@]}"; do
    local src=song.mp3 ext=mp3
    [[ $s == flac* ]] && src=nopad.flac ext=flac
    cp "$work/$src" "$d/ref/song.$ext"
    # shellcheck disable=SC2086
    "$driver" save "$d/ref/song.$ext" $s >/dev/null
    newSums[$s]=$(sha1sum <"$d/ref/song.$ext")
    for l in 0 1; do
      rm -rf "$d/ref"/*
      cp "$work/$src" "$d/ref/song.$ext"
      ((l)) && ln "$d/ref/song.$ext" "$d/ref/twin"
      # shellcheck disable=SC2086
      strace -f -c -o "$d/calls" "$driver" save "$d/ref/song.$ext" $s >/dev/null 2>&1
      made[$s/$l]=$(awk -v want=" ${calls[*]} " 'index(want, " " $NF " ") { for (k = 1; k <= $4; k++) printf "%s:%d ", $NF, k }' \
        "$d/calls")
    done
  done
  for ((i = 0; i < rounds; ++i)); do
    local save=${saves[RANDOM % ${#saves[@]}]} linked=$((RANDOM % 2))
    local other=${others[RANDOM % ${#others[@]}]} theirB=$((RANDOM % 2)) oursB=$((RANDOM % 2))
    local follow=$((RANDOM % 2)) src=song.mp3 ext=mp3
    # One of the calls the save makes, at one of the times it makes it.
    local -a points
    read -r -a points <<<"${made[$save/$linked]}"
    local point=${points[RANDOM % ${#points[@]}]}
    local call=${point%%:*} n=${point##*:}
    [[ $save == flac* ]] && src=nopad.flac ext=flac
    ((linked)) || theirB=0 oursB=0
    rm -rf "$d/run"
    mkdir -p "$d/run/a" "$d/run/b"
    local a=$d/run/a/song.$ext b=$d/run/b/song.$ext
    cp "$work/$src" "$a"
    ((linked)) && ln "$a" "$b"
    local oldSum newSum=${newSums[$save]}
    oldSum=$(sha1sum <"$a")
    # shellcheck disable=SC2086
    (strace -f -o /dev/null -e inject="$call":signal=KILL:when="$n" "$driver" save "$a" $save >/dev/null 2>&1
     exit $?) 2>/dev/null
    if (($? == 0)); then ((++through)); else ((++kills)); fi
    local theirs=$a mark="theirs-$seed-$i" wrote=1 split=0
    ((theirB)) && theirs=$b
    case $other in
      composer)
        $py -c 'import sys, mutagen
from mutagen.id3 import TCOM
f = mutagen.File(sys.argv[1])
if f.tags is None: f.add_tags()
if type(f).__name__ == "MP3": f.tags.add(TCOM(encoding=3, text=[sys.argv[2]]))
else: f.tags["composer"] = [sys.argv[2]]
f.save()' "$theirs" "$mark" 2>/dev/null || wrote=0 ;;
      write | write-keeping-time)
        $py -c 'import os, sys; p = sys.argv[1]; st = os.stat(p); f = open(p, "r+b"); f.seek(st.st_size // 2)
f.write(sys.argv[2].encode()); f.close()
if sys.argv[3] == "write-keeping-time": os.utime(p, ns=(st.st_atime_ns, st.st_mtime_ns))' "$theirs" "$mark" "$other" ;;
      rename)
        $py -c 'import os, sys; p = sys.argv[1]; b = bytearray(open(p, "rb").read()); h = len(b) // 2
b[h:h + len(sys.argv[2])] = sys.argv[2].encode(); open(p + ".tmp", "wb").write(b); os.rename(p + ".tmp", p)' \
          "$theirs" "$mark"
        split=$linked ;;
      remux)
        if ffmpeg -loglevel error -i "$theirs" -map 0:a -c copy -metadata "composer=$mark" "$theirs.tmp.$ext" 2>/dev/null; then
          mv "$theirs.tmp.$ext" "$theirs"
          split=$linked
        else
          rm -f "$theirs.tmp.$ext"
          wrote=0
        fi ;;
      chmod) chmod 600 "$theirs"; wrote=0 ;;
      nothing) wrote=0 ;;
    esac
    local theirSum
    theirSum=$(sha1sum <"$theirs")
    local ours=$a result
    ((oursB)) && ours=$b
    if ((follow)); then
      # shellcheck disable=SC2086
      result=$("$driver" save "$ours" $save)
    else
      result=$("$driver" analyse "$ours" | sed -E 's/^format=0 .*error=([0-9]+).*/read \1/; s/^format=.*/ok/')
    fi
    ((split)) && "$driver" analyse "$([ "$theirs" = "$a" ] && echo "$b" || echo "$a")" >/dev/null
    local refused=0 now
    [[ $result == *215* ]] && refused=1
    now=$(sha1sum <"$theirs")
    local key="$other: $result"
    outcome[$key]=$((${outcome[$key]:-0} + 1))
    local bad=""
    if ((refused)); then
      ((wrote)) || { ((++refusedAlone)); bad="refused though nobody wrote"; }
      [ "$now" = "$theirSum" ] || { ((++undone)); bad="refused song written"; }
    elif ((wrote)); then
      if ! grep -qaF "$mark" "$theirs" && ! $py -c 'import sys, mutagen
f = mutagen.File(sys.argv[1]); sys.exit(0 if f and f.tags and sys.argv[2] in str(f.tags) else 1)' "$theirs" "$mark" 2>/dev/null
      then
        ((++undone)); bad="their change undone"
      fi
    elif [[ $result != ok ]] || ((!follow)); then
      if [ "$now" != "$oldSum" ] && [ "$now" != "$newSum" ]; then ((++damaged)); bad="neither old nor new"; fi
    fi
    if ((follow)) && [ "$result" = ok ]; then
      [ "$("$driver" analyse "$ours" | field format)" != 0 ] || { ((++badSave)); bad="our save left a song that does not read"; }
    fi
    [ "$other" = chmod ] && [ "$(stat -c %a "$theirs")" != 600 ] && { ((++undone)); bad="their mode undone"; }
    local l
    if ((refused)); then
      l=$(find "$d/run" -name '.sonavex-*' ! -name '.sonavex-copy-*' ! -name '.sonavex-new-*' ! -name '.sonavex-song-*' | wc -l)
    else
      l=$(leftovers "$d/run")
    fi
    ((l)) && { left=$((left + l)); bad="$l left"; }
    [ -n "$bad" ] && echo "  round $i: $save of $src, names $((linked + 1)), killed at $call #$n, then $other" \
      "through $([ "$theirs" = "$a" ] && echo a || echo b), then our $([ "$follow" = 1 ] && echo save || echo read)" \
      "through $([ "$ours" = "$a" ] && echo a || echo b): $result; $bad" >&2
  done
  echo "11 random (seed $seed): $rounds rounds, $kills saves killed ($through ran through), then another program;" \
       "their change undone $undone, songs damaged $damaged, refused though nobody wrote $refusedAlone, saves of ours" \
       "that left a song that does not read $badSave, leftovers $left"
  local k
  for k in "${!outcome[@]}"; do echo "   $k: ${outcome[$k]}"; done | sort
  ((undone + damaged + refusedAlone + badSave + left == 0)) || bad=1
}

# 12. A FLAC song with two names and no padding, our rewrite of it stalled
#     at a system call (the writes of the new content, a sync, the change of
#     its length, the mark) while mutagen saves a longer genre into it in
#     place: the song must pass flac's own test, and ours may report done
#     with theirs lost only when their save ran inside one of our own
#     writes into the song (the window a save cannot see into).
trial_grow() {
  local rounds=${ROUNDS_GROW:-3} total=0 refused=0 ok=0 lost=0 unseen=0 damaged=0 left=0
  local d=$work/t12
  for call in ftruncate copy_file_range fsync fsetxattr; do
    for when in 1 2 3; do
      for ((i = 0; i < rounds; ++i)); do
        rm -rf "$d"
        mkdir -p "$d/other"
        cp "$work/nopad.flac" "$d/song.flac"
        ln "$d/song.flac" "$d/other/song.flac"
        mkfifo "$d/in"
        strace -f -o /dev/null -e inject="$call":delay_enter=700000:when="$when" \
          "$driver" save "$d/song.flac" flac "$(head -c 3000 /dev/zero | tr '\0' d)" --wait <"$d/in" >"$d/out" 2>/dev/null &
        exec 3>"$d/in"
        until grep -q analysed "$d/out" 2>/dev/null; do sleep 0.01; done
        echo >&3
        exec 3>&-
        sleep 0.25
        $py -c 'import sys, mutagen.flac as m; f = m.FLAC(sys.argv[1]); f["genre"] = "Added by them " * 40; f.save()' \
          "$d/song.flac"
        wait
        ((++total))
        grep -q '^fail 213' "$d/out" && ((++refused))
        grep -q '^ok' "$d/out" && ((++ok))
        if grep -q '^ok' "$d/out" && ! metaflac --show-tag=GENRE "$d/song.flac" | grep -q 'Added by them'; then
          # Our first change into the song is the cut or lengthening; its
          # writes are the copies after the first two (the new file, the
          # copy of the old song).
          if [ "$call" = ftruncate ] || { [ "$call" = copy_file_range ] && ((when > 2)); }; then
            ((++unseen))
          else
            ((++lost))
            echo "  lost while ours reported done: stalled at $call #$when" >&2
          fi
        fi
        flac -s -t "$d/song.flac" 2>/dev/null || { ((++damaged)); echo "  damaged: stalled at $call #$when" >&2; }
        left=$((left + $(leftovers "$d")))
      done
    done
  done
  echo "12 another tagger grows the song during our rewrite in place: $total saves; refused with 213 $refused," \
       "done $ok (theirs lost while ours reported done $lost, and $unseen where theirs ran within one of our own" \
       "writes into the song), failing flac's test $damaged, leftovers $left"
  ((lost + damaged + left == 0)) || bad=1
}

# 13. The test command's seeded trial of killed saves met by another program
#     (SaveTrials in the tag library's tests), for longer.
trial_generated() {
  local tests=$build/bin/taglib_tests
  # The program's build (scripts/build.sh) leaves the tests out.
  cmake --build "$build" --target taglib_tests >/dev/null 2>&1 || true
  if [ ! -x "$tests" ]; then
    echo "13 generated: skipped (no $tests)"
    return
  fi
  local out
  out=$(DJVP_SAVE_TRIALS=${ROUNDS_GENERATED:-2000} DJVP_SAVE_SEED=${SEED_GENERATED:-20472} \
    "$tests" --gtest_filter='SaveTrials.*' 2>&1)
  echo "13 generated: $(grep -E '^[0-9]+ rounds' <<<"$out")"
  grep -q '^\[  PASSED' <<<"$out" || { grep -E 'Failure|round [0-9]+' <<<"$out" | head -20 >&2; bad=1; }
}

# 15. What a power cut leaves (PowerCut in the tag library's tests), with
#     more random states at each step and sync of every kind of save
#     (ROUNDS_POWERCUT states per moment and rule, seed SEED_POWERCUT), more
#     of them with the last writes torn amid a block (TEARS_POWERCUT rounds
#     of tears at a sector and at an odd byte per moment), each also met by
#     each of another program's changes after the restart.
trial_power_cut() {
  local tests=$build/bin/taglib_tests
  cmake --build "$build" --target taglib_tests >/dev/null 2>&1 || true
  if [ ! -x "$tests" ]; then
    echo "15 power cut: skipped (no $tests)"
    return
  fi
  local out
  out=$(DJVP_POWERCUT_STATES=${ROUNDS_POWERCUT:-60} DJVP_POWERCUT_SEED=${SEED_POWERCUT:-6101} DJVP_POWERCUT_CHANGES=7 \
    DJVP_POWERCUT_TEARS=${TEARS_POWERCUT:-20} "$tests" --gtest_filter='PowerCut.*' 2>&1)
  echo "15 power cut: $(grep -E '[0-9]+ states' <<<"$out" | paste -sd ';' -)"
  grep -q '^\[  PASSED' <<<"$out" || { grep -E 'Failure|POSIX|ext4' <<<"$out" | head -20 >&2; bad=1; }
}

# 14. Faults in pairs (seeded: ROUNDS_PAIRS, SEED_PAIRS): a save of a song
#     with names in two folders (a 12 MB MP3 whose 7 MB cover the save
#     removes, the same song without its cover getting it, an APE title, a
#     FLAC comment) killed at the n-th call of one of its system calls (most
#     often while it writes into the song); then the read that puts the old
#     song back, through the other name, stopped as well: killed at the n-th
#     call of one of its system calls, or given ENOSPC or EIO there; then
#     reads, through either name, until one succeeds. The song must end old
#     or new under both names, one file; whenever it is neither, the copy of
#     the old song and the mark must be there; no read may succeed over a
#     song that is neither; no 215 (nobody else wrote); nothing of ours left
#     once a read succeeded. Then, where the machine lets the trial mount a
#     small ext4 file system (root): a save that removes the cover killed
#     once its new content is in, the disk filled, and reads: each must fail
#     with 28 leaving the song as it is until there is room again
#     (ROUNDS_PAIRS_FULL).
trial_pairs() {
  local rounds=${ROUNDS_PAIRS:-100} seed=${SEED_PAIRS:-5309}
  local saveKills=0 saveThrough=0 stopped=0 stopThrough=0 destroyed=0 copyLost=0 tornOk=0 refused=0 left=0 reads=0
  local d=$work/t14
  RANDOM=$seed
  mkdir -p "$d/ref"
  ffmpeg -loglevel error -y -f lavfi -i "nullsrc=s=3200x3200,geq=random(1)*255:128:128" -frames:v 1 -q:v 2 \
    "$work/bigcover.jpg"
  cp "$work/song.mp3" "$work/covered.mp3"
  DRIVER_COVER=$work/bigcover.jpg "$driver" save "$work/covered.mp3" id3v2-cover Old >/dev/null || return
  cp "$work/song.mp3" "$work/bare.mp3"
  local saves=("id3v2-nocover Bare" "id3v2-cover New" "ape X" "flac Flac")
  local sources=(covered.mp3 bare.mp3 covered.mp3 nopad.flac)
  local calls=(pwrite64 copy_file_range ftruncate fsync linkat fsetxattr fremovexattr unlinkat utimensat openat fallocate
               pread64)
  # Per save: the new song, the calls it makes (with two names), and the
  # calls of the read that puts the old song back after a kill amid its
  # writes (each as often as it makes it).
  declare -A newSums=() made=() recovery=() window=()
  local i s
  for i in "${!saves[@]}"; do
    s=${saves[$i]}
    local src=${sources[$i]} ext=${sources[$i]##*.}
    rm -rf "$d/ref" && mkdir -p "$d/ref/a" "$d/ref/b"
    cp "$work/$src" "$d/ref/a/song.$ext" && ln "$d/ref/a/song.$ext" "$d/ref/b/song.$ext"
    # shellcheck disable=SC2086
    DRIVER_COVER=$work/bigcover.jpg strace -f -c -o "$d/calls" "$driver" save "$d/ref/a/song.$ext" $s >/dev/null 2>&1
    newSums[$i]=$(sha1sum <"$d/ref/a/song.$ext")
    made[$i]=$(awk -v want=" ${calls[*]} " 'index(want, " " $NF " ") { for (k = 1; k <= $4; k++) printf "%s:%d ", $NF, k }' \
      "$d/calls")
    # The writes into the song: the last copies (pieces of 8 MB), and its cuts.
    local copies pieces
    copies=$(awk '$NF == "copy_file_range" { print $4 }' "$d/calls")
    pieces=$((($(stat -c %s "$d/ref/a/song.$ext") + (8 << 20) - 1) / (8 << 20)))
    window[$i]="$(for ((k = copies - pieces + 1; k <= copies; ++k)); do printf 'copy_file_range:%d ' "$k"; done)ftruncate:1"
    rm -rf "$d/ref" && mkdir -p "$d/ref/a" "$d/ref/b"
    cp "$work/$src" "$d/ref/a/song.$ext" && ln "$d/ref/a/song.$ext" "$d/ref/b/song.$ext"
    # shellcheck disable=SC2086
    (DRIVER_COVER=$work/bigcover.jpg strace -f -o /dev/null -e inject=ftruncate:signal=KILL:when=1 \
      "$driver" save "$d/ref/a/song.$ext" $s >/dev/null 2>&1; true) 2>/dev/null
    strace -f -c -o "$d/calls" "$driver" analyse "$d/ref/b/song.$ext" >/dev/null 2>&1
    recovery[$i]=$(awk -v want=" ${calls[*]} " 'index(want, " " $NF " ") { printf "%s:%d ", $NF, $4 }' "$d/calls")
  done
  for ((r = 0; r < rounds; ++r)); do
    i=$((RANDOM % ${#saves[@]}))
    s=${saves[$i]}
    local src=${sources[$i]} ext=${sources[$i]##*.}
    local -a points
    if ((RANDOM % 5 < 3)); then read -r -a points <<<"${window[$i]}"; else read -r -a points <<<"${made[$i]}"; fi
    local point=${points[RANDOM % ${#points[@]}]}
    # One of the calls the put-back makes, at one of the times it makes it.
    read -r -a points <<<"${recovery[$i]}"
    local stop=${points[RANDOM % ${#points[@]}]} how
    stop=${stop%%:*}:$((RANDOM % ${stop##*:} + 1))
    case $((RANDOM % 4)) in
      0) how=ENOSPC ;;
      1) how=EIO ;;
      *) how=KILL ;;
    esac
    rm -rf "$d/run" && mkdir -p "$d/run/a" "$d/run/b"
    local a=$d/run/a/song.$ext b=$d/run/b/song.$ext
    cp "$work/$src" "$a" && ln "$a" "$b"
    local oldSum newSum=${newSums[$i]} now
    oldSum=$(sha1sum <"$a")
    # shellcheck disable=SC2086
    (DRIVER_COVER=$work/bigcover.jpg strace -f -o /dev/null -e inject="${point%%:*}":signal=KILL:when="${point##*:}" \
      "$driver" save "$a" $s >/dev/null 2>&1; exit $?) 2>/dev/null
    if (($? == 0)); then ((++saveThrough)); else ((++saveKills)); fi
    local fault=signal=KILL
    [ "$how" = KILL ] || fault=error=$how
    local out
    out=$( (strace -f -o /dev/null -e inject="${stop%%:*}":$fault:when="${stop##*:}" "$driver" analyse "$b" 2>/dev/null
      exit $?) 2>/dev/null)
    if [[ $out == format=[1-9]* ]]; then ((++stopThrough)); else ((++stopped)); fi
    local bad=""
    now=$(sha1sum <"$b")
    if [ "$now" != "$oldSum" ] && [ "$now" != "$newSum" ]; then
      if ! ls "$d/run/a"/.sonavex-copy-* >/dev/null 2>&1 ||
         ! $py -c 'import os, sys; sys.exit(0 if "user.sonavex.rewrite" in os.listxattr(sys.argv[1]) else 1)' "$b"; then
        ((++copyLost)); bad="the copy or the mark went while the song was torn"
      fi
      [[ $out == format=[1-9]* ]] && { ((++tornOk)); bad="a read succeeded over a torn song"; }
    fi
    local tries result=""
    for ((tries = 0; tries < 3; ++tries)); do
      ((++reads))
      result=$("$driver" analyse "$([ $((tries % 2)) = 0 ] && echo "$a" || echo "$b")")
      now=$(sha1sum <"$b")
      if [[ $result == format=[1-9]* ]]; then
        if [ "$now" != "$oldSum" ] && [ "$now" != "$newSum" ]; then ((++tornOk)); bad="a read succeeded over a torn song"; fi
        break
      fi
      [ "$(field error <<<"$result")" = 215 ] && { ((++refused)); bad="refused though nobody else wrote"; break; }
    done
    if [ "$now" != "$oldSum" ] && [ "$now" != "$newSum" ]; then ((++destroyed)); bad="${bad:-neither old nor new}"; fi
    if [[ $result == format=[1-9]* ]]; then
      local l
      l=$(leftovers "$d/run")
      ((l)) && { left=$((left + l)); bad="$l left"; }
      [ "$(stat -c %h "$a")" = 2 ] || bad="names split"
    fi
    [ -n "$bad" ] && echo "  round $r: ${s%% *} of $src killed at $point, its put-back given $how at $stop" \
      "($out): $bad" >&2
  done
  echo "14 pairs (seed $seed): $rounds saves ($saveKills killed, $saveThrough ran through), each put-back stopped" \
       "($stopped stopped, $stopThrough ran through the fault), $reads reads after; songs neither old nor new at the end" \
       "$destroyed, copies gone while torn $copyLost, reads that succeeded over a torn song $tornOk, refused" \
       "$refused, leftovers $left"
  ((destroyed + copyLost + tornOk + refused + left == 0)) || bad=1
  trial_pairs_full
}

trial_pairs_full() {
  if [ "$(id -u)" != 0 ]; then
    echo "14 pairs, full disk: skipped (needs root for the small file system)"
    return
  fi
  local rounds=${ROUNDS_PAIRS_FULL:-10} full=0 changed=0 failedFull=0 destroyed=0 left=0 image=$work/small.ext4
  truncate -s 64M "$image" && mkfs.ext4 -q -F "$image" && mkdir -p "$work/full" &&
    mount -o loop "$image" "$work/full" 2>/dev/null || { echo "14 pairs, full disk: skipped (no loop mount here)"; return; }
  local f=$work/full oldSum
  oldSum=$(sha1sum <"$work/covered.mp3")
  for ((r = 0; r < rounds; ++r)); do
    find "$f" -mindepth 1 -delete
    mkdir -p "$f/a" "$f/b"
    cp "$work/covered.mp3" "$f/a/song.mp3" && ln "$f/a/song.mp3" "$f/b/song.mp3"
    # Killed once the shorter new content is in and cut, its mark saying so
    # (at the sync that follows).
    (strace -f -o /dev/null -e inject=fsync:signal=KILL:when=4 \
      "$driver" save "$f/a/song.mp3" id3v2-nocover Bare >/dev/null 2>&1; true) 2>/dev/null
    local before
    before=$(sha1sum <"$f/b/song.mp3")
    head -c 100M /dev/zero >"$f/filler" 2>/dev/null
    [ "$before" != "$oldSum" ] && ((++full))
    for try in 1 2; do
      local result
      result=$("$driver" analyse "$f/b/song.mp3")
      if [ "$before" != "$oldSum" ]; then
        [ "$(field error <<<"$result")" = 28 ] || ((++failedFull))
        [ "$(sha1sum <"$f/b/song.mp3")" = "$before" ] || ((++changed))
      fi
    done
    rm -f "$f/filler"
    "$driver" analyse "$f/b/song.mp3" >/dev/null
    [ "$(sha1sum <"$f/b/song.mp3")" = "$oldSum" ] || ((++destroyed))
    left=$((left + $(leftovers "$f")))
  done
  umount "$f"
  echo "14 pairs, full disk: $rounds saves killed once their shorter song was in ($full of them left it so), then" \
       "reads on a full ext4: reads that did not fail with 28 $failedFull, songs changed while the disk was full $changed, songs not the" \
       "old one once there was room $destroyed, leftovers $left"
  ((failedFull + changed + destroyed + left == 0)) || bad=1
}

# 16. Two runs of the program on one folder: one lives on and saves song A
#     there again and again; the other's save of song B (a cover added: a
#     new file takes B's place; or, B having a second name, its rewrite in
#     place) is stalled with its hidden files named and locked (at the
#     exchange of the names, or at the mark that its writes into B begin).
#     The first saves A meanwhile, the folder quiet for over two seconds by
#     then; then the second is killed, or goes on to its end. The first's
#     next save there, two seconds and more on, must leave nothing of the
#     second's in the folder, and B must read as an MP3. On the disk and on
#     a tmpfs (where the trial may mount one).
trial_two_runs() {
  local rounds=${ROUNDS_TWO_RUNS:-3} total=0 held=0 left=0 failed=0 damaged=0
  local places=("$work/t16")
  if [ "$(id -u)" = 0 ] && mkdir -p "$work/t16tmpfs" && mount -t tmpfs -o size=64m tmpfs "$work/t16tmpfs"; then
    places+=("$work/t16tmpfs")
  fi
  for place in "${places[@]}"; do
    for linked in plain linked; do
      for end in killed done; do
        for ((i = 0; i < rounds; ++i)); do
          local d=$place/$linked-$end-$i
          mkdir -p "$d"
          cp "$work/small.mp3" "$d/a.mp3"
          cp "$work/song.mp3" "$d/b.mp3"
          local call=renameat2 when=1
          if [ "$linked" = linked ]; then
            ln "$d/b.mp3" "$d/twin.mp3"
            call=fsetxattr when=2
          fi
          mkfifo "$d/in"
          "$driver" saves "$d/a.mp3" ape <"$d/in" >"$d/out" &
          local first=$!
          exec 3>"$d/in"
          saved() { until [ "$(grep -c . "$d/out")" -ge "$1" ]; do sleep 0.02; done; }
          echo First >&3
          saved 1
          strace -f -o /dev/null -e inject="$call":delay_enter=4000000:when="$when" \
            "$driver" save "$d/b.mp3" id3v2-cover Second >"$d/out2" 2>/dev/null &
          local tracer=$!
          for ((t = 0; t < 300 && $(leftovers "$d") == 0; ++t)); do sleep 0.02; done
          sleep 2.5
          echo Meanwhile >&3
          saved 2
          local named
          named=$(leftovers "$d")
          ((named > 0)) && ((++held))
          if [ "$end" = killed ]; then
            local second
            second=$(pgrep -P "$tracer")
            [ -n "$second" ] && kill -9 "$second"
          fi
          wait "$tracer" 2>/dev/null
          sleep 2.2
          echo After >&3
          saved 3
          exec 3>&-
          wait "$first"
          ((++total))
          left=$((left + $(leftovers "$d")))
          [ "$(grep -c '^ok' "$d/out")" = 3 ] || ((++failed))
          [ "$("$driver" analyse "$d/b.mp3" | field format)" = 1 ] || ((++damaged))
          rm -rf "$d"
        done
      done
    done
  done
  mountpoint -q "$work/t16tmpfs" 2>/dev/null && umount "$work/t16tmpfs"
  echo "16 two runs: $total rounds in ${#places[@]} file systems (the other's files named and held while we saved" \
       "in $held); leftovers after our next save $left, our saves failed $failed, songs damaged $damaged"
  ((left + failed + damaged == 0)) || bad=1
}

want() { [ -z "${TRIALS:-}" ] || [[ " $TRIALS " == *" $1 "* ]]; }
want 1 && trial_other_folder
want 2 && trial_reuse
want 3 && trial_two_saves linked "${ROUNDS_TWO_SAVES:-100}"
want 3 && trial_two_saves plain "${ROUNDS_TWO_SAVES_PLAIN:-30}"
want 4 && trial_reads
want 5 && trial_other_program
want 6 && trial_kills
want 7 && trial_full
want 8 && trial_other_program_during_save
want 9 && trial_journal_damaged
want 10 && trial_mark_edges
want 11 && trial_random
want 12 && trial_grow
want 13 && trial_generated
want 14 && trial_pairs
want 15 && trial_power_cut
want 16 && trial_two_runs
exit "$bad"
