#!/usr/bin/env bash
# Installs everything, builds the program and the tag library, and starts the
# program. Arguments go to the program (for instance --screenshot FILE, which
# paints the main window, saves a picture of it and ends).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec build/bin/djvorlanpellix "$@"
