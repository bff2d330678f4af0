#!/usr/bin/env bash
# Configures build/ and builds what the program needs: the program, the tag
# library and the program's resources (the tests belong to scripts/test.sh;
# `cmake --build build` builds them too). Compiler warnings stay warnings
# here, so that a newer compiler's new warning never stops a user's build;
# the test command turns them into errors.
#
#   bash scripts/build.sh [CMake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDJVP_WERROR=OFF "$@"
cmake --build build -j"$(nproc)" --target djvorlanpellix Sonavex2 djvp_resources
