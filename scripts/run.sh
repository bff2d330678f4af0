#!/usr/bin/env bash
# Installs everything, builds the program and the tag library, and starts the
# program. Arguments go to the program (for instance --screenshot FILE, which
# paints the main window, saves a picture of it and ends).
# The program starts in the folder the command ran in, so that the paths given
# to it are taken from there.
set -euo pipefail
here="$PWD"
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
program="$PWD/build/bin/djvorlanpellix"
cd "$here"
exec "$program" "$@"
